// Glyph names to text: the Adobe Glyph List and its rules, and PDF text
// that only the fonts' own glyph names explain, through the real --convert
// command line with and without the font's family installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "fonts/glyph_names.h"
#include "platform/fonts/font_face.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using fonts::GlyphNames;
using namespace testing_support;

TEST(GlyphNames, TheListAndItsRules) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      // The list, exactly as written.
      {"quoteright", "\u2019"},
      {"Quoteright", std::nullopt},
      {"quotedblleft", "\u201C"},
      {"eacute", "\u00E9"},
      {"germandbls", "\u00DF"},
      {"dotlessi", "\u0131"},
      {"uacute", "\u00FA"},
      {"dalethatafpatah", "\u05D3\u05B2"},
      // Latin ligatures give their letters, however they are named.
      {"fi", "fi"},
      {"ffi", "ffi"},
      {"f_i", "fi"},
      {"f_f_l", "ffl"},
      {"uniFB01", "fi"},
      {"T_h", "Th"},
      // A suffix after the first period is dropped.
      {"a.sc", "a"},
      {"one.oldstyle", "1"},
      {"f_i.alt", "fi"},
      {"uni06280627.wide", "\u0628\u0627"},
      {".notdef", std::nullopt},
      {"", std::nullopt},
      // uni and groups of four digits; u and four to six.
      {"uni0627", "\u0627"},
      {"uni00410042", "AB"},
      {"uni00e9", "\u00E9"},
      {"uni0041_uni0042", "AB"},
      {"uniD800", std::nullopt},
      {"uni00410", std::nullopt},
      {"uni+041", std::nullopt},
      {"u1F600", "\U0001F600"},
      {"u0041", "A"},
      {"u110000", std::nullopt},
      {"u12", std::nullopt},
      // A part nothing explains leaves the whole name without text.
      {"f_xyz", std::nullopt},
      {"f__i", std::nullopt},
      // Private-use values of the list are no text.
      {"Asmall", std::nullopt},
      {"oneoldstyle", std::nullopt},
      // One character is its own text.
      {"A", "A"},
      {".", "."},
      // Arabic names: base letters, not the list's presentation forms.
      {"afii57409", "\u0621"},
      {"afii57392", "\u0660"},
      {"afii57388", "\u060C"},
      {"afii57505", "\u06A4"},
      {"afii57400.fina", "\u0668"},
      {"alef", "\u05D0"},  // the list's Hebrew letter; an Arabic one is marked
      {"alefisolated", "\u0627"},
      {"AlefArabic", "\u0627"},
      {"alefarabic", "\u0627"},
      {"lamalefisolatedarabic", "\u0644\u0627"},
      {"behinitial", "\u0628"},
      {"behmedialarabic", "\u0628"},
      {"yehmedialarabic", "\u064A"},
      {"beh.medi", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GlyphNames::text(c.name), c.text) << c.name;
  EXPECT_EQ(GlyphNames::listed("fi"), "\uFB01");
  EXPECT_EQ(GlyphNames::listed("behmedialarabic"), "\uFE92");
  EXPECT_EQ(GlyphNames::listed("f_i"), std::nullopt);
  EXPECT_EQ(GlyphNames::listed("Asmall"), std::nullopt);
  EXPECT_GT(GlyphNames::listSize(), 4000u);
  // A long name cut inside "arabic" loses the cut before its form suffix.
  EXPECT_EQ(GlyphNames::arabic("lamalefhamzaabovemedialarabi"), "\u0644\u0623");  // 28 characters
  EXPECT_EQ(GlyphNames::arabic("lamalefhamzaabovemedialara"), std::nullopt);      // 26: not cut
  EXPECT_EQ(GlyphNames::arabic("lamalefmedialarabicarabicarab"), "\u0644\u0627");
}

// ------------------------------------------- through the program

namespace {

const char* TYPE1 = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";
const char* OPENTYPE = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf";
const char* FAMILY = "Nimbus Roman";

// A folder of the test's, gone with it.
struct Folder {
  std::string path = tempDir("glyph-names");
  ~Folder() { fs::remove_all(path); }
};

// A Type 1 program in the three parts a PDF keeps it in.
struct Type1 {
  std::string clear, binary, trailer;
};

std::optional<Type1> split(const std::string& t1) {
  size_t e = t1.find("currentfile eexec");
  if (e == std::string::npos) return std::nullopt;
  e += 17;
  while (e < t1.size() && (t1[e] == '\r' || t1[e] == '\n')) ++e;
  size_t z = t1.find(std::string(64, '0'), e);
  if (z == std::string::npos) return std::nullopt;
  return Type1{t1.substr(0, e), t1.substr(e, z - e), t1.substr(z)};
}

// The eexec cipher, either way.
std::string eexec(const std::string& in, bool decrypt) {
  uint16_t r = 55665;
  std::string out(in.size(), '\0');
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(in[i]), o = static_cast<uint8_t>(b ^ (r >> 8));
    out[i] = char(o);
    r = uint16_t(((decrypt ? b : o) + r) * 52845u + 22719u);
  }
  return out;
}

