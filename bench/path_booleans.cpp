// Path booleans: our engine (Clipper with curves rebuilt from back-references)
// against lib2geom's intersection graph, which works on the Bézier curves
// themselves. Each case reports, besides the time, how many pixels the
// result gets wrong against a cairo rendering of the operands combined pixel
// by pixel (`bad_px`, under the non-zero and even-odd readings of the
// result, whichever is worse) and how many segments it has.
#include <benchmark/benchmark.h>

#include <2geom/intersection-graph.h>
#include <2geom/path-sink.h>
#include <2geom/pathvector.h>
#include <2geom/bezier-curve.h>

#include <functional>
#include <string>

#include "geometry/path.h"
#include "geometry/svg_path.h"
#include "tests/fonts/raster.h"
#include "tests/fonts/shapes.h"

using geometry::Fill;
using geometry::Path;
using namespace testing_raster;

namespace {

enum class Op { normalize, unite, intersect, xorOp };

struct Case {
  const char* name;
  Path a, b;
  Op op;
  Fill rule;
};

std::vector<Case> table() {
  using namespace shapes;
  Path bigStar;  // many self-crossings, like a hatched logo
  for (int i = 0; i < 6; ++i) bigStar.addPath(star(100 + 30 * i, 100 + 10 * i, 90));
  return {
      {"star_nonzero", star(100, 100, 90), {}, Op::normalize, Fill::winding},
      {"star_evenodd", star(100, 100, 90), {}, Op::normalize, Fill::evenOdd},
      {"ring_evenodd", join(circle(100, 100, 90), circle(100, 100, 40)), {}, Op::normalize, Fill::evenOdd},
      {"ring_cut_by_bar", join(circle(100, 100, 90), circle(100, 100, 40)), rect(0, 80, 200, 40), Op::intersect,
       Fill::evenOdd},
      {"clipped_circle", circle(100, 100, 90), rect(0, 0, 200, 130), Op::intersect, Fill::winding},
      {"circle_clip_circle", circle(80, 100, 70), circle(130, 100, 60), Op::intersect, Fill::winding},
      {"circles_union", circle(80, 100, 70), circle(130, 100, 60), Op::unite, Fill::winding},
      {"self_crossing_nonzero", figureEight(), {}, Op::normalize, Fill::winding},
      {"self_crossing_cut", figureEight(), circle(100, 50, 45), Op::intersect, Fill::evenOdd},
      {"star_cut_nonzero", star(100, 100, 90), circle(100, 100, 60), Op::intersect, Fill::winding},
      {"near_coincident_edges", rect(0, 0, 100, 100), rect(100 - 1e-7, 1e-7, 100, 100), Op::unite, Fill::winding},
      {"near_coincident_circles", circle(100, 100, 90), circle(100 + 1e-7, 100, 90), Op::unite, Fill::winding},
      {"squares_xor", rect(0, 0, 120, 120), rect(60, 60, 120, 120), Op::xorOp, Fill::evenOdd},
      {"six_stars_union_nonzero", bigStar, rect(50, 50, 300, 100), Op::unite, Fill::winding},
  };
}

// ---- our engine -------------------------------------------------------------

Path ours(const Case& c) {
  switch (c.op) {
    case Op::normalize: return c.a.normalized(c.rule);
    case Op::unite: return c.a.united(c.b, c.rule);
    case Op::intersect: return c.a.intersection(c.b, c.rule);
    case Op::xorOp: return c.a.symmetricDifference(c.b, c.rule);
  }
  return {};
}

// ---- lib2geom ---------------------------------------------------------------

Geom::PathVector toGeom(const Path& p) {
  Geom::PathVector pv;
  Geom::PathBuilder b(pv);
  for (const auto& e : p.elements()) {
    auto g = [](geometry::Point q) { return Geom::Point(q.x, q.y); };
    switch (e.op) {
      case Path::Op::move: b.moveTo(g(e.pts[0])); break;
      case Path::Op::line: b.lineTo(g(e.pts[0])); break;
      case Path::Op::quad: b.quadTo(g(e.pts[0]), g(e.pts[1])); break;
      case Path::Op::cubic: b.curveTo(g(e.pts[0]), g(e.pts[1]), g(e.pts[2])); break;
      case Path::Op::close: b.closePath(); break;
    }
  }
  b.flush();
  for (auto& path : pv) path.close(true);  // fills close every subpath
  return pv;
}

Path fromGeom(const Geom::PathVector& pv) {
  Path out;
  for (const Geom::Path& path : pv) {
    out.moveTo({path.initialPoint()[0], path.initialPoint()[1]});
    for (const Geom::Curve& c : path) {
      auto f = [](Geom::Point q) { return geometry::Point{q[0], q[1]}; };
      if (auto* bz = dynamic_cast<const Geom::BezierCurve*>(&c)) {
        if (bz->order() == 1) out.lineTo(f(bz->finalPoint()));
        else if (bz->order() == 2) out.quadTo(f((*bz)[1]), f(bz->finalPoint()));
        else if (bz->order() == 3) out.curveTo(f((*bz)[1]), f((*bz)[2]), f(bz->finalPoint()));
        else out.lineTo(f(bz->finalPoint()));
      } else {
        out.lineTo(f(c.finalPoint()));
      }
    }
    out.close();
  }
  return out;
}

// lib2geom has no fill rule and no normalisation of a single path; for the
// latter the nearest it offers is clipping to a rectangle around the path.
Path geom(const Case& c) {
  try {
    Path other = c.b;
    if (c.op == Op::normalize) other.addRect(c.a.bounds().insetBy(-10, -10));
    Geom::PathIntersectionGraph g(toGeom(c.a), toGeom(other));
    if (!g.valid()) return {};
    switch (c.op) {
      case Op::normalize: return fromGeom(g.getIntersection());
      case Op::unite: return fromGeom(g.getUnion());
      case Op::intersect: return fromGeom(g.getIntersection());
      case Op::xorOp: return fromGeom(g.getXOR());
    }
  } catch (...) {
  }
  return {};
}

std::function<bool(bool, bool)> pixelOp(Op op) {
  switch (op) {
    case Op::normalize: return [](bool a, bool) { return a; };
    case Op::unite: return [](bool a, bool b) { return a || b; };
    case Op::intersect: return [](bool a, bool b) { return a && b; };
    case Op::xorOp: return [](bool a, bool b) { return a != b; };
  }
  return {};
}

long badPixels(const Case& c, const Path& r) {
  geometry::Rect box = c.a.bounds().united(c.b.bounds()).insetBy(-5, -5);
  const double scale = 3;
  Mask want = combine(raster(c.a, c.rule, box, scale), raster(c.b, c.rule, box, scale), pixelOp(c.op));
  return std::max(differ(want, raster(r, Fill::winding, box, scale)),
                  differ(want, raster(r, Fill::evenOdd, box, scale)));
}

void registerAll() {
  static std::vector<Case> cases = table();
  for (const Case& c : cases) {
    for (int engine = 0; engine < 2; ++engine) {
      std::string name = std::string(engine == 0 ? "Clipper_rebuilt/" : "Lib2geom/") + c.name;
      benchmark::RegisterBenchmark(name.c_str(), [&c, engine](benchmark::State& st) {
        auto runOnce = [&] { return engine == 0 ? ours(c) : geom(c); };
        Path r = runOnce();
        for (auto _ : st) benchmark::DoNotOptimize(runOnce());
        st.counters["segments"] = double(r.segments());
        st.counters["bad_px"] = double(badPixels(c, r));
      })->Unit(benchmark::kMicrosecond);
    }
  }
}

// The winding fix runs on every plain fill of more than four elements, so
// its usual answer ("nothing to fix") must be cheap.
void windFixes() {
  using namespace shapes;
  static std::vector<std::pair<std::string, Path>> fills = {
      {"circle", circle(50, 50, 40)},
      {"glyph_with_holes", join(join(rect(0, 0, 100, 160), rect(20, 20, 60, 50).transformed({1, 0, 0, -1, 0, 90})),
                                circle(50, 120, 20, true))},
      {"star_needs_fix", star(100, 100, 90)},
      {"ring_needs_fix", join(circle(100, 100, 90), circle(100, 100, 40))},
  };
  for (const auto& [name, p] : fills) {
    benchmark::RegisterBenchmark(("WindFix/" + name).c_str(), [&p = p](benchmark::State& st) {
      for (auto _ : st) benchmark::DoNotOptimize(geometry::Fonts::windFix(p));
      st.counters["fixed"] = geometry::Fonts::windFix(p).has_value();
    })->Unit(benchmark::kMicrosecond);
  }
}

// Point tests run once per gap between crossings when strokes are cut to a
// clip region.
void containment() {
  static Path ring = shapes::join(shapes::circle(100, 100, 90), shapes::circle(100, 100, 40, true));
  benchmark::RegisterBenchmark("Contains/ring_point", [](benchmark::State& st) {
    double x = 0;
    for (auto _ : st) {
      benchmark::DoNotOptimize(ring.contains({20 + x, 100}));
      x = x < 150 ? x + 0.37 : 0;
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  windFixes();
  containment();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
