// The platform font layer: installed fonts by PostScript name, faces from
// files and bytes, outlines, boxes and compatibility composition.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fonts/glyph_ref.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"

TEST(FontSystem, InstalledByPostScriptName) {
  // The three DejaVu rows share a family and differ in weight and slant, so a lookup that stopped
  // at the family would fail here.
  struct Case {
    const char* ps;
    const char* family;
    int weight;
    bool italic;
  } cases[] = {
      {"DejaVuSans", "DejaVu Sans", 400, false},
      {"DejaVuSans-ExtraLight", "DejaVu Sans", 200, false},
      {"DejaVuSans-BoldOblique", "DejaVu Sans", 700, true},
      {"URWBookman-Light", "URW Bookman", 300, false},
      {"NimbusSans-Italic", "Nimbus Sans", 400, true},
      {"Amiri-Bold", "Amiri", 700, false},
  };
  for (const Case& c : cases) {
    auto f = platform::installedFont(c.ps);
    ASSERT_TRUE(f) << c.ps;
    EXPECT_EQ(f->ps, c.ps);
    EXPECT_EQ(f->family, c.family) << c.ps;
    EXPECT_EQ(f->weight, c.weight) << c.ps;
    EXPECT_EQ(f->italic, c.italic) << c.ps;
  }
  for (const char* ps : {"", "Helvetica", "Times-Roman", "dejavusans", "NoSuchFont-Regular"})
    EXPECT_FALSE(platform::installedFont(ps)) << ps;
  auto m = platform::matchFamily("Helvetica", 700, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->family, "Nimbus Sans");
  EXPECT_EQ(m->weight, 700);
}

TEST(FontFace, InstalledFace) {
  auto info = platform::installedFont("DejaVuSans");
  ASSERT_TRUE(info);
  auto f = platform::FontFace::fromFile(info->file, info->index);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->format(), "TrueType");
  EXPECT_TRUE(f->sfnt());
  EXPECT_EQ(f->postScriptName(), "DejaVuSans");
  EXPECT_EQ(f->unitsPerEm(), 2048);
  int a = f->glyphForChar('A');
  // Glyph 0 is the font's missing glyph, so a character that was found has a number above it.
  ASSERT_GT(a, 0);
  EXPECT_EQ(f->glyphName(a), "A");
  EXPECT_EQ(f->glyphByName("A"), a);
  geometry::Path p;
  ASSERT_TRUE(f->outline(a, p));
  // Every contour ends in its close; no line runs back to the start first.
  geometry::Point start;
  // start follows the latest move, so each close is compared with the beginning of its own
  // contour.
  for (size_t i = 0; i < p.elements().size(); ++i) {
    const auto& e = p.elements()[i];
    if (e.op == geometry::Path::Op::move) start = e.pts[0];
    if (e.op == geometry::Path::Op::close) {
      ASSERT_GT(i, 0u);
      const auto& before = p.elements()[i - 1];
      // Only a straight line back to the start is refused; a curve may well end there.
      EXPECT_FALSE(before.op == geometry::Path::Op::line && before.pts[0] == start);
    }
  }
  EXPECT_EQ(p.elements().back().op, geometry::Path::Op::close);
  auto box = f->inkBox(a);
  ASSERT_TRUE(box);
  // The A stands on the baseline, give or take one font unit.
  EXPECT_NEAR(box->minY(), 0, 1);
  EXPECT_GT(box->height(), 1000);
  // In font units: 1401 of 2048 to the em, about 0.68 em.
  EXPECT_EQ(f->advance(a), 1401);
  // The space has a glyph but nothing to draw, so it has neither outline nor box, just like the
  // numbers on either side of the valid range, -1 and glyphCount().
  int space = f->glyphForChar(' ');
  EXPECT_FALSE(f->outline(space, p));
  EXPECT_FALSE(f->inkBox(space));
  EXPECT_FALSE(f->outline(-1, p));
  EXPECT_FALSE(f->outline(f->glyphCount(), p));
  EXPECT_TRUE(f->table("cmap"));
  EXPECT_FALSE(f->table("zzzz"));
}

TEST(FontFace, FromBytes) {
  // Neither an empty string nor a hundred x's begins like a font, and both must give no face.
  EXPECT_FALSE(platform::FontFace::fromBytes(""));
  EXPECT_FALSE(platform::FontFace::fromBytes(std::string(100, 'x')));
  std::ifstream in(std::string(ZQ_FIXTURES) + "/fonts/custom.cff", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto f = platform::FontFace::fromBytes(ss.str());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->format(), "CFF");
  EXPECT_TRUE(f->customEncoding());
  // The font's own encoding decides here: 0x7B is a brace in ASCII but an en dash in this font,
  // and a code it does not map gives glyph 0.
  EXPECT_EQ(f->glyphName(f->encodedGlyph(0x7B)), "endash");
  EXPECT_EQ(f->encodedGlyph(0x61), 0);
  // Bare CFF data has no sfnt table directory to look in.
  EXPECT_FALSE(f->table("cmap"));
}

TEST(FontSystem, CompatibilityComposition) {
  // The Arabic ligature comes apart into lam and alef, in reading order; plain ASCII stays as it
  // is.
  EXPECT_EQ(platform::nfkc("\uFEFB"), "\u0644\u0627");
  EXPECT_EQ(platform::nfkc("\uFB01"), "fi");
  EXPECT_EQ(platform::nfkc("abc"), "abc");
}