// The words and the custom encoding that shows them: ligatures, quotes and
// signs where TeX's encodings put them (so the Windows letters of those
// codes are wrong), and a glyph named by its Unicode value.
struct Code {
  int code;
  const char* name;
};
const Code SPECIAL[] = {{11, "ff"},           {12, "f_i"},          {13, "fl"},      {14, "ffi"},
                        {25, "germandbls"},   {34, "quotedblright"}, {92, "quotedblleft"}, {0xB5, "uni03BC"},
                        {0xE9, "eacute"}};
const std::vector<std::pair<std::vector<int>, std::string>> WORDS = {
    {{12, 'n', 'd'}, "find"},
    {{13, 'o', 'w'}, "flow"},
    {{'o', 11, 'e', 'r'}, "offer"},
    {{'o', 14, 'c', 'e'}, "office"},
    {{92, 'q', 'u', 'o', 't', 'e', 's', 34}, "\u201Cquotes\u201D"},
    {{'c', 'a', 'f', 0xE9}, "caf\u00E9"},
    {{'S', 't', 'r', 'a', 25, 'e'}, "Stra\u00DFe"},
    {{0xB5, 'm'}, "\u03BCm"},
};

// Every name of the encoding: the special ones, then the letters.
std::map<int, std::string> encoding(bool fiByItsListName) {
  std::map<int, std::string> e;
  for (const Code& c : SPECIAL) e[c.code] = c.name;
  if (fiByItsListName) e[12] = "fi";
  for (const auto& [codes, word] : WORDS)
    for (int c : codes)
      if (!e.count(c)) e[c] = std::string(1, char(c));
  return e;
}

// A Type 1 program of Nimbus Roman whose fi is named f_i; with `own`, its
// built-in encoding is ours instead of the standard one.
std::optional<Type1> program(bool own) {
  auto t1 = split(readFile(TYPE1));
  if (!t1) return std::nullopt;
  std::string plain = eexec(t1->binary, true);
  size_t fi = plain.find("\n/fi ");
  if (fi == std::string::npos) return std::nullopt;
  plain.replace(fi, 5, "\n/f_i ");
  t1->binary = eexec(plain, false);
  if (own) {
    std::string enc = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
    for (const auto& [code, name] : encoding(false)) enc += "dup " + std::to_string(code) + " /" + name + " put\n";
    enc += "readonly def\n";
    const std::string standard = "/Encoding StandardEncoding def\n";
    size_t at = t1->clear.find(standard);
    if (at == std::string::npos) return std::nullopt;
    t1->clear.replace(at, standard.size(), enc);
  }
  return t1;
}

struct Fixture {
  const char* what;
  std::string font, descriptor, program;  // dictionaries; program's stream below
  std::string bytes;
};

// A page showing every word on a line of its own in font F.
std::string page(const Fixture& f) {
  fixture::Doc d;
  d.objects["font"] = {f.font, std::nullopt};
  d.objects["fd"] = {f.descriptor, std::nullopt};
  d.objects["prog"] = {f.program, f.bytes};
  std::string content = "BT /F 20 Tf 72 720 Td 24 TL\n";
  for (const auto& [codes, word] : WORDS) {
    content += "<";
    for (int c : codes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", c);
      content += hex;
    }
    content += "> Tj T*\n";
  }
  content += "ET";
  d.pages.push_back({content, "<< /Font << /F @font >> >>"});
  return fixture::pdf(d);
}

// The font dictionary's widths from the program itself.
std::string widths(const std::string& program, const std::map<int, std::string>& names) {
  auto face = platform::FontFace::fromBytes(program);
  std::string w = "/FirstChar 0 /LastChar 255 /Widths [";
  for (int c = 0; c < 256; ++c) {
    double a = 0;
    auto n = names.find(c);
    if (face && n != names.end())
      if (int g = face->glyphByName(n->second); g > 0) a = face->advance(g).value_or(0) * 1000 / face->unitsPerEm();
    w += " " + std::to_string(int(a + 0.5));
  }
  return w + "]";
}

