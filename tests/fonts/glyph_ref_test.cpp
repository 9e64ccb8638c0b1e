// The outline hash both sides of glyph recognition compute, and the Arabic
// text tests.
#include <gtest/gtest.h>

#include "fonts/glyph_ref.h"

using fonts::GlyphRef;
using geometry::Path;

namespace {

// Only the x of the second corner varies, so a case can shift one coordinate by a fraction. With
// lineHome the contour runs back to its start before the close: one segment more for the same
// shape.
Path square(double corner, bool lineHome = false) {
  Path p;
  p.moveTo({0, 0});
  p.lineTo({corner, 0});
  p.lineTo({100, 100});
  p.lineTo({0, 100});
  if (lineHome) p.lineTo({0, 0});
  p.close();
  return p;
}

}  // namespace

TEST(GlyphRefHash, Square) {
  struct Case {
    Path path;
    uint64_t h;
    int n;
  } cases[] = {
      {square(100), 13363346913714829035ull, 1},
      {square(100.2), 13363346913714829035ull, 1},
      // A contour must end in its close alone: the line home changes it.
      {square(100, true), 5784977215090611407ull, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(GlyphRef::hash(c.path), (GlyphRef::Hash{c.h, c.n}));
  // Coordinates count in half units: 100.2 doubles to 200.4 and rounds to 200, the same as 100,
  // while 100.25 doubles to 200.5 and rounds to 201.
  EXPECT_NE(GlyphRef::hash(square(100.25))->h, 13363346913714829035ull);
  Path two = square(100);
  two.addPath(square(100), geometry::Affine::translate(200, 0));
  EXPECT_EQ(GlyphRef::hash(two)->n, 2);
  EXPECT_EQ(GlyphRef::hash(Path()), std::nullopt);
  // Quarter units double to halves, which round away from zero.
  Path a, b;
  // -0.25 doubles to -0.5 and rounds to -1, which is also what -0.5 doubles to; 0.25 and 0.5 both
  // give 1.
  a.moveTo({-0.25, 0.25});
  b.moveTo({-0.5, 0.5});
  EXPECT_EQ(GlyphRef::hash(a), GlyphRef::hash(b));
  Path c;
  c.moveTo({-1e300, 1e300});  // still defined
  EXPECT_TRUE(GlyphRef::hash(c));
}

TEST(GlyphRefText, ArabicTests) {
  // One presentation form among plain letters is enough for pres and rank 2. clean may lengthen
  // the text, as U+FEFB becomes lam and alef, and hands back a byte that is no UTF-8 unchanged.
  struct Case {
    const char* text;
    bool arabic, pres;
    int rank;
    const char* clean;
  } cases[] = {
      {"", false, false, 0, ""},
      {"A", false, false, 0, "A"},
      {"\u0628", true, false, 0, "\u0628"},
      {"\u0663", true, false, 0, "\u0663"},
      {"\u06A4", true, false, 1, "\u06A4"},
      {"\uFE8F", true, true, 2, "\u0628"},
      {"\u0628\uFE8F", true, true, 2, "\u0628\u0628"},
      {"\uFEFB", true, true, 2, "\u0644\u0627"},
      {"a\u00A0b", false, false, 0, "a b"},
      {"\u0751", true, false, 1, "\u0751"},
      {"\u08A0", false, false, 1, "\u08A0"},
      {"\xFF", false, false, 1, "\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphRef::arabic(c.text), c.arabic) << c.text;
    EXPECT_EQ(GlyphRef::pres(c.text), c.pres) << c.text;
    EXPECT_EQ(GlyphRef::rank(c.text), c.rank) << c.text;
    EXPECT_EQ(GlyphRef::clean(c.text), c.clean) << c.text;
  }
}
