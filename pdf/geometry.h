// PDF import draws with the program's one geometry (geometry/geometry.h,
// geometry/path.h); here are the few questions only the interpreter asks of it.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "geometry/path.h"
#include "geometry/svg_path.h"

namespace pdf {

using geometry::Affine;
using geometry::Path;
using geometry::Point;
using geometry::Rect;

struct Segment {
  Point a, b;
};

// Lines and curves of a path, moves included, closes not.
size_t entryCount(const Path& p);
// Segments, a cubic (or quadratic) counting 16: the measure of a boolean's cost.
double pieces(const Path& p);
Point cubicAt(Point p0, Point p1, Point p2, Point p3, double t);

// Calls f(first, last) for the elements of each subpath (a move and what
// follows it up to the next move).
template <class F>
void eachSubpath(const Path& p, F f) {
  const auto& el = p.elements();
  size_t i = 0;
  while (i < el.size()) {
    size_t j = i + 1;
    while (j < el.size() && el[j].op != Path::Op::move) ++j;
    f(el.data() + i, el.data() + j);
    i = j;
  }
}
size_t subpathCount(const Path& p);

// True when the path is one subpath whose closed control polygon is convex.
// The curve then stays convex too (a Bézier curve crosses no line more often
// than its control polygon), so both fill rules fill it alike.
bool convexOutline(const Path& p);
// True when every subpath is convex and no two subpaths' boxes overlap:
// nothing overlaps, so both fill rules fill the path alike.
bool simpleOutline(const Path& p);

inline geometry::Fill rule(bool evenOdd) { return evenOdd ? geometry::Fill::evenOdd : geometry::Fill::winding; }

// A path made ready for many containment tests.
class Outline {
 public:
  explicit Outline(const Path& p);
  bool contains(Point q, bool evenOdd) const;

 private:
  Path path_;
  std::optional<Rect> box_;  // set when the path is one axis-parallel rectangle
};

}  // namespace pdf
