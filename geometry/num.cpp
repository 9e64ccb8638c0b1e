#include "geometry/num.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace geometry {

void appendNum(std::string& out, double x) {
  char buf[40];
  if (!std::isfinite(x)) {
    out += '0';
    return;
  }
  double r = std::round(x * 100.0) / 100.0;
  if (!std::isfinite(r)) r = x;  // x * 100 overflowed: x is whole anyway
  // 2^63 is the first double outside int64.
  if (r == std::round(r) && std::fabs(r) < 9223372036854775808.0) {
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(r));
    out.append(buf, res.ptr);  // -0.0 casts to 0
    return;
  }
  // Below 10^4 the six digits of %g hold every hundredth: write them
  // straight from the integer count of hundredths.
  double k = std::round(x * 100.0);
  if (std::fabs(k) < 1e6) {
    auto n = static_cast<std::int64_t>(std::fabs(k));
    char* p = buf;
    if (k < 0) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, n / 100).ptr;
    int f = int(n % 100);
    *p++ = '.';
    *p++ = char('0' + f / 10);
    if (f % 10) *p++ = char('0' + f % 10);
    out.append(buf, p);
    return;
  }
  // to_chars with a precision is printf's %g in the C locale, whatever the
  // process locale says.
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::general, 6);
  out.append(buf, res.ptr);
}

std::string fixed(double x, int decimals) {
  if (!std::isfinite(x)) return "0";
  char buf[400];  // a double has at most 309 integer digits
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, std::clamp(decimals, 0, 60));
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

std::string general(double x, int digits) {
  if (!std::isfinite(x)) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, std::clamp(digits, 1, 17));
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

std::string num(double x) {
  std::string s;
  appendNum(s, x);
  return s;
}

}  // namespace geometry
