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
  int curve;    // index into the curve table, or -1 for a corner
  double pos;   // chord position along the curve, 0..chords
  Point exact;  // the unrounded point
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
  Refs& at(const CL::IntPoint& p) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    std::size_t i = slot(p);
    if (slots_[i] < 0) {
      slots_[i] = int(keys_.size());
      keys_.push_back(p);
      vals_.emplace_back();
    }
    return vals_[std::size_t(slots_[i])];
  }
  const Refs* find(const CL::IntPoint& p) const {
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
  std::vector<Refs> vals_;
};

class Engine {
 public:
  Engine(const Path& a, const Path* b) {
    Rect box = a.bounds();
    if (b) box = box.united(b->bounds());
    double maxAbs = 1;
    if (!box.isNull && std::isfinite(box.w) && std::isfinite(box.h))
      maxAbs = std::max({1e-9, std::fabs(box.minX()), std::fabs(box.maxX()), std::fabs(box.minY()),
                         std::fabs(box.maxY())});
    // A power of two keeps scaling exact; 2^30 stays in Clipper's fast range.
    int e = 0;
    std::frexp(maxAbs, &e);
    scale_ = std::ldexp(1.0, std::clamp(30 - e, -60, 60));
    double size = box.isNull ? 1 : std::max(box.w, box.h);
    // Fine enough that cut points land well inside the 0.01 of the written
    // numbers, coarse enough to keep the polygons small.
    tol_ = std::clamp(size * 5e-5, 4 / scale_, 0.01);
    refs_.reserve(vertices(a) + (b ? vertices(*b) : 0));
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
    for (const Path::Element& e : path.elements()) {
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
          note(toInt(c.p0), Ref{k, 0, c.p0});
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

  void note(const CL::IntPoint& ip, Ref r) {
    Refs& v = refs_.at(ip);
    for (const Ref& o : v)
      if (o.curve == r.curve && o.pos == r.pos) return;
    v.add(r);
  }

  void vertex(CL::Path& ring, Point p, int curve, int pos) {
    CL::IntPoint ip = toInt(p);
    note(ip, Ref{curve, double(pos), p});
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
        out = Ref{nb.curve, i + f, x};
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
      const Refs* f = refs_.find(r[i]);
      if (f && !f->empty()) {
        at[i] = *f;
        pt[i] = f->v[0].exact;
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

    out.moveTo(pt[first]);
    Step run;
    std::size_t runEnd = first;
    auto flush = [&] {
      if (run.curve < 0) return;
      const Curve& cv = curves_[run.curve];
      Cubic c = cv.c.piece(run.from / cv.n, run.to / cv.n);
      Point s = out.currentPoint(), e = pt[runEnd];
      out.curveTo(c.p1 + (s - c.p0), c.p2 + (e - c.p3), e);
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
        out.lineTo(pt[j]);
      }
    }
    flush();
    out.close();
  }

  double scale_ = 1, tol_ = 0.005;
  // Scratch space of ringToPath, reused from ring to ring.
  std::vector<Refs> at_;
  std::vector<Point> pt_;
  std::vector<char> known_;
  std::vector<Few<Step, 4>> cands_;
  std::vector<Curve> curves_;
  RefTable refs_;
};

CL::PolyFillType fillType(Fill rule) { return rule == Fill::evenOdd ? CL::pftEvenOdd : CL::pftNonZero; }

Path run(const Path& a, const Path* b, CL::ClipType op, Fill rule) {
  if (a.empty() && (!b || b->empty())) return {};
  Engine eng(a, b);
  CL::Paths pa = eng.polygons(a), pb;
  if (b) pb = eng.polygons(*b);
  CL::Clipper clip;
  clip.PreserveCollinear(true);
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
  if (empty() || o.empty()) return {};
  return run(*this, &o, CL::ctIntersection, rule);
}
Path Path::symmetricDifference(const Path& o, Fill rule) const { return run(*this, &o, CL::ctXor, rule); }
Path Path::subtracting(const Path& o, Fill rule) const {
  if (empty()) return {};
  return run(*this, &o, CL::ctDifference, rule);
}

}  // namespace fonts
