// PDF text without ToUnicode maps read back through the glyph catalogues of
// installed fonts: pango-view (cairo) subsets of DejaVu Sans, Amiri and Noto Naskh
// Arabic, and a bare CFF program of a URW face.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "fonts/glyph_ref.h"
#include "pdf/pdf_font.h"
#include "pdf/pdf_to_svg.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using pdf::PDFFont;
using platform::PDFDocument;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<platform::InstalledFont> installed(const std::string& ps) {
  auto f = platform::installedFont(ps);
  if (!f || f->ps != ps) return std::nullopt;
  return f;
}

// pango-view's PDF of one line in a family, its glyphs renumbered into
// subsets, ToUnicode maps put out of reach (the key renamed in place, so
// every offset stays).
std::optional<std::string> shapedPDF(const std::string& family, const std::string& text) {
  fs::path dir = testing_support::tempDir("glyph-pdf");
  fs::path out = dir / "out.pdf", in = dir / "text.txt";
  std::ofstream(in) << text;
  std::string cmd =
      "pango-view -q --font='" + family + " 48' --output='" + out.string() + "' '" + in.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::string bytes = slurp(out);
  fs::remove_all(dir);
  for (size_t at = 0; (at = bytes.find("/ToUnicode", at)) != std::string::npos;) bytes.replace(at, 10, "/ToUnicodX");
  return bytes;
}

struct Read {
  std::set<std::string> texts;
  bool allKnown = true;
  int dots = 0;
  std::string ref;
};

// Every code of every font of page 1 that has a glyph (one-byte codes
// within the font's widths).
Read readBack(const std::string& bytes) {
  Read r;
  auto doc = PDFDocument::open(bytes);
  EXPECT_TRUE(doc);
  if (!doc) return r;
  platform::PDFObject fonts = doc->page(1)->resources().get("Font");
  for (const std::string& k : fonts.keys()) {
    auto f = PDFFont::make(fonts.get(k));
    EXPECT_FALSE(f->hasMap);
    const auto* p = f->program();
    if (!p) continue;
    int last = f->twoByte ? p->face->glyphCount() : 255;
    for (int c = 0; c <= last; ++c) {
      if (!f->gid(c) || (!f->twoByte && !f->widths.count(c))) continue;
      const auto& l = f->look(c);
      if (l.dots) ++r.dots;
      else if (!l.u.empty() && l.u != " ") r.texts.insert(l.u);
      r.allKnown = r.allKnown && l.known;
    }
    if (const auto* ref = f->reference()) r.ref = ref->ps;
  }
  return r;
}

// The scalars of a UTF-8 text, one text each.
std::set<std::string> letters(const std::string& s) {
  std::set<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = (static_cast<unsigned char>(s[i]) < 0x80) ? 1 : (static_cast<unsigned char>(s[i]) >> 5) == 6 ? 2 : 3;
    if (s[i] != ' ') out.insert(s.substr(i, n));
    i += n;
  }
  return out;
}

// How often a scalar occurs in the text elements of an SVG page.
int occurrences(const std::string& svg, const std::string& scalar) {
  int n = 0;
  for (size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
    size_t open = svg.find('>', at), close = svg.find("</text>", at);
    if (open == std::string::npos || close == std::string::npos) break;
    std::string body = svg.substr(open + 1, close - open - 1);
    for (size_t p = body.find(scalar); p != std::string::npos; p = body.find(scalar, p + 1)) ++n;
  }
  return n;
}

}  // namespace

TEST(GlyphPDF, LatinSubsetWithoutToUnicode) {
  auto font = installed("DejaVuSans");
  if (!font) GTEST_SKIP() << "DejaVu Sans is not installed";
  auto pdf = shapedPDF(font->family, "Hamburgefonstiv");
  if (!pdf) GTEST_SKIP() << "pango-view is missing";
  Read r = readBack(*pdf);
  EXPECT_EQ(r.texts, letters("Hamburgefonstiv"));
  EXPECT_TRUE(r.allKnown);
  EXPECT_EQ(r.ref, "DejaVuSans");
}

