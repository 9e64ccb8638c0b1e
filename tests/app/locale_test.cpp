// A run with windows takes the process locale from the user's settings (the
// toolkit sets it when it starts). Under a decimal comma, what the program
// writes for the page must still use points.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "platform/core/app.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

TEST(Locale, WindowRunConvertsWithPoints) {
  ASSERT_EQ(setenv("LC_ALL", "de_DE.UTF-8", 1), 0);
  if (!platform::App::initForTests()) GTEST_SKIP() << "no display: run inside scripts/session.sh";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",")
      << "the toolkit did not take the locale (scripts/deps.sh installs it)";

  fixture::Doc d;
  d.objects["im"] = {
      "<< /Type /XObject /Subtype /Image /Width 40 /Height 20 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /Filter /DCTDecode >>",
      testing_support::readFile(std::string(ZQ_FIXTURES) + "/pictures/split.jpg")};
  // An image mask becomes a one-page PDF for the jar to draw.
  d.objects["mask"] = {"<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Decode [0 1] >>",
                       std::string(1, '\xaa')};
  d.pages.push_back(
      {"q 0.05 0 0 0.025 1.5 2.5 cm /Im Do Q 0.2 0.3 0.4 0.5 k 0.5 0 0 0.75 1.5 1.5 cm 0 0 m 3.25 1 l "
       "0 0 1.5 1.5 re f q 1 0 0 1 0.5 0.5 cm /Mask Do Q",
       "<< /XObject << /Im @im /Mask @mask >> >>", "", 100, 100});
  pictures::Pics::Jar jar;
  auto pages = pdf::PDFToSVG::convert(fixture::pdf(d), 60, &jar);
  ASSERT_EQ(pages.size(), 1u);
  const std::string svg = pages[0]["svg"];
  EXPECT_NE(svg.find("transform=\"matrix(0.00125 0 0 0.00125 1.5 97.475)\""), std::string::npos) << svg;
  EXPECT_EQ(svg.find("0,"), std::string::npos) << svg;
  // Every picture, the mask's one-page PDF among them, is drawn.
  app::Json pics = jar.finish();
  EXPECT_EQ(pics.size(), 2u) << pics.dump().substr(0, 400);
  EXPECT_EQ(jar.missing, 0);
}
