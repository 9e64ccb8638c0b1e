#pragma once
// Geometry helpers shared by the path code of this folder (not installed
// for other areas).
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/path.h"

namespace geometry {

inline Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
// > 0 when p lies to the left of a->b (y up), the sign of the triangle area.
inline double cross(Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y); }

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
    if (!(n >= 1)) return 1;  // also NaN
    return static_cast<int>(std::min(n, static_cast<double>(cap)));
  }
};

// Flattening tolerance for point tests: fine against the drawing's size.
inline double containsTolerance(const Path& p) {
  Rect b = p.bounds();
  double size = b.isNull ? 0 : std::max(b.width(), b.height());
  return std::clamp(size * 1e-5, 1e-6, 0.005);
}

}  // namespace geometry

namespace geometry {

// The path as closed polygons, curves flattened within tol.
inline std::vector<std::vector<Point>> contours(const Path& path, double tol) {
  std::vector<std::vector<Point>> out;
  Point cur{};
  auto vertex = [&](Point p) {
    if (out.empty()) out.emplace_back();
    if (out.back().empty() || !(out.back().back() == p)) out.back().push_back(p);
  };
  for (const Path::Element& e : path.elements()) {
    switch (e.op) {
      case Path::Op::move:
        out.emplace_back();
        cur = e.pts[0];
        vertex(cur);
        break;
      case Path::Op::line:
        cur = e.pts[0];
        vertex(cur);
        break;
      case Path::Op::quad:
      case Path::Op::cubic: {
        Cubic c = e.op == Path::Op::quad ? Cubic::fromQuad(cur, e.pts[0], e.pts[1])
                                         : Cubic{cur, e.pts[0], e.pts[1], e.pts[2]};
        int n = c.chords(tol, 256);
        for (int i = 1; i <= n; ++i) vertex(i == n ? c.p3 : c.at(double(i) / n));
        cur = c.p3;
        break;
      }
      case Path::Op::close: break;
    }
  }
  for (auto& c : out)
    if (c.size() > 1 && c.front() == c.back()) c.pop_back();
  return out;
}

}  // namespace geometry

namespace geometry {

// Signed area enclosed by the path (every subpath closed), positive for
// counter-clockwise turns in y-up axes. Exact for curves: the integrand of
// Green's formula is a polynomial of degree 5 along a cubic, which
// three-point Gauss-Legendre integrates exactly.
inline double signedArea(const Path& path) {
  double twice = 0;
  Point cur{}, start{};
  auto line = [&](Point a, Point b) { twice += a.x * b.y - b.x * a.y; };
  auto cubic = [&](const Cubic& c) {
    static const double ts[3] = {0.5 - 0.3872983346207417, 0.5, 0.5 + 0.3872983346207417};
    static const double ws[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    for (int i = 0; i < 3; ++i) {
      Point p = c.at(ts[i]), d = c.tangent(ts[i]);
      twice += ws[i] * (p.x * d.y - p.y * d.x);
    }
  };
  bool open = false;
  for (const Path::Element& e : path.elements()) {
    switch (e.op) {
      case Path::Op::move:
        if (open) line(cur, start);
        cur = start = e.pts[0];
        open = true;
        break;
      case Path::Op::line:
        line(cur, e.pts[0]);
        cur = e.pts[0];
        break;
      case Path::Op::quad:
        cubic(Cubic::fromQuad(cur, e.pts[0], e.pts[1]));
        cur = e.pts[1];
        break;
      case Path::Op::cubic:
        cubic(Cubic{cur, e.pts[0], e.pts[1], e.pts[2]});
        cur = e.pts[2];
        break;
      case Path::Op::close:
        if (open) line(cur, start);
        cur = start;
        open = false;
        break;
    }
  }
  if (open) line(cur, start);
  return twice / 2;
}

}  // namespace geometry
