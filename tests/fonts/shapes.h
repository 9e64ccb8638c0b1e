/*
 * Builds closed outlines whose crossings and turning directions decide how the non-zero and
 * even-odd rules fill them. Shapes are combined with join, which appends contours and leaves
 * overlaps for the fill rule to settle.
 */
#pragma once
// Shapes for the path tests and benchmarks.
#include <cmath>
#include <string>

#include "geometry/path.h"

namespace shapes {

inline geometry::Path circle(double cx, double cy, double r, bool reverse = false) {
  const double k = 0.5522847498 * r;
  geometry::Path p;
  // Flipping the sign of every y offset reverses the turn while keeping the start point at the
  // right.
  double s = reverse ? -1 : 1;
  p.moveTo({cx + r, cy});
  p.curveTo({cx + r, cy + s * k}, {cx + k, cy + s * r}, {cx, cy + s * r});
  p.curveTo({cx - k, cy + s * r}, {cx - r, cy + s * k}, {cx - r, cy});
  p.curveTo({cx - r, cy - s * k}, {cx - k, cy - s * r}, {cx, cy - s * r});
  p.curveTo({cx + k, cy - s * r}, {cx + r, cy - s * k}, {cx + r, cy});
  p.close();
  return p;
}

inline geometry::Path rect(double x, double y, double w, double h) {
  geometry::Path p;
  p.addRect(geometry::Rect::make(x, y, w, h));
  return p;
}

// A five-pointed star drawn as one self-crossing line.
inline geometry::Path star(double cx, double cy, double r) {
  geometry::Path p;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 5; ++i) {
    // Visits the vertices as 0, 2, 4, 1, 3, so the edges cross and the centre is wound twice.
    int k = (i * 2) % 5;
    geometry::Point q{cx + r * std::sin(2 * pi * k / 5), cy - r * std::cos(2 * pi * k / 5)};
    if (i == 0) p.moveTo(q);
    else p.lineTo(q);
  }
  p.close();
  return p;
}

inline geometry::Path join(geometry::Path a, const geometry::Path& b) {
  a.addPath(b);
  return a;
}

// Two curved edges that cross each other in the middle.
inline geometry::Path figureEight() {
  geometry::Path p;
  p.moveTo({0, 0});
  // The curves cross at (100, 50) and the two lobes turn opposite ways, so both fill rules agree.
  p.curveTo({60, 20}, {140, 80}, {200, 100});
  p.lineTo({200, 0});
  p.curveTo({140, 20}, {60, 80}, {0, 100});
  p.close();
  return p;
}

}  // namespace shapes
