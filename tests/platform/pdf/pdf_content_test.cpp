// The PDF content builder: tokens, numbers, names and paths as written.
#include <gtest/gtest.h>

#include <clocale>

#include "geometry/path.h"
#include "platform/pdf/pdf_content.h"

using platform::PDFContent;

TEST(PDFContent, TokensNumbersAndNames) {
  struct Case {
    PDFContent built;
    const char* want;
  };
  // PDF numbers have no exponent form, so 1e7 and -2.5e-9 are written out in full, and NAN becomes
  // 0. In names a space, #, / or non-ASCII byte turns into # and two hex digits. Adding an empty
  // builder leaves no stray space.
  Case cases[] = {
      {PDFContent().op("q").op("Q"), "q Q"},
      {PDFContent().fixed(0.5, 4).fixed(-1.23456, 3).integer(-20000), "0.5000 -1.235 -20000"},
      {PDFContent().general(1.0 / 3, 6).general(1e7, 6).general(-2.5e-9, 3), "0.333333 10000000 -0.0000000025"},
      {PDFContent().name("GS0").name("a b#c/d").name("\xC3\xA9"), "/GS0 /a#20b#23c#2Fd /#C3#A9"},
      {PDFContent().beginDict().name("Fm0").ref(12).endDict(), "<< /Fm0 12 0 R >>"},
      {PDFContent().beginArray().integer(0).integer(1).endArray(), "[ 0 1 ]"},
      {PDFContent().array({1.5, 0}, 3).integer(0).op("d"), "[1.500 0.000] 0 d"},
      {PDFContent().colour({1, 0.5, 0}, "RG"), "1.0000 0.5000 0.0000 RG"},
      {PDFContent().concat({2, 0, 0, -2, 10.5, 1e-7}), "2 0 0 -2 10.5 0.0000001 cm"},
      {PDFContent().add(PDFContent()).op("n"), "n"},
      {PDFContent().matrix({0.00125, 0, 0, 0.00125, 1e-7, -123456.789}), "0.00125 0 0 0.00125 0.0000001 -123456.789 cm"},
      {PDFContent().rect(-0.5, 1.0 / 3, 1e9, 0).real(NAN), "-0.5 0.333333333 1000000000 0 re 0"},
      {PDFContent().op("q").add(PDFContent().op("h")), "q h"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built.text(), c.want);
}

TEST(PDFContent, PathsAsMovesLinesAndCubics) {
  geometry::Path p;
  p.moveTo({0, 0});
  p.lineTo({3, 0});
  p.quadTo({3, 3}, {0, 3});
  p.curveTo({0, 2}, {1, 1}, {0, 0});
  p.close();
  // Doubled and moved: the quadratic piece as its cubic, three places.
  std::string want =
      "1.000 1.000 m 7.000 1.000 l 7.000 5.000 5.000 7.000 1.000 7.000 c 1.000 5.000 3.000 3.000 1.000 1.000 c h";
  // The matrix doubles and adds 1, so (3,0) becomes (7,1). The quadratic's cubic has its control
  // points at two thirds of the way to (3,3) from each end, (3,2) and (2,3), which land on (7,5)
  // and (5,7).
  EXPECT_EQ(PDFContent().path(p, {2, 0, 0, 2, 1, 1}).text(), want);
}

TEST(PDFContent, NumbersIgnoreTheLocale) {
  // German writes a decimal comma, which would break the numbers. The test fails where this locale
  // is not installed.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Puts the C locale back for the tests that follow in the same process.
  struct Restore {
    ~Restore() { std::setlocale(LC_ALL, "C"); }
  } restore;
  PDFContent c;
  c.colour({0.25, 0.5, 0.75}, "rg").fixed(0, 0).fixed(0, 0).general(10.5, 6).general(10.25, 6).op("re").op("f");
  EXPECT_EQ(c.text(), "0.2500 0.5000 0.7500 rg 0 0 10.5 10.25 re f");
}
