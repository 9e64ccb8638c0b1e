#pragma once
// Colour conversion from CMYK and Lab to sRGB, and the screen colour
// sampler.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"

namespace app {

namespace ColorConv {
// Entries of one list that one request converts; later ones are dropped.
constexpr std::size_t MAX_ENTRIES = 5000;
// Whether a CMYK profile could be read (once per run).
bool hasCMYK();

// n CMYK colours (4 values each, 0...1) to sRGB (3 values each, nominally
// 0...1), through the platform's CMYK matching that PDF import uses too.
// False when no CMYK profile could be read. Thread-safe.
bool cmykToRGB(const double* cmyk, double* rgb, std::size_t n);
// n Lab colours (L, a, b; D50) to sRGB.
void labToRGB(const double* lab, double* rgb, std::size_t n);

// "#RRGGBB" of an sRGB colour; none when a component is not a number.
std::optional<std::string> hex(const double* rgb);
// POST /color/convert.
Json run(const Json& body);
}  // namespace ColorConv

namespace ScreenColor {
// POST /color/sample: a ticket whose result is the picked colour.
Json sample();
// The hex text of a picked sRGB colour (components clamped into 0...1).
std::string pickedHex(double r, double g, double b);
}  // namespace ScreenColor

}  // namespace app
