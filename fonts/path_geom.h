#pragma once
// Geometry helpers shared by the path code of this folder (not installed
// for other areas).
#include <algorithm>
#include <cmath>

#include "fonts/path.h"

namespace fonts {

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
inline Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
// > 0 when p lies to the left of a->b (y up), the sign of the triangle area.
inline double cross(Point a, Point b, Point p) {
  return (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
}

struct Cubic {
  Point p0, p1, p2, p3;

  static Cubic fromQuad(Point a, Point q, Point b) {
    return {a, a + (q - a) * (2.0 / 3.0), b + (q - b) * (2.0 / 3.0), b};
  }
  Point at(double t) const {
    double u = 1 - t;
    return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
  }
  Point tangent(double t) const {
    double u = 1 - t;
    return ((p1 - p0) * (u * u) + (p2 - p1) * (2 * u * t) + (p3 - p2) * (t * t)) * 3.0;
  }
  // The piece between t0 and t1 (t1 < t0 gives the piece reversed).
  Cubic piece(double t0, double t1) const {
    double k = (t1 - t0) / 3.0;
    Point a = at(t0), b = at(t1);
    return {a, a + tangent(t0) * k, b - tangent(t1) * k, b};
  }
  // Chords needed so that none strays more than tol from the curve.
  int chords(double tol, int cap) const {
    Point d1 = p0 - p1 * 2 + p2, d2 = p1 - p2 * 2 + p3;
    double m = 6 * std::max(std::hypot(d1.x, d1.y), std::hypot(d2.x, d2.y));
    if (!std::isfinite(m)) return 1;
    double n = std::ceil(std::sqrt(m / (8 * tol)));
    return static_cast<int>(std::clamp(n, 1.0, static_cast<double>(cap)));
  }
};

// Flattening tolerance for point tests: fine against the drawing's size.
inline double containsTolerance(const Path& p) {
  Rect b = p.bounds();
  double size = b.isNull ? 0 : std::max(b.w, b.h);
  return std::clamp(size * 1e-5, 1e-6, 0.005);
}

// Calls fn(a, b) for every straight edge of the path with curves flattened;
// every subpath is closed as a fill would close it.
template <class Fn>
void forEachEdge(const Path& path, double tol, Fn&& fn) {
  Point cur{}, start{};
  bool open = false;
  auto closeSub = [&] {
    if (open && !(cur == start)) fn(cur, start);
    open = false;
  };
  for (const Path::Element& e : path.elements()) {
    switch (e.op) {
      case Path::Op::move:
        closeSub();
        cur = start = e.pts[0];
        open = true;
        break;
      case Path::Op::line:
        fn(cur, e.pts[0]);
        cur = e.pts[0];
        break;
      case Path::Op::quad:
      case Path::Op::cubic: {
        Cubic c = e.op == Path::Op::quad ? Cubic::fromQuad(cur, e.pts[0], e.pts[1])
                                         : Cubic{cur, e.pts[0], e.pts[1], e.pts[2]};
        int n = c.chords(tol, 256);
        Point prev = c.p0;
        for (int i = 1; i <= n; ++i) {
          Point q = i == n ? c.p3 : c.at(double(i) / n);
          fn(prev, q);
          prev = q;
        }
        cur = c.p3;
        break;
      }
      case Path::Op::close:
        closeSub();
        cur = start;
        break;
    }
  }
  closeSub();
}

}  // namespace fonts
