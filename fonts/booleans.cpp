// Path booleans on Clipper. Curves are flattened into fine polygons whose
// every vertex remembers where on which source curve it lies; after
// clipping, runs of output edges that follow one source curve are put back
// together as a single exact piece of that curve, so a clipped circle stays
// a handful of cubics instead of hundreds of lines.
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fonts/path.h"
#include "fonts/path_geom.h"

namespace fonts {
namespace {

namespace CL = ClipperLib;

struct Ref {
  int curve;   // index into the curve table, or -1 for a corner
  double pos;  // chord position along the curve, 0..chords
};

struct Curve {
  Cubic c;
  int n;  // chords
  Point sample(int i) const { return i <= 0 ? c.p0 : i >= n ? c.p3 : c.at(double(i) / n); }
};

// A few places per vertex, kept inline: a vertex is rarely shared by more
// than two curves.
template <class T, int N>
struct Few {
  T v[N];
  int n = 0;
  void add(const T& t) {
    if (n < N) v[n++] = t;
  }
  const T* begin() const { return v; }
  const T* end() const { return v + n; }
  bool empty() const { return n == 0; }
};
using Refs = Few<Ref, 4>;

struct Vertex {
  Point exact;  // the unrounded point of the first source that put it there
  Refs refs;
};

// Vertex places by integer point: open addressing, no per-entry allocation.
class RefTable {
 public:
  void reserve(std::size_t n) {
    std::size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    slots_.assign(cap, -1);
    keys_.clear();
    vals_.clear();
    keys_.reserve(n);
    vals_.reserve(n);
  }
  Vertex& at(const CL::IntPoint& p, Point exact) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    std::size_t i = slot(p);
    if (slots_[i] < 0) {
      slots_[i] = int(keys_.size());
      keys_.push_back(p);
      vals_.push_back(Vertex{exact, {}});
    }
    return vals_[std::size_t(slots_[i])];
  }
  const Vertex* find(const CL::IntPoint& p) const {
    if (slots_.empty()) return nullptr;
    std::size_t i = slot(p);
    return slots_[i] < 0 ? nullptr : &vals_[std::size_t(slots_[i])];
  }

 private:
  std::size_t slot(const CL::IntPoint& p) const {
    std::uint64_t h = std::uint64_t(p.X) * 0x9E3779B97F4A7C15ULL ^ (std::uint64_t(p.Y) + 0x632BE59BD9B4E019ULL);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    std::size_t mask = slots_.size() - 1, i = std::size_t(h) & mask;
    while (slots_[i] >= 0 && !(keys_[std::size_t(slots_[i])] == p)) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<int> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), -1);
    for (std::size_t k = 0; k < keys_.size(); ++k) slots_[slot(keys_[k])] = int(k);
  }
  std::vector<int> slots_;
  std::vector<CL::IntPoint> keys_;
  std::vector<Vertex> vals_;
};

// Bounds of the finite points (the others read as 0).
Rect finiteBounds(const Path& p) {
  Rect r = Rect::null();
  for (const Path::Element& e : p.elements())
    for (int i = 0; i < Path::Element::count(e.op); ++i) {
      Point q = e.pts[i];
      r = r.united(Point{std::isfinite(q.x) ? q.x : 0, std::isfinite(q.y) ? q.y : 0});
    }
  return r;
}

