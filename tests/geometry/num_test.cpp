/*
 * Pins the exact text produced for doubles, first by the short default rounding and then with
 * explicit fixed and general precisions. Non-finite values come out as 0, and a negative value
 * that rounds to zero loses its sign. The second test swaps the process-wide locale and has to
 * restore it at the end.
 */
#include "geometry/num.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <limits>

TEST(Num, Table) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {2.0, "2"},
      {1.234, "1.23"},
      {0.125, "0.13"},
      {-0.015, "-0.02"},
      {-0.004, "0"},
      {12345.678, "12345.7"},
      {123456.78, "123457"},
      {1234567.891, "1.23457e+06"},
      {0.30000000000000004, "0.3"},
      {100.5, "100.5"},
      {1e-7, "0"},
      {-0.0, "0"},
      {-3, "-3"},
      {0.05, "0.05"},
      {-12.345, "-12.35"},
      {1e20, "1e+20"},
      {-250.999, "-251"},
      {std::nan(""), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(geometry::num(c.x), c.want) << c.x;
}

TEST(Num, OtherPrecisionsIgnoreTheLocale) {
  struct Case {
    double x;
    int p;
    const char* fixed;
    const char* general;
  } cases[] = {
      {0.00125, 6, "0.001250", "0.00125"},
      {-2.5, 4, "-2.5000", "-2.5"},
      {1234567.0, 2, "1234567.00", "1.2e+06"},
      {1.0 / 3, 4, "0.3333", "0.3333"},
      {std::nan(""), 3, "0", "0"},
      {-std::numeric_limits<double>::infinity(), 3, "0", "0"},
  };
  // Whatever the C library's locale says, the point stays a point.
  const char* had = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  std::string saved = had ? had : "C";
  // German numbers use a decimal comma, so formatting that followed the locale would give 0,3333
  // here.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "scripts/deps.sh installs the locale";
  for (const auto& c : cases) {
    EXPECT_EQ(geometry::fixed(c.x, c.p), c.fixed) << c.x;
    EXPECT_EQ(geometry::general(c.x, c.p), c.general) << c.x;
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}
