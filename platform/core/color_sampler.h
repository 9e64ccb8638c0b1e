#pragma once
// The desktop's screen colour picker (the XDG desktop portal's PickColor).
// Code: platform/desktop/color_sampler.cpp (the session module: loaded at its first call, never by a conversion).
#include <array>
#include <functional>
#include <optional>

namespace platform::ColorSampler {
using Picked = std::optional<std::array<double, 3>>;  // sRGB, nominally 0...1
// Main thread only. Shows the picker; `done` runs once on the main thread
// with the picked colour, or none when the user dismissed it or no portal
// answered.
void pick(std::function<void(Picked)> done);
}  // namespace platform::ColorSampler
