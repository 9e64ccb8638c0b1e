#pragma once
// The one number format of every number written into SVG text.
#include <string>

namespace pdf {

// Rounded to 0.01 (halves away from zero); a whole value as a decimal
// integer, anything else as "%g" in the C locale. Non-finite values write 0.
std::string num(double x);

// Appends num(x) to out without a temporary string.
void appendNum(std::string& out, double x);

}  // namespace pdf
