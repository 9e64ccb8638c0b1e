// Glyph names and one-byte encodings to text.
#include <cstdlib>

#include "pdf/font_text.h"
#include "pdf/pdf_font.h"
#include "platform/core/text.h"

namespace pdf {

using namespace fonttext;

// The table is built on the first call and lives as long as the program, so references to it stay
// valid. Single letters are missing because glyphUnicode takes a one-character name as its own
// text.
const std::unordered_map<std::string, std::string>& PDFFont::NAMES() {
  static const std::unordered_map<std::string, std::string> t = [] {
    const std::pair<const char*, char32_t> e[] = {
        {"space", 0x20},      {"exclam", 0x21},       {"quotedbl", 0x22},    {"numbersign", 0x23},
        {"dollar", 0x24},     {"percent", 0x25},      {"ampersand", 0x26},   {"quotesingle", 0x27},
        {"parenleft", 0x28},  {"parenright", 0x29},   {"asterisk", 0x2A},    {"plus", 0x2B},
        {"comma", 0x2C},      {"hyphen", 0x2D},       {"period", 0x2E},      {"slash", 0x2F},
        {"zero", 0x30},       {"one", 0x31},          {"two", 0x32},         {"three", 0x33},
        {"four", 0x34},       {"five", 0x35},         {"six", 0x36},         {"seven", 0x37},
        {"eight", 0x38},      {"nine", 0x39},         {"colon", 0x3A},       {"semicolon", 0x3B},
        {"less", 0x3C},       {"equal", 0x3D},        {"greater", 0x3E},     {"question", 0x3F},
        {"at", 0x40},         {"bracketleft", 0x5B},  {"backslash", 0x5C},   {"bracketright", 0x5D},
        {"underscore", 0x5F}, {"quoteright", 0x2019}, {"quoteleft", 0x2018}, {"endash", 0x2013},
        {"emdash", 0x2014},   {"bullet", 0x2022},     {"ellipsis", 0x2026},  {"copyright", 0xA9},
        {"registered", 0xAE}};
    std::unordered_map<std::string, std::string> m;
    for (auto& [k, v] : e) m[k] = utf8(v);
    return m;
  }();
  return t;
}

// Keys are lower-case names without a form suffix. Some, such as "zero" and "comma", also stand in
// NAMES with other values; glyphUnicode looks there first, so "zero" gives 0 while "zeroarabic"
// gives U+0660.
const std::unordered_map<std::string, std::string>& PDFFont::AR() {
  static const std::unordered_map<std::string, std::string> t = [] {
    // Values are strings because a ligature stands for several letters: "lamalef" gives two code
    // points and "allah" four.
    const std::pair<const char*, std::u32string> e[] = {
        {"alef", U"\u0627"},
        {"beh", U"\u0628"},
        {"teh", U"\u062A"},
        {"theh", U"\u062B"},
        {"jeem", U"\u062C"},
        {"hah", U"\u062D"},
        {"khah", U"\u062E"},
        {"dal", U"\u062F"},
        {"thal", U"\u0630"},
        {"reh", U"\u0631"},
        {"zain", U"\u0632"},
        {"seen", U"\u0633"},
        {"sheen", U"\u0634"},
        {"sad", U"\u0635"},
        {"dad", U"\u0636"},
        {"tah", U"\u0637"},
        {"zah", U"\u0638"},
        {"ain", U"\u0639"},
        {"ghain", U"\u063A"},
        {"feh", U"\u0641"},
        {"qaf", U"\u0642"},
        {"kaf", U"\u0643"},
        {"lam", U"\u0644"},
        {"meem", U"\u0645"},
        {"noon", U"\u0646"},
        {"heh", U"\u0647"},
        {"waw", U"\u0648"},
        {"yeh", U"\u064A"},
        {"alefmaksura", U"\u0649"},
        {"tehmarbuta", U"\u0629"},
        {"hamza", U"\u0621"},
        {"alefmaddaabove", U"\u0622"},
        {"alefhamzaabove", U"\u0623"},
        {"alefhamzabelow", U"\u0625"},
        {"wawhamzaabove", U"\u0624"},
        {"yehhamzaabove", U"\u0626"},
        {"tatweel", U"\u0640"},
        {"lamalef", U"\u0644\u0627"},
        {"lamalefhamzaabove", U"\u0644\u0623"},
        {"lamalefhamzabelow", U"\u0644\u0625"},
        {"lamalefmaddaabove", U"\u0644\u0622"},
        {"fathatan", U"\u064B"},
        {"dammatan", U"\u064C"},
        {"kasratan", U"\u064D"},
        {"fatha", U"\u064E"},
        {"damma", U"\u064F"},
        {"kasra", U"\u0650"},
        {"shadda", U"\u0651"},
        {"sukun", U"\u0652"},
        {"comma", U"\u060C"},
        {"semicolon", U"\u061B"},
        {"question", U"\u061F"},
        {"percent", U"\u066A"},
        {"peh", U"\u067E"},
        {"tcheh", U"\u0686"},
        {"jeh", U"\u0698"},
        {"gaf", U"\u06AF"},
        {"veh", U"\u06A4"},
        {"keheh", U"\u06A9"},
        {"farsiyeh", U"\u06CC"},
        {"zero", U"\u0660"},
        {"one", U"\u0661"},
        {"two", U"\u0662"},
        {"three", U"\u0663"},
        {"four", U"\u0664"},
        {"five", U"\u0665"},
        {"six", U"\u0666"},
        {"seven", U"\u0667"},
        {"eight", U"\u0668"},
        {"nine", U"\u0669"},
        {"allah", U"\u0627\u0644\u0644\u0647"},
        {"alefwithfathatan", U"\u0627\u064B"},
    };
    std::unordered_map<std::string, std::string> m;
    for (auto& [k, v] : e) {
      std::string s;
      // Code points are written in reading order, lam before alef, and not in the order they
      // appear on the page.
      for (char32_t c : v) append(s, c);
      m[k] = s;
    }
    return m;
  }();
  return t;
}

const std::vector<std::string>& PDFFont::FORMS() {
  // The last four are the first four cut short. No entry ends with another, so at most one can
  // match a name and their order does not matter.
  static const std::vector<std::string> f = {"isolated", "initial", "medial", "final",
                                             "isolat",   "initia",  "medi",   "fina"};
  return f;
}

// Tries the cheapest and most certain reading first: the table, a single character, the two
// hexadecimal spellings, then Arabic names. A step that fails falls through to the next, and
// nothing is returned when all of them fail.
std::optional<std::string> PDFFont::glyphUnicode(std::string_view name) {
  auto it = NAMES().find(std::string(name));
  if (it != NAMES().end()) return it->second;
  // One character is its own text.
  if (auto c = first(name); c && utf8(*c).size() == name.size()) return std::string(name);
  if (name.size() >= 7 && name.substr(0, 3) == "uni") {
    // Four characters after the prefix are read and the rest ignored, so "uni0628" and
    // "uni0628.init" both give beh.
    auto v = hex(name.substr(3, 4), 0xFFFFFFFF);
    if (v && scalar(*v)) return utf8(char32_t(*v));
  }
  if (name.size() >= 5 && name[0] == 'u') {
    // Up to six characters follow the u, which leaves room for code points above U+FFFF such as
    // "u1F600". Table names that start with u, like "underscore", have already been found.
    auto v = hex(name.substr(1, 6), 0xFFFFFFFF);
    if (v && scalar(*v)) return utf8(char32_t(*v));
  }
  return arabicName(name);
}

// Accepts three spellings: numbered afii names, names containing "arabic" (or a cut-off start of
// it in long names), and table names followed by a form. Case is folded first because the keys are
// lower case.
std::optional<std::string> PDFFont::arabicName(std::string_view name) {
  std::string l = platform::Text::lower(name);
  if (l.size() > 6 && l.compare(0, 6, "afii57") == 0) {
    // Cutting after "afii" keeps the 57 in the number, so the ranges below compare the full five
    // digits.
    std::string digits = l.substr(4);
    // At most nine digits fit even a 32-bit long, so strtol cannot overflow.
    bool decimal = !digits.empty() && digits.size() < 10;
    for (char c : digits) decimal = decimal && c >= '0' && c <= '9';
    if (decimal) {
      long n = std::strtol(digits.c_str(), nullptr, 10);
      // These runs follow Unicode order, so a fixed offset is enough: 57416 - 55840 = 1576, which
      // is U+0628, beh. The digits use another offset: 57392 - 55760 = 1632, which is U+0660.
      if (n >= 57409 && n <= 57434) return utf8(char32_t(n - 55840));
      if (n >= 57440 && n <= 57458) return utf8(char32_t(n - 55840));
      if (n >= 57392 && n <= 57401) return utf8(char32_t(n - 55760));
      static const std::pair<long, char32_t> extra[] = {{57388, 0x060C}, {57403, 0x061B}, {57407, 0x061F},
                                                        {57506, 0x067E}, {57507, 0x0686}, {57508, 0x0698},
                                                        {57509, 0x06AF}};
      for (auto& [k, v] : extra)
        if (k == n) return utf8(v);
      // A numbered name outside the lists ends here, since no key in the Arabic table could match
      // it.
      return std::nullopt;
    }
  }
  const auto& ar = AR();
  std::string base;
  auto at = l.find("arabic");
  if (at != std::string::npos) {
    // Whatever follows "arabic" is dropped, and a form before it is removed further down:
    // "behinitialarabic" leaves "behinitial", then "beh".
    base = l.substr(0, at);
  } else {
    bool cut = false;
    // Cut-off endings are looked for in long names alone, because a short name may end in "ar" by
    // chance. "lamalefhamzaaboveisolatedarab" has 29 characters and loses "arab" here, then
    // "isolated" below.
    if (l.size() >= 28) {
      for (const char* e : {"arabi", "arab", "ara", "ar"})
        if (endsWith(l, e)) {
          base = l.substr(0, l.size() - std::string_view(e).size());
          cut = true;
          break;
        }
    }
    // Without any trace of "arabic", a form suffix on a known name is required: "behinitial"
    // passes, but a bare "beh" gives nothing.
    if (!cut) {
      bool formed = false;
      for (const auto& f : FORMS())
        if (endsWith(l, f) && ar.count(l.substr(0, l.size() - f.size()))) {
          formed = true;
          break;
        }
      if (!formed) return std::nullopt;
      base = l;
    }
  }
  // A form is removed only if a table name remains. The loop stops after one removal because base
  // has changed by then.
  for (const auto& f : FORMS())
    if (endsWith(base, f) && ar.count(base.substr(0, base.size() - f.size()))) {
      base.resize(base.size() - f.size());
      break;
    }
  auto it = ar.find(base);
  if (it == ar.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> PDFFont::winAnsi(int code) {
  // Printable ASCII is one byte in UTF-8 too, so the code is copied as it is.
  if (code >= 32 && code <= 126) return std::string(1, char(code));
  // From 160 up the codes equal their Unicode values: 233 becomes U+00E9, é.
  if (code >= 160 && code <= 255) return utf8(char32_t(code));
  // Between these ranges the encoding departs from Unicode, so codes are looked up. Control codes
  // and codes not listed here give nothing, which lets the caller tell "unknown" from text.
  static const std::pair<int, char32_t> extra[] = {{0x80, 0x20AC}, {0x85, 0x2026}, {0x91, 0x2018}, {0x92, 0x2019},
                                                   {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013},
                                                   {0x97, 0x2014}, {0x99, 0x2122}};
  for (auto& [k, v] : extra)
    if (k == code) return utf8(v);
  return std::nullopt;
}

// Mac OS Roman, codes 0x80 to 0xFF (0xDB is the euro sign, 0xF0 the
// private-use Apple logo).
std::optional<std::string> PDFFont::macRoman(int code) {
  // Entry i belongs to code 128 + i: code 0x8E is entry 14, U+00E9. All values fit in 16 bits, so
  // char16_t is wide enough.
  static const char16_t high[128] = {
      0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
      0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
      0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
      0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
      0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
      0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
      0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
      0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
      0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
      0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};
  // This check also keeps the table index below within 0 to 127.
  if (code < 0 || code > 255) return std::nullopt;
  // Control codes pass through unchanged here, whereas winAnsi returns nothing for them.
  if (code < 128) return std::string(1, char(code));
  return utf8(high[code - 128]);
}

}  // namespace pdf
