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

#include "geometry/path.h"
#include "geometry/path_geom.h"

namespace geometry {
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

// ---- Curves no other edge comes near --------------------------------------
//
// The chords of a Bezier curve stay inside the convex hull of its control
// points. When that hull meets no other edge of either operand (neighbours
// only at their shared end, and only on the far side of a line through it),
// no cut can fall on the curve, so a few chords stand in for it as well as
// hundreds would; the curve comes back whole and exact in the result. A
// curve whose control polygon is not convex might loop on itself, so it is
// always flattened finely.

struct Seg {
  Point p[4];
  int n;                  // 2 for a line, 4 for a curve
  int ring;               // closed ring (subpath) it belongs to
  int at;                 // position in its ring
  int curve;              // curve ordinal, or -1
  double x0, y0, x1, y1;  // box of its points
};

Point finite(Point q) { return {std::isfinite(q.x) ? q.x : 0, std::isfinite(q.y) ? q.y : 0}; }

// Appends the rings of a path as the polygons will see them: each subpath
// closed by a line home when it does not end there, zero-length lines left out.
void collect(const Path& path, std::vector<Seg>& segs, std::vector<int>& ringSize, int& curveOrdinal) {
  Point cur{}, start{};
  int ring = -1;
  auto add = [&](Seg s) {
    if (ring < 0) return;
    s.ring = ring;
    s.at = ringSize[std::size_t(ring)]++;
    s.x0 = s.x1 = s.p[0].x;
    s.y0 = s.y1 = s.p[0].y;
    for (int i = 1; i < s.n; ++i) {
      s.x0 = std::min(s.x0, s.p[i].x), s.x1 = std::max(s.x1, s.p[i].x);
      s.y0 = std::min(s.y0, s.p[i].y), s.y1 = std::max(s.y1, s.p[i].y);
    }
    segs.push_back(s);
  };
  auto line = [&](Point a, Point b) {
    if (!(a == b)) add(Seg{{a, b, {}, {}}, 2, 0, 0, -1, 0, 0, 0, 0});
  };
  auto finish = [&] {
    if (ring >= 0) line(cur, start);
  };
  for (const Path::Element& raw : path.elements()) {
    Path::Element e = raw;
    for (Point& q : e.pts) q = finite(q);
    switch (e.op) {
      case Path::Op::move:
        finish();
        ring = int(ringSize.size());
        ringSize.push_back(0);
        cur = start = e.pts[0];
        break;
      case Path::Op::line:
        line(cur, e.pts[0]);
        cur = e.pts[0];
        break;
      case Path::Op::quad:
      case Path::Op::cubic: {
        Cubic c = e.op == Path::Op::quad ? Cubic::fromQuad(cur, e.pts[0], e.pts[1])
                                         : Cubic{cur, e.pts[0], e.pts[1], e.pts[2]};
        add(Seg{{c.p0, c.p1, c.p2, c.p3}, 4, 0, 0, curveOrdinal++, 0, 0, 0, 0});
        cur = c.p3;
        break;
      }
      case Path::Op::close: break;
    }
  }
  finish();
}

// Convex hull of up to four points, counter-clockwise (y up), no repeats.
int hull(const Point* in, int n, Point* out) {
  Point pts[4];
  std::copy(in, in + n, pts);
  std::sort(pts, pts + n, [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  int k = 0;
  Point h[8];
  for (int i = 0; i < n; ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  for (int i = n - 2, t = k + 1; i >= 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  k = std::max(1, k - 1);
  std::copy(h, h + k, out);
  return k;
}

// Whether two closed convex polygons share a point (separating axes).
bool touch(const Point* a, int na, const Point* b, int nb) {
  auto separates = [&](Point axis) {
    double a0 = 1e300, a1 = -1e300, b0 = 1e300, b1 = -1e300;
    for (int i = 0; i < na; ++i) {
      double d = a[i].x * axis.x + a[i].y * axis.y;
      a0 = std::min(a0, d), a1 = std::max(a1, d);
    }
    for (int i = 0; i < nb; ++i) {
      double d = b[i].x * axis.x + b[i].y * axis.y;
      b0 = std::min(b0, d), b1 = std::max(b1, d);
    }
    return a1 < b0 || b1 < a0;
  };
  for (const auto& [poly, n] : {std::pair{a, na}, std::pair{b, nb}}) {
    for (int i = 0; i < n; ++i) {
      Point e = poly[(i + 1) % n] - poly[i];
      if (e.x == 0 && e.y == 0) continue;
      if (separates(Point{-e.y, e.x})) return false;
      if (n == 2 && separates(e)) return false;  // a segment's own direction
    }
  }
  return true;
}

// Whether two pieces that share the point p lie on either side of some line
// through p, meeting at p alone. `da` and `db` are directions from p to each
// piece's other points.
bool apart(const std::vector<Point>& da, const std::vector<Point>& db) {
  if (da.empty() || db.empty()) return false;
  auto side = [](Point u, const std::vector<Point>& ds, double sign, bool strict) {
    for (Point d : ds) {
      double c = sign * (u.x * d.y - u.y * d.x);
      if (strict ? c <= 0 : c < 0) return false;
    }
    return true;
  };
  for (const auto* cand : {&da, &db})
    for (Point u : *cand)
      for (double sign : {1.0, -1.0})
        if ((side(u, da, sign, false) && side(u, db, -sign, true)) ||
            (side(u, db, sign, false) && side(u, da, -sign, true)))
          return true;
  return false;
}

// For every curve of both operands (in order), whether no other edge comes
// near it.
std::vector<char> untouched(const Path& a, const Path* b) {
  std::vector<Seg> segs;
  std::vector<int> ringSize;
  int curves = 0;
  collect(a, segs, ringSize, curves);
  if (b) collect(*b, segs, ringSize, curves);
  std::vector<char> free(std::size_t(curves), 1);
  if (curves == 0) return free;

  std::vector<Point> hulls(segs.size() * 4);
  std::vector<int> hullN(segs.size());
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Seg& s = segs[i];
    hullN[i] = hull(s.p, s.n, &hulls[i * 4]);
    if (s.curve < 0) continue;
    // Loops need a convex control polygon to be ruled out.
    double c0 = cross(s.p[0], s.p[1], s.p[2]), c1 = cross(s.p[1], s.p[2], s.p[3]);
    double c2 = cross(s.p[2], s.p[3], s.p[0]), c3 = cross(s.p[3], s.p[0], s.p[1]);
    bool convex = (c0 > 0 && c1 > 0 && c2 > 0 && c3 > 0) || (c0 < 0 && c1 < 0 && c2 < 0 && c3 < 0);
    if (!convex || ringSize[std::size_t(s.ring)] < 3) free[std::size_t(s.curve)] = 0;
  }
  auto dirs = [](const Seg& s, Point p) {
    std::vector<Point> out;
    for (int i = 0; i < s.n; ++i) {
      Point d = s.p[i] - p;
      if (d.x != 0 || d.y != 0) out.push_back(d);
    }
    return out;
  };
  // Judges one pair; false when they may meet beyond a shared end.
  auto clear = [&](std::size_t i, std::size_t j) {
    const Seg &s = segs[i], &t = segs[j];
    if (s.ring == t.ring) {
      int m = ringSize[std::size_t(s.ring)];
      bool next = (s.at + 1) % m == t.at, prev = (t.at + 1) % m == s.at;
      if (next && prev) return false;
      if (next) return apart(dirs(s, s.p[s.n - 1]), dirs(t, s.p[s.n - 1]));
      if (prev) return apart(dirs(s, s.p[0]), dirs(t, s.p[0]));
    }
    return !touch(&hulls[i * 4], hullN[i], &hulls[j * 4], hullN[j]);
  };
  std::vector<std::size_t> order(segs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return segs[x].x0 < segs[y].x0; });
  for (std::size_t oi = 0; oi < order.size(); ++oi) {
    std::size_t i = order[oi];
    for (std::size_t oj = oi + 1; oj < order.size() && segs[order[oj]].x0 <= segs[i].x1; ++oj) {
      std::size_t j = order[oj];
      const Seg &s = segs[i], &t = segs[j];
      bool si = s.curve >= 0 && free[std::size_t(s.curve)], tj = t.curve >= 0 && free[std::size_t(t.curve)];
      if (!si && !tj) continue;
      if (t.y0 > s.y1 || s.y0 > t.y1) continue;
      if (!clear(i, j)) {
        if (s.curve >= 0) free[std::size_t(s.curve)] = 0;
        if (t.curve >= 0) free[std::size_t(t.curve)] = 0;
      }
    }
  }
  return free;
}

class Engine {
 public:
  // `minTol` coarsens the flattening where only a yes/no answer is wanted.
  Engine(const Path& a, const Path* b, double minTol = 0) {
    Rect box = finiteBounds(a);
    if (b) box = box.united(finiteBounds(*b));
    double maxAbs = 1;
    if (!box.isNull && std::isfinite(box.width()) && std::isfinite(box.height()))
      maxAbs =
          std::max({1e-9, std::fabs(box.minX()), std::fabs(box.maxX()), std::fabs(box.minY()), std::fabs(box.maxY())});
    // A power of two keeps scaling exact. Up to 2^30 Clipper computes in
    // 64 bits; drawings too large for that at 2^-14 precision go to its
    // slower 128-bit range, where 2^61 is safe.
    int e = 0;
    std::frexp(maxAbs, &e);
    scale_ = std::ldexp(1.0, std::clamp(30 - e >= 14 ? 30 - e : 61 - e, -60, 60));
    double size = box.isNull ? 1 : std::max(box.width(), box.height());
    if (!std::isfinite(size) || size <= 0) size = 1;
    // Fine enough that cut points land well inside the 0.01 of the written
    // numbers, coarse enough to keep the polygons small.
    tol_ = std::max(std::clamp(size * 5e-5, 4 / scale_, 0.01), minTol);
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
    free_ = untouched(a, b);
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
          // A curve nothing comes near needs only a few chords.
          bool alone = ordinal_ < free_.size() && free_[ordinal_];
          ++ordinal_;
          int n = alone ? std::clamp(c.chords(std::max(tol_, 0.02 * std::max(std::fabs(c.p3.x - c.p0.x),
                                                                             std::fabs(c.p3.y - c.p0.y))),
                                              512),
                                     3, 16)
                        : c.chords(tol_, 512);
          curves_.push_back(Curve{c, n});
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
      return run.curve >= 0 && s.curve == run.curve && s.from == run.to && ((run.to > run.from) == (s.to > s.from));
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
  std::vector<char> free_;  // per curve ordinal: nothing comes near it
  std::size_t ordinal_ = 0;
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

// `twice` clips a's polygons against themselves, read with `rule` as the
// subject and `clipRule` as the clip: one flattening serves both readings.
Path run(const Path& a, const Path* b, CL::ClipType op, Fill rule, Fill clipRule, bool twice = false) {
  if (a.empty() && (!b || b->empty())) return {};
  // Flattened to the written precision, the rule check still sees any
  // region big enough to matter.
  Engine eng(a, b, twice ? 0.01 : 0);
  CL::Paths pa = eng.polygons(a), pb;
  if (b) pb = eng.polygons(*b);
  else if (twice) pb = pa;
  // Bounded time comes first: such a tangle gives nothing.
  if (tooTangled(pa, pb)) return {};
  CL::Clipper clip;
  clip.PreserveCollinear(false);
  try {
    clip.AddPaths(pa, CL::ptSubject, true);
    if (!pb.empty()) clip.AddPaths(pb, CL::ptClip, true);
    CL::Paths res;
    if (!clip.Execute(op, res, fillType(rule), fillType(clipRule))) return {};
    return eng.rebuild(res);
  } catch (const CL::clipperException&) {
    return {};  // coordinates out of range: nothing sensible to draw
  }
}

}  // namespace

Path Path::normalized(Fill rule) const { return run(*this, nullptr, CL::ctUnion, rule, rule); }
Path Path::united(const Path& o, Fill rule) const { return run(*this, &o, CL::ctUnion, rule, rule); }
Path Path::intersection(const Path& o, Fill rule) const {
  if (empty() || o.empty() || !finiteBounds(*this).intersects(finiteBounds(o))) return {};
  return run(*this, &o, CL::ctIntersection, rule, rule);
}
Path Path::symmetricDifference(const Path& o, Fill rule) const { return run(*this, &o, CL::ctXor, rule, rule); }
Path Path::subtracting(const Path& o, Fill rule) const {
  if (empty()) return {};
  return run(*this, &o, CL::ctDifference, rule, rule);
}
// The even-odd reading lies inside the non-zero one; their exclusive or is
// what non-zero adds. Both come from the same polygons, so where the rules
// agree the edges cancel exactly.
Path Path::ruleDifference() const { return run(*this, nullptr, CL::ctXor, Fill::evenOdd, Fill::winding, true); }

}  // namespace geometry
