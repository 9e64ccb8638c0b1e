// Images of PDF pages reach the picture jar and the SVG as <image data-pic>.
#include <gtest/gtest.h>

#include <regex>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/pics.h"
#include "platform/pictures/codecs.h"
#include "platform/core/text.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using pdf::PDFToSVG;
using namespace std::string_literals;

namespace {
std::string jpeg() { return testing_support::readFile(std::string(ZQ_FIXTURES) + "/pictures/split.jpg"); }

fixture::Doc withImage(const std::string& content, const std::string& extraDict = "") {
  fixture::Doc d;
  d.objects["im"] = {
      "<< /Type /XObject /Subtype /Image /Width 40 /Height 20 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /Filter /DCTDecode " +
          extraDict + ">>",
      jpeg()};
  d.pages.push_back({content, "<< /XObject << /Im @im >> >>", "", 600, 800});
  return d;
}
}  // namespace

TEST(PDFImages, PlacedByTheirMatrixAndNamedByKey) {
  pictures::Pics::Jar jar;
  auto r = PDFToSVG::convert(fixture::pdf(withImage("q 200 0 0 100 50 50 cm /Im Do Q q 0.3 0 0 0.3 0 0 cm /Im Do Q")),
                             60, &jar);
  ASSERT_EQ(r.size(), 1u);
  std::string key = pictures::Pics::key(jpeg());
  std::string svg = r[0]["svg"];
  // 40 x 20 pixels onto a 200 x 100 box at (50, 50) of an 800-unit page.
  EXPECT_NE(
      svg.find("<image data-pic=\"" + key + "\" width=\"40\" height=\"20\" transform=\"matrix(5 0 0 5 50 650)\"/>"),
      std::string::npos)
      << svg;
  EXPECT_EQ(r[0]["images"], 2);
  EXPECT_EQ(r[0]["pics"], 2);
  EXPECT_EQ(jar.jobs.size(), 1u);  // drawn twice, prepared once
  auto pics = jar.finish();
  ASSERT_TRUE(pics.contains(key));
  EXPECT_EQ(pics[key]["mime"], "image/jpeg");
}

TEST(PDFImages, RefusedHiddenAndClippedAway) {
  // No height: refused, traced with an empty key, counted as missing.
  pictures::Pics::Jar jar;
  fixture::Doc d;
  d.objects["bad"] = {"<< /Type /XObject /Subtype /Image /Width 4 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                      std::string(4, '\0')};
  d.pages.push_back({"q 10 0 0 10 0 0 cm /Bad Do Q", "<< /XObject << /Bad @bad >> >>", "", 100, 100});
  auto r = PDFToSVG::convert(fixture::pdf(d), 60, &jar);
  EXPECT_NE(std::string(r[0]["svg"]).find("<image data-pic=\"\" width=\"1\" height=\"1\""), std::string::npos);
  EXPECT_EQ(r[0]["pics"], 0);
  EXPECT_EQ(jar.missing, 1);

  // Outside the clip box: counted, not handed to the jar.
  pictures::Pics::Jar clipped;
  r = PDFToSVG::convert(fixture::pdf(withImage("0 0 10 10 re W n q 40 0 0 20 300 300 cm /Im Do Q")), 60, &clipped);
  EXPECT_EQ(r[0]["images"], 1);
  EXPECT_EQ(r[0]["pics"], 0);
  EXPECT_TRUE(clipped.jobs.empty());

  // Partly outside a rectangular clip: the clip box travels with it.
  pictures::Pics::Jar cut;
  r = PDFToSVG::convert(fixture::pdf(withImage("0 0 100 800 re W n q 200 0 0 100 50 50 cm /Im Do Q")), 60, &cut);
  std::string svg = r[0]["svg"];
  EXPECT_NE(svg.find("data-cbox=\""), std::string::npos) << svg;
  EXPECT_EQ(svg.find("data-clip="), std::string::npos);
}

TEST(PDFImages, InlineImagesAndMasks) {
  pictures::Pics::Jar jar;
  auto r =
      PDFToSVG::convert(fixture::pdf("q 20 0 0 10 0 0 cm BI /W 2 /H 1 /CS /RGB /BPC 8 ID \xff\x00\x00\x00\x00\xff EI Q "
                                     "1 0 0 rg q 8 0 0 8 30 0 cm BI /W 8 /H 1 /IM true ID \xaa EI Q "
                                     "q 20 0 0 10 50 0 cm BI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID 20e0> EI Q"s,
                                     "<< >>", 100, 100),
                        60, &jar);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["images"], 6);  // counted when met and again when drawn
  EXPECT_EQ(r[0]["pics"], 3);
  auto pics = jar.finish();
  ASSERT_EQ(pics.size(), 3u);
  // The hex-coded grey pair comes out as its two greys.
  std::string svg = r[0]["svg"];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("data-pic=\"([0-9a-f]{24})\"[^>]*matrix\\(10 0 0 10 50 90\\)")))
      << svg;
  std::string png;
  ASSERT_TRUE(platform::Text::unbase64(pics[m[1].str()]["b64"].get<std::string>(), png));
  auto grey = platform::Codecs::decode(png, {});
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->image.width(), 2);
  const uint8_t* p = grey->image.data();
  EXPECT_NEAR(p[0], 0x20, 2);
  EXPECT_NEAR(p[4], 0xe0, 2);
}
