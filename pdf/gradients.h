// Axial and radial shadings as SVG gradients: the sampled gradient value and
// the last shading piece written, which the next piece may extend.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pdf/geometry.h"

namespace pdf {

// A sampled axial or radial gradient in page (SVG) space.
struct Grad {
  struct Stop {
    double t = 0;               // along the shading's parameter, 0...1
    std::array<double, 3> c{};  // red, green, blue on the 0...255 scale
  };
  bool radial = false;
  Point a;  // axial: start; radial: centre
  Point b;  // axial: end
  double r0 = 0, r1 = 0;
  std::vector<Stop> stops;
  bool e0 = false, e1 = false;  // Extend at the start and at the end
  // One opacity per stop, for a gradient that took in a soft mask.
  std::optional<std::vector<double>> ops;

  // The colour at position x of the stop list, interpolated.
  std::array<double, 3> at(double x) const;
};

// The shading last written as a gradient element.
struct Shade {
  size_t at = 0;   // its element's place in the page output
  size_t def = 0;  // its definition's place in <defs>
  std::string id;
  std::string d;  // path data of the painted area
  Grad g;
  double ca = 1;
  std::optional<std::string> blend;
};

}  // namespace pdf
