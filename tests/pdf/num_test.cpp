/*
 * Holds pdf::num to a table of exact texts: at most two decimals and six significant digits,
 * written halves rounded away from zero, and a plain 0 for NaN, infinity and negative zero.
 */
#include "pdf/num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Num, Table) {
  struct Case { double x; const char* want; } cases[] = {
      {2.0, "2"}, {1.234, "1.23"}, {0.125, "0.13"}, {-0.015, "-0.02"}, {-0.004, "0"},
      {12345.678, "12345.7"}, {123456.78, "123457"}, {1234567.891, "1.23457e+06"},
      {0.30000000000000004, "0.3"}, {100.5, "100.5"}, {1e-7, "0"}, {-0.0, "0"},
      {-3, "-3"}, {0.05, "0.05"}, {-12.345, "-12.35"}, {1e20, "1e+20"}, {-250.999, "-251"},
      {std::nan(""), "0"}, {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::num(c.x), c.want) << c.x;
}