std::string differences(const std::map<int, std::string>& names) {
  std::string d = "/Encoding << /Type /Encoding /Differences [";
  for (const auto& [code, name] : names) d += " " + std::to_string(code) + " /" + name;
  return d + "] >>";
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  const std::string base = "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusRoman-Regular ";
  const std::string fd =
      "<< /Type /FontDescriptor /FontName /ABCDEF+NimbusRoman-Regular /Flags 4 /FontBBox [-168 -281 1000 1053] "
      "/ItalicAngle 0 /Ascent 683 /Descent -217 /CapHeight 662 /StemV 84 ";
  for (bool own : {false, true}) {
    auto parts = program(own);
    if (!parts) continue;
    auto names = encoding(false);
    Fixture f;
    f.what = own ? "Type 1, its own encoding" : "Type 1, Differences";
    f.bytes = parts->clear + parts->binary + parts->trailer;
    f.font = base + widths(f.bytes, names) + (own ? "" : " " + differences(names)) + " /FontDescriptor @fd >>";
    f.descriptor = fd + "/FontFile @prog >>";
    f.program = "<< /Length1 " + std::to_string(parts->clear.size()) + " /Length2 " +
                std::to_string(parts->binary.size()) + " /Length3 " + std::to_string(parts->trailer.size()) + " >>";
    out.push_back(f);
  }
  if (auto otf = platform::FontFace::fromFile(OPENTYPE, 0))
    if (auto cff = otf->table("CFF ")) {
      auto names = encoding(true);
      Fixture f;
      f.what = "CFF, Differences";
      f.font = base + widths(*cff, names) + " " + differences(names) + " /FontDescriptor @fd >>";
      f.descriptor = fd + "/FontFile3 @prog >>";
      f.program = "<< /Subtype /Type1C >>";
      f.bytes = *cff;
      out.push_back(f);
    }
  return out;
}

// The contents of the text elements of an SVG page, in order.
std::vector<std::string> texts(const std::string& svg) {
  std::vector<std::string> out;
  for (size_t a = svg.find("<text "); a != std::string::npos; a = svg.find("<text ", a + 1)) {
    size_t open = svg.find('>', a), close = svg.find("</text>", a);
    if (open == std::string::npos || close == std::string::npos) break;
    out.push_back(svg.substr(open + 1, close - open - 1));
  }
  return out;
}

std::vector<std::string> words() {
  std::vector<std::string> w;
  for (const auto& [codes, word] : WORDS) w.push_back(word);
  return w;
}

}  // namespace

// Each word comes back as text with its ligatures, quotes and accents, from
// the embedded program's names alone: no ToUnicode map, and the same text
// on a machine without the family (a fontconfig set-up of DejaVu alone) as
// on one with it.
TEST(GlyphNames, TextOfATeXFontWithoutToUnicodeWhateverIsInstalled) {
  if (!fs::exists(TYPE1)) GTEST_SKIP() << TYPE1 << " is missing: the URW fonts (fonts-urw-base35) are not installed";
  std::vector<Fixture> all = fixtures();
  ASSERT_EQ(all.size(), 3u) << "the URW programs could not be made into fixtures";

  Folder tmp;
  // A machine without the family: fontconfig sees DejaVu alone.
  std::string conf = tmp.path + "/fonts.conf";
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>"
                      << tmp.path << "/fc-cache</cachedir></fontconfig>\n";
  std::string without = sh("FONTCONFIG_FILE='" + conf + "' fc-list '" + FAMILY + "' family");
  ASSERT_EQ(without, "") << "fontconfig still lists " << FAMILY << " under " << conf;
  bool installed = !sh(std::string("fc-list '") + FAMILY + "' family").empty();
  if (!installed) std::printf("note: %s is not installed here; only the run without it is made\n", FAMILY);

  static ProgramDir prog(ZQ_ID_STUDIO, false);
  std::regex summary(R"(pages 1 paths (\d+) text (\d+) )");
  for (const Fixture& f : all) {
    std::string pdf = tmp.path + "/words.pdf";
    std::ofstream(pdf, std::ios::binary) << page(f);
    // Another reader reads the same words from the file.
    std::string reference = sh("pdftotext -q '" + pdf + "' - 2>/dev/null");
    if (!reference.empty()) {
      std::vector<std::string> read;
      std::istringstream in(reference);
      for (std::string w; in >> w;) read.push_back(w);
      EXPECT_EQ(read, words()) << f.what << ": pdftotext reads the fixture otherwise";
    }
    for (bool withFamily : {false, true}) {
      if (withFamily && !installed) continue;
      std::map<std::string, std::string> env = {{"TMPDIR", tmp.path}, {"XDG_STATE_HOME", tmp.path + "/state"}};
      if (!withFamily) env["FONTCONFIG_FILE"] = conf;
      Child c = start(prog.exe(), {"--convert", pdf, "1"}, env);
      ASSERT_TRUE(wait(c, 60));
      EXPECT_EQ(c.exitCode, 0) << c.err;
      std::string how = std::string(f.what) + (withFamily ? ", family installed" : ", family not installed");
      EXPECT_EQ(texts(c.out), words()) << how << "\n" << c.out;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(c.err, m, summary)) << c.err;
      EXPECT_EQ(m[1], "0") << how << ": glyphs drawn as outlines";
    }
  }
}
