#pragma once
// The program's one point, rectangle and affine transform, shared by the
// paths here, PDF import and every later area that draws.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace geometry {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }

// An axis-parallel rectangle by its corners. It can be null (no points at
// all, the default), empty (a point or a line: zero width or height) or
// infinite.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool isNull = true;

  static Rect null() { return Rect{}; }
  static Rect make(double x, double y, double w, double h) { return {x, y, x + w, y + h, false}; }
  static Rect fromPoints(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), false};
  }
  static Rect infinite() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {-inf, -inf, inf, inf, false};
  }

  double minX() const { return x0; }
  double minY() const { return y0; }
  double maxX() const { return x1; }
  double maxY() const { return y1; }
  double width() const { return isNull ? 0 : x1 - x0; }
  double height() const { return isNull ? 0 : y1 - y0; }
  bool isEmpty() const { return isNull || width() <= 0 || height() <= 0; }
  bool isInfinite() const { return !isNull && std::isinf(x0) && std::isinf(x1) && std::isinf(y0) && std::isinf(y1); }

  // Grows the rectangle to hold p.
  void add(Point p) {
    if (isNull) {
      *this = {p.x, p.y, p.x, p.y, false};
      return;
    }
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  Rect united(const Rect& o) const {
    if (isNull) return o;
    if (o.isNull) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1), false};
  }
  Rect united(Point p) const {
    Rect r = *this;
    r.add(p);
    return r;
  }
  Rect intersected(const Rect& o) const {  // null when they don't meet
    if (isNull || o.isNull) return {};
    Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1), false};
    if (r.x1 < r.x0 || r.y1 < r.y0) return {};
    return r;
  }
  // Negative values grow it; null when it shrinks past nothing.
  Rect insetBy(double dx, double dy) const {
    if (isNull || isInfinite()) return *this;
    Rect r{x0 + dx, y0 + dy, x1 - dx, y1 - dy, false};
    if (r.x1 < r.x0 || r.y1 < r.y0) return {};
    return r;
  }
  Rect grown(double d) const { return insetBy(-d, -d); }
  bool intersects(const Rect& o) const { return !intersected(o).isNull; }  // closed: touching rectangles meet
  bool contains(const Rect& o) const {
    return !isNull && !o.isNull && o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1;
  }
  bool contains(Point p) const { return !isNull && p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }  // closed
  friend bool operator==(const Rect&, const Rect&) = default;
};

// x' = a*x + c*y + tx, y' = b*x + d*y + ty (the PDF and CG matrix order).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // This transform followed by `then`.
  Affine concat(const Affine& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
  }
  // Nothing when singular.
  std::optional<Affine> inverse() const {
    double D = det();
    if (D == 0 || !std::isfinite(D)) return std::nullopt;
    return Affine{d / D, -b / D, -c / D, a / D, (c * ty - d * tx) / D, (b * tx - a * ty) / D};
  }
  Affine inverted() const { return inverse().value_or(*this); }  // unchanged when singular
  double det() const { return a * d - b * c; }
  friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace geometry
