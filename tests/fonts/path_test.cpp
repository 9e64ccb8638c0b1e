/*
 * Judges the path booleans by area: operands and result are rasterised, the operand masks are
 * combined pixel by pixel, and the two pictures must agree. apply runs the path operation and
 * pixelOp gives its truth table, so the two switches have to stay in step. A hand-made table also
 * bounds the segment counts, and seeded random outlines stress self-crossings. The remaining tests
 * pin values for empty operands, containment, bounds, transforms and path text.
 */
#include "fonts/path.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fonts/svg_path.h"
#include "tests/fonts/raster.h"
#include "tests/fonts/shapes.h"

using fonts::Fill;
using fonts::Path;
using namespace testing_raster;

namespace {

enum class Op { normalize, unite, intersect, xorOp, subtract };

struct BoolCase {
  const char* name;
  Path a, b;
  Op op;
  Fill rule;
  std::size_t maxSegments;  // a curve-keeping result stays this small
};

Path apply(const BoolCase& c) {
  switch (c.op) {
    case Op::normalize: return c.a.normalized(c.rule);
    case Op::unite: return c.a.united(c.b, c.rule);
    case Op::intersect: return c.a.intersection(c.b, c.rule);
    case Op::xorOp: return c.a.symmetricDifference(c.b, c.rule);
    case Op::subtract: return c.a.subtracting(c.b, c.rule);
  }
  return {};
}

// An enumerator without a case here would yield an empty std::function, and combine would throw
// std::bad_function_call on its first pixel.
std::function<bool(bool, bool)> pixelOp(Op op) {
  switch (op) {
    case Op::normalize: return [](bool a, bool) { return a; };
    case Op::unite: return [](bool a, bool b) { return a || b; };
    case Op::intersect: return [](bool a, bool b) { return a && b; };
    case Op::xorOp: return [](bool a, bool b) { return a != b; };
    case Op::subtract: return [](bool a, bool b) { return a && !b; };
  }
  return {};
}

std::vector<BoolCase> cases() {
  using namespace shapes;
  // The limits follow from the geometry: a star's non-zero outline has 5 tips and 5 notches, so 10
  // edges, and even-odd adds the 5 edges of the inner pentagon for 15. The xor of the squares
  // leaves two L shapes of 6 edges each, 12 in all.
  return {
      {"star non-zero", star(100, 100, 90), {}, Op::normalize, Fill::winding, 10},
      {"star even-odd", star(100, 100, 90), {}, Op::normalize, Fill::evenOdd, 15},
      {"ring even-odd", join(circle(100, 100, 90), circle(100, 100, 40)), {}, Op::normalize, Fill::evenOdd, 8},
      {"ring non-zero", join(circle(100, 100, 90), circle(100, 100, 40, true)), {}, Op::normalize, Fill::winding, 8},
      {"ring cut by a bar", join(circle(100, 100, 90), circle(100, 100, 40)), rect(0, 80, 200, 40),
       Op::intersect, Fill::evenOdd, 16},
      {"clipped circle", circle(100, 100, 90), rect(0, 0, 200, 130), Op::intersect, Fill::winding, 6},
      {"circle clipped by circle", circle(80, 100, 70), circle(130, 100, 60), Op::intersect, Fill::winding, 4},
      {"two circles united", circle(80, 100, 70), circle(130, 100, 60), Op::unite, Fill::winding, 8},
      {"self-crossing curves non-zero", figureEight(), {}, Op::normalize, Fill::winding, 8},
      {"self-crossing curves cut", figureEight(), circle(100, 50, 45), Op::intersect, Fill::evenOdd, 10},
      {"nearly coincident edges", rect(0, 0, 100, 100), rect(100 - 1e-7, 1e-7, 100, 100), Op::unite,
       Fill::winding, 8},
      {"nearly coincident circles", circle(100, 100, 90), circle(100 + 1e-7, 100, 90), Op::unite,
       Fill::winding, 8},
      {"squares xor", rect(0, 0, 120, 120), rect(60, 60, 120, 120), Op::xorOp, Fill::evenOdd, 12},
      {"square minus circle", rect(0, 0, 200, 200), circle(100, 100, 60), Op::subtract, Fill::winding, 8},
  };
}

}  // namespace

TEST(PathBooleans, CoverTheRightPixelsAndKeepCurves) {
  for (const BoolCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Path r = apply(c);
    fonts::Rect box = c.a.bounds().united(c.b.bounds()).insetBy(-5, -5);
    const double scale = 3;
    Mask want = combine(raster(c.a, c.rule, box, scale), raster(c.b, c.rule, box, scale), pixelOp(c.op));
    // Two blank masks would agree, so a case that covers nothing must fail here rather than pass
    // unnoticed.
    ASSERT_GT(want.count(), 0);
    // Results have no overlaps, so both rules must fill them alike.
    for (Fill f : {Fill::winding, Fill::evenOdd}) {
      long bad = differ(want, raster(r, f, box, scale));
      EXPECT_EQ(bad, 0) << "rule " << int(f) << ": " << fonts::Fonts::svgD(r);
    }
    EXPECT_LE(r.segments(), c.maxSegments) << fonts::Fonts::svgD(r);
  }
}

TEST(PathBooleans, EmptyOperands) {
  Path sq = shapes::rect(0, 0, 10, 10);
  EXPECT_TRUE(sq.intersection(Path{}).empty());
  EXPECT_TRUE(Path{}.intersection(sq).empty());
  EXPECT_TRUE(sq.intersection(shapes::rect(20, 20, 5, 5)).empty());
  Path u = Path{}.united(sq);
  EXPECT_EQ(u.bounds(), (fonts::Rect{0, 0, 10, 10}));
  EXPECT_TRUE(Path{}.normalized().empty());
}

