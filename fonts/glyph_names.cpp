// Glyph names to text: the Adobe Glyph List (glyph_list.inc, generated from
// the published list by scripts/make-glyph-list), its rules for names it
// does not hold, and the Arabic names of PDF fonts.
#include "fonts/glyph_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "fonts/font_text.h"
#include "platform/core/text.h"

namespace fonts {

using namespace fonttext;

namespace {

// One name of the list: where it starts in POOL, its length, and the
// length of its text, which follows it there.
struct Row {
  uint16_t at;
  uint8_t name;
  uint8_t text;
};

#include "fonts/glyph_list.inc"

constexpr std::string_view nameOf(const Row& r) { return {POOL + r.at, r.name}; }

// The search below needs the names in byte order.
constexpr bool inOrder() {
  for (size_t i = 1; i < std::size(ROWS); ++i)
    if (!(nameOf(ROWS[i - 1]) < nameOf(ROWS[i]))) return false;
  return true;
}
static_assert(inOrder(), "glyph_list.inc must list its names in byte order");
static_assert(ROWS[std::size(ROWS) - 1].at + ROWS[std::size(ROWS) - 1].name + ROWS[std::size(ROWS) - 1].text ==
                  sizeof(POOL) - 1,
              "glyph_list.inc's rows must cover its pool");

// Hexadecimal digits alone (no sign), as a number.
std::optional<uint64_t> digits(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return hex(s, 0xFFFFFFFF);
}

// One part of a name between underscores, its text appended to out: a
// listed name, "uni" and groups of four digits, or "u" and four to six.
bool part(std::string_view p, std::string& out) {
  if (auto t = GlyphNames::listed(p)) {
    out += *t;
    return true;
  }
  if (p.size() >= 7 && p.substr(0, 3) == "uni" && (p.size() - 3) % 4 == 0) {
    std::string s;
    size_t i = 3;
    for (; i < p.size(); i += 4) {
      auto v = digits(p.substr(i, 4));
      if (!v || !scalar(*v)) break;
      append(s, char32_t(*v));
    }
    if (i == p.size()) {
      out += s;
      return true;
    }
  }
  if (p.size() >= 5 && p.size() <= 7 && p[0] == 'u') {
    auto v = digits(p.substr(1));
    if (v && scalar(*v)) {
      append(out, char32_t(*v));
      return true;
    }
  }
  return false;
}

// The Latin ligatures U+FB00 to U+FB06 as their letters, as text
// extraction gives them.
std::string letters(std::string s) {
  if (s.find("\xEF\xAC") == std::string::npos) return s;
  static const char* const LIGATURES[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xAC) {
      unsigned char c = static_cast<unsigned char>(s[i + 2]);
      if (c >= 0x80 && c <= 0x86) {
        out += LIGATURES[c - 0x80];
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

size_t GlyphNames::listSize() { return std::size(ROWS); }

std::optional<std::string_view> GlyphNames::listed(std::string_view name) {
  auto it = std::lower_bound(std::begin(ROWS), std::end(ROWS), name,
                             [](const Row& r, std::string_view n) { return nameOf(r) < n; });
  if (it == std::end(ROWS) || nameOf(*it) != name) return std::nullopt;
  return std::string_view(POOL + it->at + it->name, it->text);
}

std::optional<std::string> GlyphNames::text(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Arabic names give base letters where the list has presentation forms.
  if (auto a = arabic(name)) return a;
  // One character is its own text.
  if (only(name)) return std::string(name);
  // A suffix after a period names a variant of the same text: a.sc,
  // one.oldstyle.
  std::string_view base = name.substr(0, name.find('.'));
  if (base.empty()) return std::nullopt;
  // Parts between underscores are the letters of a ligature: f_i. Every
  // part must be known, so no letter of it is lost.
  std::string out;
  for (size_t from = 0;;) {
    size_t end = base.find('_', from);
    if (!part(base.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from), out))
      return std::nullopt;
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return letters(std::move(out));
}

const std::unordered_map<std::string, std::string>& GlyphNames::AR() {
  static const std::unordered_map<std::string, std::string> t = [] {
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
      for (char32_t c : v) append(s, c);
      m[k] = s;
    }
    return m;
  }();
  return t;
}

const std::vector<std::string>& GlyphNames::FORMS() {
  static const std::vector<std::string> f = {"isolated", "initial", "medial", "final",
                                             "isolat",   "initia",  "medi",   "fina"};
  return f;
}

std::optional<std::string> GlyphNames::arabic(std::string_view name) {
  std::string l = platform::Text::lower(name);
  if (l.size() > 6 && l.compare(0, 6, "afii57") == 0) {
    std::string digits = l.substr(4);
    bool decimal = !digits.empty() && digits.size() < 10;
    for (char c : digits) decimal = decimal && c >= '0' && c <= '9';
    if (decimal) {
      long n = std::strtol(digits.c_str(), nullptr, 10);
      if (n >= 57409 && n <= 57434) return utf8(char32_t(n - 55840));
      if (n >= 57440 && n <= 57458) return utf8(char32_t(n - 55840));
      if (n >= 57392 && n <= 57401) return utf8(char32_t(n - 55760));
      static const std::pair<long, char32_t> extra[] = {{57388, 0x060C}, {57403, 0x061B}, {57407, 0x061F},
                                                        {57506, 0x067E}, {57507, 0x0686}, {57508, 0x0698},
                                                        {57509, 0x06AF}};
      for (auto& [k, v] : extra)
        if (k == n) return utf8(v);
      return std::nullopt;
    }
  }
  const auto& ar = AR();
  std::string base;
  auto at = l.find("arabic");
  if (at != std::string::npos) {
    base = l.substr(0, at);
  } else {
    bool cut = false;
    if (l.size() >= 28) {
      for (const char* e : {"arabi", "arab", "ara", "ar"})
        if (endsWith(l, e)) {
          base = l.substr(0, l.size() - std::string_view(e).size());
          cut = true;
          break;
        }
    }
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
  for (const auto& f : FORMS())
    if (endsWith(base, f) && ar.count(base.substr(0, base.size() - f.size()))) {
      base.resize(base.size() - f.size());
      break;
    }
  auto it = ar.find(base);
  if (it == ar.end()) return std::nullopt;
  return it->second;
}

}  // namespace fonts