class Engine {
 public:
  Engine(const Path& a, const Path* b) {
    Rect box = finiteBounds(a);
    if (b) box = box.united(finiteBounds(*b));
    double maxAbs = 1;
    if (!box.isNull && std::isfinite(box.w) && std::isfinite(box.h))
      maxAbs = std::max({1e-9, std::fabs(box.minX()), std::fabs(box.maxX()), std::fabs(box.minY()),
                         std::fabs(box.maxY())});
    // A power of two keeps scaling exact. Up to 2^30 Clipper computes in
    // 64 bits; drawings too large for that at 2^-14 precision go to its
    // slower 128-bit range, where 2^61 is safe.
    int e = 0;
    std::frexp(maxAbs, &e);
    scale_ = std::ldexp(1.0, std::clamp(30 - e >= 14 ? 30 - e : 61 - e, -60, 60));
    double size = box.isNull ? 1 : std::max(box.w, box.h);
    if (!std::isfinite(size) || size <= 0) size = 1;
    // Fine enough that cut points land well inside the 0.01 of the written
    // numbers, coarse enough to keep the polygons small.
    tol_ = std::clamp(size * 5e-5, 4 / scale_, 0.01);
    // Hostile input (say a hundred thousand page-sized curves) must not
    // flatten into gigabytes: past a budget the curves are flattened more
    // coarsely (chords grow as 1/sqrt(tol)).
    constexpr double budget = 1 << 18;
    std::size_t est = vertices(a) + (b ? vertices(*b) : 0);
    if (double(est) > budget) {
      double f = double(est) / budget;
      tol_ *= f * f;
      est = vertices(a) + (b ? vertices(*b) : 0);
    }
    refs_.reserve(est);
  }

  // How many polygon vertices a path will give.
  std::size_t vertices(const Path& path) const {
    std::size_t n = 0;
    Point cur{};
    for (const Path::Element& e : path.elements()) {
      if (e.op == Path::Op::quad) n += std::size_t(Cubic::fromQuad(cur, e.pts[0], e.pts[1]).chords(tol_, 512));
      else if (e.op == Path::Op::cubic) n += std::size_t(Cubic{cur, e.pts[0], e.pts[1], e.pts[2]}.chords(tol_, 512));
      else ++n;
      if (e.op != Path::Op::close) cur = e.end();
    }
    return n;
  }

  CL::Paths polygons(const Path& path) {
    CL::Paths out;
    CL::Path ring;
    Point cur{};
    auto flush = [&] {
      if (ring.size() >= 3) out.push_back(std::move(ring));
      ring.clear();
    };
    for (const Path::Element& raw : path.elements()) {
      // Coordinates that are no finite numbers read as 0, so that nothing
      // downstream ever sees one.
      Path::Element e = raw;
      for (Point& q : e.pts) {
        if (!std::isfinite(q.x)) q.x = 0;
        if (!std::isfinite(q.y)) q.y = 0;
      }
      switch (e.op) {
        case Path::Op::move:
          flush();
          cur = e.pts[0];
          vertex(ring, cur, -1, 0);
          break;
        case Path::Op::line:
          cur = e.pts[0];
          vertex(ring, cur, -1, 0);
          break;
        case Path::Op::quad:
        case Path::Op::cubic: {
          Cubic c = e.op == Path::Op::quad ? Cubic::fromQuad(cur, e.pts[0], e.pts[1])
                                           : Cubic{cur, e.pts[0], e.pts[1], e.pts[2]};
          int k = int(curves_.size());
          curves_.push_back(Curve{c, c.chords(tol_, 512)});
          const Curve& cv = curves_.back();
          note(toInt(c.p0), c.p0, Ref{k, 0});
          for (int i = 1; i <= cv.n; ++i) vertex(ring, cv.sample(i), k, i);
          cur = c.p3;
          break;
        }
        case Path::Op::close: break;
      }
    }
    flush();
    return out;
  }

  Path rebuild(const CL::Paths& rings) {
    Path out;
    for (const CL::Path& r : rings) ringToPath(r, out);
    return out;
  }

 private:
  CL::IntPoint toInt(Point p) const {
    auto q = [&](double v) -> CL::cInt {
      double s = v * scale_;
      if (!std::isfinite(s)) return 0;
      s = std::clamp(s, -4e18, 4e18);
      return CL::cInt(s < 0 ? s - 0.5 : s + 0.5);
    };
    return CL::IntPoint(q(p.x), q(p.y));
  }
  Point toPoint(const CL::IntPoint& p) const { return {double(p.X) / scale_, double(p.Y) / scale_}; }

