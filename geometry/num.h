#pragma once
// The one number format of every number written into SVG text.
#include <string>

namespace geometry {

// Rounded to 0.01 (halves away from zero); a whole value as a decimal
// integer, anything else as "%g" in the C locale. Non-finite values write 0.
std::string num(double x);

// Appends num(x) to out without a temporary string.
void appendNum(std::string& out, double x);

// Other precisions, still locale-proof (the process locale may use a decimal
// comma once GTK has started). Non-finite values write 0.
// `decimals` places after the point, as "%.*f" in the C locale.
std::string fixed(double x, int decimals);
// At most `digits` significant digits, as "%.*g" in the C locale.
std::string general(double x, int digits);

}  // namespace geometry
