// Points, rectangles, transforms and paths in SVG space for PDF import.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdf {

struct Pt {
  double x = 0, y = 0;
  bool operator==(const Pt& o) const { return x == o.x && y == o.y; }
  Pt operator+(Pt o) const { return {x + o.x, y + o.y}; }
  Pt operator-(Pt o) const { return {x - o.x, y - o.y}; }
  Pt operator*(double s) const { return {x * s, y * s}; }
};

// An axis-parallel rectangle that can be null (no points) or infinite.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool null = true;

  static Rect make(double x, double y, double w, double h) { return {x, y, x + w, y + h, false}; }
  static Rect infinite() {
    double inf = std::numeric_limits<double>::infinity();
    return {-inf, -inf, inf, inf, false};
  }
  bool isInfinite() const { return !null && std::isinf(x0) && std::isinf(x1) && std::isinf(y0) && std::isinf(y1); }
  double width() const { return null ? 0 : x1 - x0; }
  double height() const { return null ? 0 : y1 - y0; }
  bool empty() const { return null || width() <= 0 || height() <= 0; }
  void add(Pt p) {
    if (null) {
      *this = {p.x, p.y, p.x, p.y, false};
      return;
    }
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  Rect grown(double d) const {
    if (null || isInfinite()) return *this;
    Rect r{x0 - d, y0 - d, x1 + d, y1 + d, false};
    if (r.x1 < r.x0 || r.y1 < r.y0) return Rect{};
    return r;
  }
  Rect intersect(const Rect& o) const {
    if (null || o.null) return Rect{};
    Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1), false};
    if (r.x1 < r.x0 || r.y1 < r.y0) return Rect{};
    return r;
  }
  bool meets(const Rect& o) const { return !intersect(o).null; }
  bool contains(const Rect& o) const {
    return !null && !o.null && o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1;
  }
  bool contains(Pt p) const { return !null && p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// (a b c d e f) with points as row vectors: x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Pt apply(Pt p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // This transform followed by `o`.
  Affine then(const Affine& o) const {
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d, e * o.a + f * o.c + o.e,
            e * o.b + f * o.d + o.f};
  }
  std::optional<Affine> inverse() const {
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    return Affine{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  }
};

// One element of a subpath: 'M' or 'L' with one point, 'C' with three
// (first control, second control, end).
struct Entry {
  char op = 'M';
  unsigned char n = 0;
  std::array<Pt, 3> p{};
  Pt last() const { return p[n ? n - 1 : 0]; }
};

struct Sub {
  std::vector<Entry> pts;
  bool closed = false;
};
using Path = std::vector<Sub>;

struct Segment {
  Pt a, b;
};

Rect bounds(const Path& p);
size_t entryCount(const Path& p);
Pt cubicAt(Pt p0, Pt p1, Pt p2, Pt p3, double t);

// True when the path is one subpath whose closed control polygon is convex.
// The curve then stays convex too (a Bézier curve crosses no line more often
// than its control polygon), so both fill rules fill it alike.
bool convexOutline(const Path& p);
// True when every subpath is convex and no two subpaths' boxes overlap:
// nothing overlaps, so both fill rules fill the path alike.
bool simpleOutline(const Path& p);

// Path booleans and containment. Results read the same under either rule.
Path normalized(const Path& p, bool evenOdd);
Path intersection(const Path& a, const Path& b, bool evenOdd);
bool contains(const Path& p, Pt q, bool evenOdd);
// The non-zero outline of a fill whose even-odd reading would differ.
std::optional<Path> windFix(const Path& p);

// A path made ready for many containment tests.
class Outline {
 public:
  explicit Outline(const Path& p);
  ~Outline();
  Outline(Outline&&) noexcept;
  Outline& operator=(Outline&&) noexcept;
  bool contains(Pt q, bool evenOdd) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// SVG path data (M, L, C, Z) with the shared number format.
std::string svgD(const Path& p);

}  // namespace pdf