  void note(const CL::IntPoint& ip, Point exact, Ref r) {
    Refs& v = refs_.at(ip, exact).refs;
    for (const Ref& o : v)
      if (o.curve == r.curve && o.pos == r.pos) return;
    v.add(r);
  }

  void vertex(CL::Path& ring, Point p, int curve, int pos) {
    CL::IntPoint ip = toInt(p);
    note(ip, p, Ref{curve, double(pos)});
    if (ring.empty() || !(ring.back() == ip)) ring.push_back(ip);
  }

  // Where an intersection vertex x lies on a curve, judged from a neighbour
  // that is known to lie on that curve.
  bool infer(const Ref& nb, Point x, Ref& out) const {
    if (nb.curve < 0) return false;
    const Curve& cv = curves_[nb.curve];
    double slack = 2 / scale_ + 1e-12;
    int base = int(std::floor(nb.pos));
    for (int i = base - 1; i <= base + 1; ++i) {
      if (i < 0 || i >= cv.n) continue;
      Point a = cv.sample(i), b = cv.sample(i + 1), d = b - a;
      double len2 = d.x * d.x + d.y * d.y;
      double f = len2 > 0 ? std::clamp(((x.x - a.x) * d.x + (x.y - a.y) * d.y) / len2, 0.0, 1.0) : 0;
      Point q = lerp(a, b, f);
      if (std::hypot(q.x - x.x, q.y - x.y) <= slack && std::fabs(i + f - nb.pos) <= 1 + 1e-9) {
        out = Ref{nb.curve, i + f};
        return true;
      }
    }
    return false;
  }

  struct Step {  // one output edge that follows a curve
    int curve = -1;
    double from = 0, to = 0;
  };

