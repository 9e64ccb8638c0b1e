#include "geometry/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "geometry/svg_path.h"
#include "tests/fonts/raster.h"
#include "tests/fonts/shapes.h"

using geometry::Fill;
using geometry::Path;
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

// Pixels the result gets wrong. Two independent judges must both say so:
// the cairo drawings of the operands combined pixel by pixel against the
// drawing of the result (one pixel of edge jitter forgiven), and the winding
// numbers of the operands and the result at the pixel's centre. Either judge
// alone errs on edges that pass right through pixel centres.
long wrongPixels(const BoolCase& c, const Path& r, geometry::Rect box, double scale) {
  auto op = pixelOp(c.op);
  Mask want = combine(raster(c.a, c.rule, box, scale), raster(c.b, c.rule, box, scale), op);
  long n = 0;
  for (Fill f : {Fill::winding, Fill::evenOdd}) {
    Mask got = raster(r, f, box, scale);
    long wrong = 0;
    for (int y = 0; y < want.h; ++y)
      for (int x = 0; x < want.w; ++x) {
        std::size_t i = std::size_t(y) * want.w + x;
        if (want.px[i] == got.px[i]) continue;
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) {
            int u = x + dx, v = y + dy;
            near = u >= 0 && v >= 0 && u < want.w && v < want.h && got.px[std::size_t(v) * want.w + u] == want.px[i];
          }
        if (near) continue;
        geometry::Point p{box.x0 + (x + 0.5) / scale, box.y0 + (y + 0.5) / scale};
        if (op(c.a.contains(p, c.rule), c.b.contains(p, c.rule)) != r.contains(p, f)) ++wrong;
      }
    n = std::max(n, wrong);
  }
  return n;
}

std::vector<BoolCase> cases() {
  using namespace shapes;
  return {
      {"star non-zero", star(100, 100, 90), {}, Op::normalize, Fill::winding, 10},
      {"star even-odd", star(100, 100, 90), {}, Op::normalize, Fill::evenOdd, 15},
      {"ring even-odd", join(circle(100, 100, 90), circle(100, 100, 40)), {}, Op::normalize, Fill::evenOdd, 8},
      {"ring non-zero", join(circle(100, 100, 90), circle(100, 100, 40, true)), {}, Op::normalize, Fill::winding, 8},
      {"ring cut by a bar", join(circle(100, 100, 90), circle(100, 100, 40)), rect(0, 80, 200, 40), Op::intersect,
       Fill::evenOdd, 16},
      {"clipped circle", circle(100, 100, 90), rect(0, 0, 200, 130), Op::intersect, Fill::winding, 6},
      {"circle clipped by circle", circle(80, 100, 70), circle(130, 100, 60), Op::intersect, Fill::winding, 4},
      {"two circles united", circle(80, 100, 70), circle(130, 100, 60), Op::unite, Fill::winding, 8},
      {"self-crossing curves non-zero", figureEight(), {}, Op::normalize, Fill::winding, 8},
      {"self-crossing curves cut", figureEight(), circle(100, 50, 45), Op::intersect, Fill::evenOdd, 10},
      {"nearly coincident edges", rect(0, 0, 100, 100), rect(100 - 1e-7, 1e-7, 100, 100), Op::unite, Fill::winding, 8},
      {"nearly coincident circles", circle(100, 100, 90), circle(100 + 1e-7, 100, 90), Op::unite, Fill::winding, 8},
      {"squares xor", rect(0, 0, 120, 120), rect(60, 60, 120, 120), Op::xorOp, Fill::evenOdd, 12},
      {"operand holding the other's contour", circle(100, 100, 80), join(star(100, 100, 90), circle(100, 100, 80)),
       Op::xorOp, Fill::evenOdd, 16},
      {"same circle twice, non-zero", join(circle(100, 100, 80), circle(100, 100, 80)), circle(100, 100, 80),
       Op::intersect, Fill::winding, 4},
      {"squares touching at a corner", rect(0, 0, 50, 50), rect(50, 50, 50, 50), Op::unite, Fill::winding, 8},
      {"square minus circle", rect(0, 0, 200, 200), circle(100, 100, 60), Op::subtract, Fill::winding, 8},
  };
}

}  // namespace

TEST(PathBooleans, CoverTheRightPixelsAndKeepCurves) {
  for (const BoolCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Path r = apply(c);
    geometry::Rect box = c.a.bounds().united(c.b.bounds()).insetBy(-5, -5);
    ASSERT_FALSE(r.empty());
    // Results have no overlaps, so both rules must fill them alike.
    EXPECT_EQ(wrongPixels(c, r, box, 3), 0) << geometry::Fonts::svgD(r);
    EXPECT_LE(r.segments(), c.maxSegments) << geometry::Fonts::svgD(r);
  }
}

TEST(PathBooleans, EmptyOperands) {
  Path sq = shapes::rect(0, 0, 10, 10);
  EXPECT_TRUE(sq.intersection(Path{}).empty());
  EXPECT_TRUE(Path{}.intersection(sq).empty());
  EXPECT_TRUE(sq.intersection(shapes::rect(20, 20, 5, 5)).empty());
  Path u = Path{}.united(sq);
  EXPECT_EQ(u.bounds(), (geometry::Rect::make(0, 0, 10, 10)));
  EXPECT_TRUE(Path{}.normalized().empty());
}