TEST(GlyphPDF, ArabicSubsets) {
  const std::string sentence =
      "\u0628\u0633\u0645 \u0627\u0644\u0644\u0647 \u0627\u0644\u0631\u062D\u0645\u0646 "
      "\u0627\u0644\u0631\u062D\u064A\u0645 \u062A\u062B\u0628\u062A";
  // Both fonts decompose some dotted letters into a dotless body and dots.
  // Amiri's letters all come back (its dot glyphs share outlines with
  // glyphs that substitutions tie to digits and signs). Noto Naskh Arabic's
  // dot glyphs are named by its own character map (U+FBB2 to U+FBB6), so
  // the bodies come back, and the dots as those symbols; its Allah
  // ligature reads lam, lam, heh goal.
  struct Case {
    const char* ps;
    std::string letters;
  } cases[] = {
      {"Amiri-Regular", sentence},
      {"NotoNaskhArabic-Regular", "\u0627\u0644\u0645\u0631\u062D\u0633\u0628\u066E\u0649\u06C1\uFBB2\uFBB3"},
  };
  int tried = 0;
  for (const Case& c : cases) {
    auto font = installed(c.ps);
    if (!font) continue;
    auto pdf = shapedPDF(font->family, sentence);
    if (!pdf) GTEST_SKIP() << "pango-view is missing";
    ++tried;
    Read r = readBack(*pdf);
    EXPECT_EQ(r.ref, c.ps);
    std::set<std::string> found;
    for (const std::string& t : r.texts)
      for (const std::string& l : letters(t)) found.insert(l);
    for (const std::string& l : letters(c.letters)) EXPECT_TRUE(found.count(l)) << c.ps << " lacks " << l;
  }
  if (!tried) GTEST_SKIP() << "neither Amiri nor Noto Naskh Arabic is installed";
}

TEST(GlyphPDF, BareCFFOfAURWFace) {
  auto font = installed("NimbusSans-Regular");
  if (!font) GTEST_SKIP() << "the URW fonts are not installed";
  auto face = platform::FontFace::fromFile(font->file, font->index);
  ASSERT_TRUE(face);
  auto cff = face->table("CFF ");
  if (!cff) GTEST_SKIP() << "NimbusSans-Regular is no CFF OpenType font here";
  fixture::Doc d;
  d.objects["font"] = {"<< /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor @fd /ToUnicode @tu >>",
                       std::nullopt};
  d.objects["fd"] = {"<< /Type /FontDescriptor /FontName /NimbusSans-Regular /FontFile3 @prog >>", std::nullopt};
  d.objects["prog"] = {"<< /Subtype /Type1C >>", *cff};
  d.objects["tu"] = {"<< >>",
                     "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                     "1 beginbfchar <20> <0020> endbfchar\nendcmap end end\n"};
  d.pages.push_back({"", "<< /Font << /F @font >> >>"});
  auto doc = PDFDocument::open(fixture::pdf(d));
  ASSERT_TRUE(doc);
  auto f = PDFFont::make(doc->page(1)->resources().get("Font").get("F"));
  ASSERT_TRUE(f->program());
  const fonts::GlyphRef* ref = f->reference();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->ps, "NimbusSans-Regular");
  for (char c : std::string("Ag&z")) {
    EXPECT_EQ(f->look(c).u, std::string(1, c)) << c;
    EXPECT_TRUE(f->look(c).known) << c;
  }
}

// DejaVu Sans draws the Arabic alef and the Latin l alike: their common
// outline's letter comes from the script of its word, or of its block when
// the word tells nothing.
TEST(GlyphPDF, OneOutlineForLettersOfTwoScripts) {
  auto font = installed("DejaVuSans");
  if (!font) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::string alef = "\u0627";
  struct Case {
    std::string text;
    int l, alef;
  } cases[] = {
      {"\u0642\u0627\u0644 \u0627\u0644\u0648\u0644\u062F", 0, 2},  // alef within Arabic words
      {"all is well", 4, 0},                                        // l within Latin words
      {"tall \u0642\u0627\u0644 bell", 4, 1},                       // each word its own script
      {"\u0648 \u0627 \u0628\u0627\u0628 \u0645\u0646", 0, 2},      // a lone alef in an Arabic block
      {"a l b c", 1, 0},                                            // a lone l in a Latin block
  };
  for (const Case& c : cases) {
    auto pdf = shapedPDF(font->family, c.text);
    if (!pdf) GTEST_SKIP() << "pango-view is missing";
    auto pages = pdf::PDFToSVG::convert(*pdf, 1);
    ASSERT_EQ(pages.size(), 1u);
    std::string svg = pages[0]["svg"];
    EXPECT_EQ(occurrences(svg, "l"), c.l) << c.text << "\n" << svg;
    EXPECT_EQ(occurrences(svg, alef), c.alef) << c.text << "\n" << svg;
  }
}
