/*
 * Checks the passage between paths and SVG path text, and the repair of overlapping outlines.
 * parseD accepts a narrow dialect and drops what it cannot use, svgD writes rounded numbers, merge
 * handles groups of path strings passed as JSON, and windFix gives a replacement outline only when
 * even-odd filling would differ from non-zero. The last test confirms windFix against rasterised
 * pixels.
 */
#include "geometry/svg_path.h"

#include <gtest/gtest.h>

#include "tests/fonts/raster.h"
#include "tests/fonts/shapes.h"

using geometry::Fill;
using geometry::Path;
namespace F = geometry::Fonts;

TEST(SvgD, WritesCommandsAndRaisesQuadratics) {
  Path p;
  p.moveTo({0, 0});
  p.quadTo({3, 3}, {6, 0});
  // Each cubic control point lies two thirds of the way from an end to the quadratic's control: 0
  // + 2/3 * 3 = 2 and 6 - 2/3 * 3 = 4, both at y = 2.
  EXPECT_EQ(F::svgD(p), "M0 0C2 2 4 2 6 0");
  Path q;
  q.moveTo({0.125, -0.004});
  q.lineTo({10, 0});
  q.curveTo({10, 5}, {5, 10}, {0, 10});
  q.close();
  EXPECT_EQ(F::svgD(q), "M0.13 0L10 0C10 5 5 10 0 10Z");
  EXPECT_EQ(F::svgD(Path{}), "");
}

// A command takes one set of operands, so a second pair after L is dropped, and lower-case letters
// are read as absolute: l 1 1 after 5 5 goes to (1, 1), not (6, 6). An incomplete set such as C1 2
// 3 adds nothing.
TEST(ParseD, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"M10-5L20,30", "M10 -5L20 30"},
      {"M 0 0 L 10 0 20 0", "M0 0L10 0"},
      {"m 5 5 l 1 1", "M5 5L1 1"},
      {"M1e-5 0L1 1", "M0 0L1 1"},
      {"M0 1E-5 3L4 4", "M0 -5L4 4"},  // 1E is dropped, -5 stands alone
      {"M0 0L10 0L10 10Z 7 7L1 1", "M0 0L10 0L10 10ZM0 0L1 1"},
      {"M0 0C1 2 3 4 5 6 7", "M0 0C1 2 3 4 5 6"},
      {"M0 0C1 2 3", "M0 0"},
      {"M0 0H10V10Q1 1 2 2L3 3", "M0 1L3 3"},  // "0H10V10Q1" is one dropped number text
      {"Z", ""},
      {"", ""},
      {"M+2 .5L-.5-1.5", "M2 0.5L-0.5 -1.5"},
      {"Mnan 1L0x10 2Linf 3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(F::svgD(F::parseD(c.in)), c.out) << c.in;
}

TEST(ParseD, ExactNumbers) {
  // Read from the element itself, since svgD would round 1e-5 to 0.
  Path p = F::parseD("M1e-5 0");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_DOUBLE_EQ(p.elements()[0].pts[0].x, 1e-5);
}

TEST(Merge, Groups) {
  using nlohmann::json;
  const std::string sq1 = "M0 0L10 0L10 10L0 10Z", sq2 = "M5 5L15 5L15 15L5 15Z";
  json a = F::merge(json{{"groups", {{sq1, sq2}, json::array(), {"junk"}}}});
  ASSERT_TRUE(a["ok"].get<bool>());
  // Groups without usable paths still get an empty string, which keeps the answers aligned with
  // the groups.
  ASSERT_EQ(a["d"].size(), 3u);
  EXPECT_EQ(a["d"][1], "");
  EXPECT_EQ(a["d"][2], "");
  Path u = F::parseD(a["d"][0].get<std::string>());
  EXPECT_EQ(u.segments(), 8u);
  EXPECT_EQ(u.bounds(), (geometry::Rect::make(0, 0, 15, 15)));
  // (12, 2) is inside the joint bounding box but in neither square.
  EXPECT_TRUE(u.contains({12, 12}) && u.contains({2, 2}) && !u.contains({12, 2}));

  json w = F::merge(json{{"groups", {{sq1}, {sq1, sq2}}}, {"rule", "winding"}});
  EXPECT_EQ(w["d"][0], "");  // one simple square: both rules agree
  Path wu = F::parseD(w["d"][1].get<std::string>());
  EXPECT_TRUE(wu.contains({7, 7}, Fill::evenOdd));  // the overlap is filled

  EXPECT_EQ(F::merge(json::object()), (json{{"ok", true}, {"d", json::array()}}));
  EXPECT_EQ(F::merge(json{{"groups", "x"}})["d"], json::array());
  EXPECT_EQ(F::merge(json{{"groups", {{1, 2}}}})["d"], json::array());
}

