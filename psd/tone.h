#pragma once
// Adjustment layers: a layer's settings read into a colour function, and
// that function laid over the planes composited below the layer.
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "psd/planes.h"

namespace psd {

// The drawn adjustment keys.
const std::set<std::string>& TONES();

// A colour function on straight red, green and blue.
using ToneFn = std::function<void(float& r, float& g, float& b)>;
// A layer's colour function; none when its adjustment is not drawn.
std::optional<ToneFn> adjuster(const Layer& layer, Job& job);

// Applies fn to the planes, at strength op times the layer's coverage,
// through the blend mode.
void tone(const ToneFn& fn, const Layer& layer, Planes& planes, Job& job, const std::string& mode, float op);

// Three 1024-entry tables, component k through table k.
ToneFn lutTone(std::vector<std::array<float, 1024>> tables);
// A natural cubic spline through points in [0, 1], as 256 entries.
std::array<float, 256> spline(std::vector<std::pair<float, float>> pts);

struct HSL {
  float h = 0, s = 0, l = 0;
};
HSL hsl(float r, float g, float b);
std::array<float, 3> rgb(float h, float s, float l);
float toLinear(float x);
float fromLinear(float x);
// The weight of a Hue/Saturation range (begin ramp, begin, end, end ramp in
// degrees) for a hue in degrees.
float rangeWeight(const std::array<float, 4>& range, float hue);

}  // namespace psd