TEST(PathBooleans, ClippedCircleKeepsExactArcs) {
  // The cut keeps the untouched quarter arcs as the very same curves.
  Path c = shapes::circle(0, 0, 50);
  Path r = c.intersection(shapes::rect(-100, -100, 200, 130));
  int exact = 0;
  for (const auto& e : r.elements())
    for (const auto& f : c.elements())
      if (e.op == Path::Op::cubic && f.op == Path::Op::cubic && e.pts[0] == f.pts[0] && e.pts[1] == f.pts[1] &&
          e.pts[2] == f.pts[2])
        ++exact;
  EXPECT_EQ(exact, 2) << geometry::Fonts::svgD(r);
}

TEST(PathContains, Rules) {
  Path s = shapes::star(100, 100, 90);
  EXPECT_TRUE(s.contains({100, 100}, Fill::winding));  // the inner pentagon
  EXPECT_FALSE(s.contains({100, 100}, Fill::evenOdd));
  EXPECT_TRUE(s.contains({100, 20}, Fill::evenOdd));  // a point of the star
  EXPECT_FALSE(s.contains({5, 5}, Fill::winding));
  Path c = shapes::circle(0, 0, 10);
  EXPECT_TRUE(c.contains({9.9, 0}));
  EXPECT_FALSE(c.contains({7.2, 7.2}));  // outside the arc, inside its box
  EXPECT_TRUE(c.contains({7, 7}));
  EXPECT_FALSE(Path{}.contains({0, 0}));
}

TEST(PathBasics, BoundsAndTransforms) {
  Path p;
  p.moveTo({0, 0});
  p.curveTo({0, 10}, {10, 10}, {10, 0});
  EXPECT_EQ(p.bounds(), (geometry::Rect::make(0, 0, 10, 10)));
  geometry::Rect t = p.tightBounds();
  EXPECT_NEAR(t.height(), 7.5, 1e-9);
  EXPECT_TRUE(Path{}.bounds().isNull);
  Path q = p.transformed({2, 0, 0, -1, 5, 5});
  EXPECT_EQ(q.bounds(), (geometry::Rect::make(5, -5, 20, 10)));
  // A line after a close starts a new subpath at the closed one's start.
  Path r;
  r.moveTo({1, 1});
  r.lineTo({5, 1});
  r.close();
  r.lineTo({7, 7});
  EXPECT_EQ(geometry::Fonts::svgD(r), "M1 1L5 1ZM1 1L7 7");
}

namespace {

// A closed path of random lines and curves in a 200 x 200 square; it may
// cross itself many times.
Path scribble(unsigned& seed, int pieces) {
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
        EXPECT_EQ(wrongPixels(c, r, {-5, -5, 210, 210}, 2), 0)
            << "case " << k << " op " << int(op) << " rule " << int(rule) << "\nA " << geometry::Fonts::svgD(a) << "\nB "
            << geometry::Fonts::svgD(b) << "\n= " << geometry::Fonts::svgD(r);
      }
    }
  }
}

TEST(PathBooleans, NonFiniteAndHugeCoordinatesDoNotBreakThem) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  Path bad;
  bad.moveTo({0, 0});
  bad.lineTo({nan, 5});
  bad.curveTo({inf, 0}, {-inf, 3}, {10, 10});
  bad.lineTo({0, 10});
  bad.close();
  Path sq = shapes::rect(0, 0, 10, 10);
  for (const Path& r :
       {bad.normalized(), bad.intersection(sq), sq.united(bad, Fill::evenOdd), bad.symmetricDifference(sq)}) {
    for (const auto& e : r.elements())
      for (int k = 0; k < Path::Element::count(e.op); ++k)
        EXPECT_TRUE(std::isfinite(e.pts[k].x) && std::isfinite(e.pts[k].y));
  }
  (void)bad.contains({5, 5});
  Path huge = shapes::rect(-1e300, -1e300, 2e300, 2e300);
  Path r = huge.intersection(sq);
  EXPECT_LE(r.segments(), 8u);
  // A giant drawing does not lose an ordinary one next to it.
  Path both = shapes::rect(0, 0, 1e12, 10).united(shapes::rect(5, 5, 10, 10));
  EXPECT_TRUE(both.contains({12, 12}));
}

TEST(PathBooleans, TanglesGiveNothingButBusyOutlinesStillClip) {
  // Thousands of page-wide edges crossing each other millions of times: a
  // hostile fill that would keep the sweep busy for minutes.
  unsigned seed = 3;
  auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24) * 600;
  };
  Path tangle;
  tangle.moveTo({rnd(), rnd()});
  for (int i = 0; i < 5000; ++i) tangle.lineTo({rnd(), rnd()});
  tangle.close();
  EXPECT_TRUE(tangle.normalized(Fill::evenOdd).empty());
  EXPECT_FALSE(geometry::Fonts::windFix(tangle).has_value());  // written as it is

  // A page of small glyph-like rings in one path is ordinary work.
  Path text;
  for (int row = 0; row < 60; ++row)
    for (int col = 0; col < 60; ++col) {
      double x = col * 6, y = row * 8;
      text.moveTo({x, y});
      text.curveTo({x + 4, y}, {x + 4, y + 6}, {x, y + 6});
      text.curveTo({x - 1, y + 6}, {x - 1, y}, {x, y});
      text.close();
    }
  Path cut = text.intersection(shapes::rect(-5, 0, 400, 400));
  int rings = 0;
  for (const auto& e : cut.elements()) rings += e.op == Path::Op::move;
  EXPECT_EQ(rings, 60 * 50);  // every row keeps its 60 rings; 50 rows fit in 400 of height
  EXPECT_TRUE(cut.contains({6 * 10 + 2, 8 * 10 + 3}));
}