TEST(WindFix, StarAndRectangle) {
  EXPECT_FALSE(F::windFix(Path{}).has_value());
  EXPECT_FALSE(F::windFix(shapes::rect(0, 0, 50, 20)).has_value());
  auto s = F::windFix(shapes::star(100, 100, 90));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->segments(), 10u);  // the outline, no inner pentagon
  EXPECT_TRUE(s->contains({100, 100}, Fill::evenOdd));
}

TEST(WindFix, AgreesWithThePixelsOfBothRules) {
  using namespace shapes;
  using namespace testing_raster;
  // y becomes 90 - y, which maps 20..70 onto itself, so the rectangle stays put and only its turn
  // flips, making it a hole under non-zero.
  Path glyphB = join(join(rect(0, 0, 100, 160), rect(20, 20, 60, 50).transformed({1, 0, 0, -1, 0, 90})),
                     circle(50, 120, 20, true));
  struct Case {
    const char* name;
    Path p;
    bool needsFix;
  } cases[] = {
      {"rectangle", rect(10, 10, 80, 40), false},
      {"circle", circle(50, 50, 40), false},
      {"star", star(100, 100, 90), true},
      {"ring, same turn", join(circle(100, 100, 90), circle(100, 100, 40)), true},
      {"ring, holes turn back", join(circle(100, 100, 90), circle(100, 100, 40, true)), false},
      {"glyph with two holes", glyphB, false},
      {"three nested, same turn", join(join(rect(0, 0, 200, 200), rect(20, 20, 160, 160)), rect(40, 40, 120, 120)),
       true},
      {"disjoint squares", join(rect(0, 0, 50, 50), rect(100, 0, 50, 50)), false},
      {"overlapping squares, same turn", join(rect(0, 0, 100, 100), rect(50, 50, 100, 100)), true},
      {"overlapping squares, opposite turn",
       join(rect(0, 0, 100, 100), rect(50, 50, 100, 100).transformed({-1, 0, 0, 1, 200, 0})), false},
      {"squares sharing an edge", join(rect(0, 0, 50, 50), rect(50, 0, 50, 50)), false},
      {"figure eight", figureEight(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fix = F::windFix(c.p);
    EXPECT_EQ(fix.has_value(), c.needsFix);
    geometry::Rect box = c.p.bounds().insetBy(-5, -5);
    Mask nz = raster(c.p, Fill::winding, box, 2), eo = raster(c.p, Fill::evenOdd, box, 2);
    // What non-zero fills beyond even-odd, from the check itself.
    Mask gap = combine(nz, eo, [](bool n, bool e) { return n && !e; });
    // Odd winding numbers are non-zero, so even-odd never fills beyond non-zero and this gap is
    // the whole difference between the rules.
    EXPECT_EQ(differ(gap, raster(c.p.ruleDifference(), Fill::winding, box, 2)), 0);
    if (!fix) {
      EXPECT_EQ(differ(nz, eo), 0);
    } else {
      // A fix must answer a plainly visible disagreement between the rules, not a few pixels of
      // edge noise.
      EXPECT_GT(differ(nz, eo), 100);
      EXPECT_EQ(differ(nz, raster(*fix, Fill::evenOdd, box, 2)), 0);
      EXPECT_EQ(differ(nz, raster(*fix, Fill::winding, box, 2)), 0);
    }
  }
}