  void ringToPath(const CL::Path& r, Path& out) {
    const std::size_t m = r.size();
    if (m < 3) return;
    at_.assign(m, Refs{});
    pt_.resize(m);
    auto& at = at_;
    auto& pt = pt_;
    for (std::size_t i = 0; i < m; ++i) {
      const Vertex* f = refs_.find(r[i]);
      if (f) {
        at[i] = f->refs;
        pt[i] = f->exact;
      } else {
        pt[i] = toPoint(r[i]);
      }
    }
    // Intersection vertices learn their curve places from their neighbours;
    // two passes reach runs of new vertices along one chord.
    known_.assign(m, 0);
    auto& known = known_;
    for (std::size_t i = 0; i < m; ++i) known[i] = !at[i].empty();
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < m; ++i) {
        if (known[i]) continue;
        for (std::size_t nbi : {(i + m - 1) % m, (i + 1) % m}) {
          for (const Ref& nb : at[nbi]) {
            Ref g;
            if (!infer(nb, pt[i], g)) continue;
            bool dup = false;
            for (const Ref& o : at[i]) dup = dup || (o.curve == g.curve && std::fabs(o.pos - g.pos) < 1e-12);
            if (!dup) at[i].add(g);
          }
        }
      }
    }
    // Each edge i (from vertex i to i+1): the curve it follows, if any.
    cands_.assign(m, Few<Step, 4>{});
    auto& cands = cands_;
    for (std::size_t i = 0; i < m; ++i) {
      std::size_t j = (i + 1) % m;
      for (const Ref& a : at[i]) {
        if (a.curve < 0) continue;
        for (const Ref& b : at[j])
          if (b.curve == a.curve && a.pos != b.pos && std::fabs(a.pos - b.pos) <= 1 + 1e-9)
            cands[i].add(Step{a.curve, a.pos, b.pos});
      }
    }
    auto extends = [&](const Step& run, const Step& s) {
      return run.curve >= 0 && s.curve == run.curve && s.from == run.to &&
             ((run.to > run.from) == (s.to > s.from));
    };
    auto continues = [&](std::size_t prev, std::size_t i) {
      for (const Step& p : cands[prev])
        for (const Step& s : cands[i])
          if (extends(p, s)) return true;
      return false;
    };
    // Start the walk where no run carries over from the edge before.
    std::size_t first = 0;
    for (std::size_t i = 0; i < m; ++i)
      if (!continues((i + m - 1) % m, i)) {
        first = i;
        break;
      }

    // The ring's pieces, written to `out` at the end; starts[k] is where
    // piece k begins.
    auto& segs = segs_;
    auto& starts = starts_;
    segs.clear();
    starts.clear();
    Point here = pt[first];
    const double eps = 4 / scale_;
    // Whether v lies on the segment a-b, up to the rounding of cut points.
    auto between = [eps](Point a, Point v, Point b) {
      Point d = b - a;
      double len = std::hypot(d.x, d.y);
      if (len == 0) return false;
      double off = std::fabs(cross(a, b, v)) / len;
      double along = ((v.x - a.x) * d.x + (v.y - a.y) * d.y) / (len * len);
      return off <= eps && along > 0 && along < 1;
    };
    auto line = [&](Point p) {
      // A cut point in the middle of a straight edge does not split it.
      if (!segs.empty() && segs.back().op == Path::Op::line && between(starts.back(), here, p)) {
        segs.back().pts[0] = p;
      } else {
        Path::Element e;
        e.op = Path::Op::line;
        e.pts[0] = p;
        segs.push_back(e);
        starts.push_back(here);
      }
      here = p;
    };
    Step run;
    std::size_t runEnd = first;
    auto flush = [&] {
      if (run.curve < 0) return;
      const Curve& cv = curves_[run.curve];
      Cubic c = cv.c.piece(run.from / cv.n, run.to / cv.n);
      Point e = pt[runEnd];
      Path::Element el;
      el.op = Path::Op::cubic;
      el.pts[0] = c.p1 + (here - c.p0);
      el.pts[1] = c.p2 + (e - c.p3);
      el.pts[2] = e;
      segs.push_back(el);
      starts.push_back(here);
      here = e;
      run = Step{};
    };
    for (std::size_t k = 0; k < m; ++k) {
      std::size_t i = (first + k) % m, j = (i + 1) % m;
      const Step* pick = nullptr;
      for (const Step& s : cands[i])
        if (extends(run, s)) {
          pick = &s;
          break;
        }
      if (pick) {
        run.to = pick->to;
        runEnd = j;
        continue;
      }
      flush();
      if (!cands[i].empty()) {
        run = cands[i].v[0];
        runEnd = j;
      } else {
        line(pt[j]);
      }
    }
    flush();
    Point start = pt[first];
    // The start itself may sit in the middle of a straight edge.
    if (segs.size() >= 3 && segs.front().op == Path::Op::line && segs.back().op == Path::Op::line &&
        between(starts.back(), start, segs.front().pts[0])) {
      start = starts.back();
      segs.pop_back();
    }
    // The close draws the last straight edge home.
    if (!segs.empty() && segs.back().op == Path::Op::line && segs.back().pts[0] == start) segs.pop_back();
    if (segs.empty()) return;
    out.moveTo(start);
    for (const Path::Element& e : segs) {
      if (e.op == Path::Op::line) out.lineTo(e.pts[0]);
      else out.curveTo(e.pts[0], e.pts[1], e.pts[2]);
    }
    out.close();
  }

  double scale_ = 1, tol_ = 0.005;
  // Scratch space of ringToPath, reused from ring to ring.
  std::vector<Refs> at_;
  std::vector<Point> pt_;
  std::vector<char> known_;
  std::vector<Few<Step, 4>> cands_;
  std::vector<Path::Element> segs_;
  std::vector<Point> starts_;
  std::vector<Curve> curves_;
  RefTable refs_;
};

CL::PolyFillType fillType(Fill rule) { return rule == Fill::evenOdd ? CL::pftEvenOdd : CL::pftNonZero; }