TEST(PathBooleans, ClippedCircleKeepsExactArcs) {
  // The cut keeps the untouched quarter arcs as the very same curves.
  Path c = shapes::circle(0, 0, 50);
  // The rectangle ends at y = 30, so it cuts the two quarters that reach y = 50 and leaves the two
  // with negative y whole. A match needs the control points in the same order, so a reversed arc
  // would not count.
  Path r = c.intersection(shapes::rect(-100, -100, 200, 130));
  int exact = 0;
  for (const auto& e : r.elements())
    for (const auto& f : c.elements())
      if (e.op == Path::Op::cubic && f.op == Path::Op::cubic && e.pts[0] == f.pts[0] &&
          e.pts[1] == f.pts[1] && e.pts[2] == f.pts[2])
        ++exact;
  EXPECT_EQ(exact, 2) << fonts::Fonts::svgD(r);
}

TEST(PathContains, Rules) {
  Path s = shapes::star(100, 100, 90);
  // The star winds twice round its centre, and 2 is non-zero but even.
  EXPECT_TRUE(s.contains({100, 100}, Fill::winding));    // the inner pentagon
  EXPECT_FALSE(s.contains({100, 100}, Fill::evenOdd));
  EXPECT_TRUE(s.contains({100, 20}, Fill::evenOdd));     // a point of the star
  EXPECT_FALSE(s.contains({5, 5}, Fill::winding));
  Path c = shapes::circle(0, 0, 10);
  EXPECT_TRUE(c.contains({9.9, 0}));
  // (7.2, 7.2) lies 10.18 from the centre and (7, 7) lies 9.90, either side of the radius 10.
  EXPECT_FALSE(c.contains({7.2, 7.2}));  // outside the arc, inside its box
  EXPECT_TRUE(c.contains({7, 7}));
  EXPECT_FALSE(Path{}.contains({0, 0}));
}

TEST(PathBasics, BoundsAndTransforms) {
  Path p;
  p.moveTo({0, 0});
  p.curveTo({0, 10}, {10, 10}, {10, 0});
  // bounds takes in the control points, hence the height of 10. The curve itself follows y = 30t(1
  // - t), which peaks at 7.5 for t = 0.5.
  EXPECT_EQ(p.bounds(), (fonts::Rect{0, 0, 10, 10}));
  fonts::Rect t = p.tightBounds();
  EXPECT_NEAR(t.h, 7.5, 1e-9);
  EXPECT_TRUE(Path{}.bounds().isNull);
  // x becomes 2x + 5 and y becomes 5 - y, so y from 0 to 10 maps to 5 down to -5 and the box's top
  // and bottom swap.
  Path q = p.transformed({2, 0, 0, -1, 5, 5});
  EXPECT_EQ(q.bounds(), (fonts::Rect{5, -5, 20, 10}));
  // A line after a close starts a new subpath at the closed one's start.
  Path r;
  r.moveTo({1, 1});
  r.lineTo({5, 1});
  r.close();
  r.lineTo({7, 7});
  EXPECT_EQ(fonts::Fonts::svgD(r), "M1 1L5 1ZM1 1L7 7");
}

namespace {

// A closed path of random lines and curves in a 200 x 200 square; it may
// cross itself many times.
Path scribble(unsigned& seed, int pieces) {
  // Unsigned wrap-around serves as the generator's modulus, and the top 24 bits are scaled to a
  // value from 0 up to but not including 200. seed belongs to the caller, so an extra draw changes
  // every later scribble.
  auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24) * 200;
  };
  Path p;
  p.moveTo({rnd(), rnd()});
  for (int i = 0; i < pieces; ++i) {
    if (seed % 3 == 0) p.lineTo({rnd(), rnd()});
    else p.curveTo({rnd(), rnd()}, {rnd(), rnd()}, {rnd(), rnd()});
  }
  p.close();
  return p;
}

}  // namespace

TEST(PathBooleans, SeededScribblesMatchTheirPixels) {
  unsigned seed = 12345;
  for (int k = 0; k < 24; ++k) {
    Path a = scribble(seed, 3 + k % 5), b = scribble(seed, 2 + k % 4);
    for (Op op : {Op::unite, Op::intersect, Op::xorOp, Op::subtract}) {
      for (Fill rule : {Fill::winding, Fill::evenOdd}) {
        BoolCase c{"scribble", a, b, op, rule, 0};
        Path r = apply(c);
        // Control points stay within 0 to 200 and a Bézier curve stays within their hull, so one
        // fixed box holds every operand with 5 units to spare.
        fonts::Rect box{-5, -5, 210, 210};
        Mask want = combine(raster(a, rule, box, 2), raster(b, rule, box, 2), pixelOp(op));
        long bad = differ(want, raster(r, Fill::winding, box, 2));
        // Scribbles cross themselves at grazing angles; slivers thinner than
        // a pixel may tip either way of half coverage in the two drawings.
        EXPECT_LE(bad, 6)
            << "case " << k << " op " << int(op) << " rule " << int(rule) << "\nA " << fonts::Fonts::svgD(a)
            << "\nB " << fonts::Fonts::svgD(b) << "\n= " << fonts::Fonts::svgD(r);
      }
    }
  }
}