// Whether the polygons may cross each other so often that clipping them
// would take more than about a second (the sweep costs about 2.5 us per
// crossing). Edges are dropped into a grid; pairs sharing a cell bound the
// crossings from above (about twice the count for long random edges). Real
// outlines, even whole pages of glyphs in one path, share cells sparingly;
// a hostile file of thousands of page-wide edges does not.
bool tooTangled(const CL::Paths& a, const CL::Paths& b) {
  constexpr double limit = 1e6;
  std::size_t edges = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const CL::Paths* ps : {&a, &b})
    for (const CL::Path& p : *ps) {
      edges += p.size();
      for (const CL::IntPoint& q : p) {
        double x = double(q.X), y = double(q.Y);
        if (!any) x0 = x1 = x, y0 = y1 = y, any = true;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  if (double(edges) * double(edges) / 2 <= limit) return false;  // too few to matter
  const int g = int(std::clamp(std::sqrt(double(edges)), 1.0, 512.0));
  const double cw = std::max((x1 - x0) / g, 1.0), ch = std::max((y1 - y0) / g, 1.0);
  std::vector<std::uint32_t> cells(std::size_t(g) * g, 0);
  double pairs = 0;
  auto cell = [&](double x, double y) {
    int cx = std::clamp(int((x - x0) / cw), 0, g - 1), cy = std::clamp(int((y - y0) / ch), 0, g - 1);
    return std::size_t(cy) * g + cx;
  };
  for (const CL::Paths* ps : {&a, &b})
    for (const CL::Path& p : *ps)
      for (std::size_t i = 0; i < p.size(); ++i) {
        const CL::IntPoint &u = p[i], &v = p[(i + 1) % p.size()];
        double dx = double(v.X - u.X), dy = double(v.Y - u.Y);
        int steps = int(std::ceil(2 * std::max(std::fabs(dx) / cw, std::fabs(dy) / ch))) + 1;
        std::size_t last = SIZE_MAX;
        for (int k = 0; k <= steps; ++k) {
          double t = double(k) / steps;
          std::size_t c = cell(double(u.X) + dx * t, double(u.Y) + dy * t);
          if (c == last) continue;
          last = c;
          pairs += cells[c]++;  // this edge pairs with those already there
          if (pairs > limit) return true;
        }
      }
  return false;
}

Path run(const Path& a, const Path* b, CL::ClipType op, Fill rule) {
  if (a.empty() && (!b || b->empty())) return {};
  Engine eng(a, b);
  CL::Paths pa = eng.polygons(a), pb;
  if (b) pb = eng.polygons(*b);
  // Bounded time comes first: such a tangle gives nothing.
  if (tooTangled(pa, pb)) return {};
  CL::Clipper clip;
  clip.PreserveCollinear(false);
  try {
    clip.AddPaths(pa, CL::ptSubject, true);
    if (!pb.empty()) clip.AddPaths(pb, CL::ptClip, true);
    CL::Paths res;
    if (!clip.Execute(op, res, fillType(rule), fillType(rule))) return {};
    return eng.rebuild(res);
  } catch (const CL::clipperException&) {
    return {};  // coordinates out of range: nothing sensible to draw
  }
}

}  // namespace

Path Path::normalized(Fill rule) const { return run(*this, nullptr, CL::ctUnion, rule); }
Path Path::united(const Path& o, Fill rule) const { return run(*this, &o, CL::ctUnion, rule); }
Path Path::intersection(const Path& o, Fill rule) const {
  if (empty() || o.empty() || !finiteBounds(*this).intersects(finiteBounds(o))) return {};
  return run(*this, &o, CL::ctIntersection, rule);
}
Path Path::symmetricDifference(const Path& o, Fill rule) const { return run(*this, &o, CL::ctXor, rule); }
Path Path::subtracting(const Path& o, Fill rule) const {
  if (empty()) return {};
  return run(*this, &o, CL::ctDifference, rule);
}

}  // namespace fonts
