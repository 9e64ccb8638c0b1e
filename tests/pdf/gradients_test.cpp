// Gradients on their own (thinning, joining, definitions) and hostile pages
// of shadings and soft masks.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/config.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using pdf::Grad;
using pdf::PDFToSVG;

namespace {

const std::array<double, 3> RED{255, 0, 0}, BLUE{0, 0, 255};

// Builds a red to blue gradient along the x axis from x0 to x1. Both flags default to false, the
// case in which Definitions expects transparent stops outside the axis.
Grad axial(double x0, double x1, bool e0 = false, bool e1 = false) {
  Grad g;
  g.a = {x0, 0}, g.b = {x1, 0};
  g.stops = {{0, RED}, {1, BLUE}};
  g.e0 = e0, g.e1 = e1;
  return g;
}

Grad radial(double r0, double r1) {
  Grad g;
  g.radial = true;
  g.a = {50, 50};
  g.r0 = r0, g.r1 = r1;
  g.stops = {{0, RED}, {1, BLUE}};
  return g;
}

// Counts matches that do not overlap, since each search resumes after the whole last match. `what`
// must not be empty: the search would then stay at one place and never end.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

TEST(Gradients, Definitions) {
  // One opacity for each stop. The expected text writes only the 0.5, as a stop that is fully
  // opaque gets no stop-opacity attribute.
  Grad masked = axial(0, 10, true, true);
  masked.ops = std::vector<double>{1, 0.5};
  // In the first case the area runs from x = -10 to 20, so the axis is stretched from 10 to 30
  // units and the old ends land at 10/30 = 0.33333 and 20/30 = 0.66667. Two stops at one offset
  // make a hard edge between transparent and painted. The radial cases scale by the larger circle:
  // radius 5 of 10 gives offset 0.5.
  struct Case {
    const char* what;
    Grad g;
    std::optional<geometry::Rect> over;
    std::string def;
  } cases[] = {
      {"ends not extended, covered beyond them", axial(0, 10), geometry::Rect::make(-10, 0, 30, 5),
       "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"-10\" y1=\"0\" x2=\"20\" y2=\"0\">"
       "<stop offset=\"0\" stop-color=\"#FF0000\" stop-opacity=\"0\"/><stop offset=\"0.33333\" stop-color=\"#FF0000\" "
       "stop-opacity=\"0\"/><stop offset=\"0.33333\" stop-color=\"#FF0000\"/><stop offset=\"0.66667\" "
       "stop-color=\"#0000FF\"/><stop offset=\"0.66667\" stop-color=\"#0000FF\" stop-opacity=\"0\"/><stop offset=\"1\" "
       "stop-color=\"#0000FF\" stop-opacity=\"0\"/></linearGradient>"},
      {"both ends extended", axial(0, 10, true, true), geometry::Rect::make(-10, 0, 30, 5),
       "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\"><stop "
       "offset=\"0\" stop-color=\"#FF0000\"/><stop offset=\"1\" stop-color=\"#0000FF\"/></linearGradient>"},
      {"radial with a start circle", radial(5, 10), std::nullopt,
       "<radialGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" cx=\"50\" cy=\"50\" r=\"10\"><stop offset=\"0\" "
       "stop-color=\"#FF0000\" stop-opacity=\"0\"/><stop offset=\"0.5\" stop-color=\"#FF0000\" stop-opacity=\"0\"/>"
       "<stop offset=\"0.5\" stop-color=\"#FF0000\"/><stop offset=\"1\" stop-color=\"#0000FF\"/></radialGradient>"},
      // Shrinking circles: written from the end circle out, offsets ascending.
      {"radial shrinking", radial(10, 5), std::nullopt,
       "<radialGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" cx=\"50\" cy=\"50\" r=\"10\"><stop offset=\"0.5\" "
       "stop-color=\"#0000FF\"/><stop offset=\"1\" stop-color=\"#FF0000\"/></radialGradient>"},
      {"stop opacities", masked, std::nullopt,
       "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\"><stop "
       "offset=\"0\" stop-color=\"#FF0000\"/><stop offset=\"1\" stop-color=\"#0000FF\" "
       "stop-opacity=\"0.5\"/></linearGradient>"},
      {"no stops", Grad{}, std::nullopt, ""},
  };
  PDFToSVG p;
  for (const auto& c : cases) EXPECT_EQ(p.gradDef(c.g, "g1", c.over), c.def) << c.what;
}

TEST(Gradients, ThinningAndJoining) {
  std::vector<Grad::Stop> straight;
  // 49 evenly spaced stops whose colours lie on one straight line, so the inner 47 add nothing and
  // only the two ends need to stay.
  for (int i = 0; i <= 48; ++i) straight.push_back({i / 48.0, {255 - 255 * i / 48.0, 0, 255 * i / 48.0}});
  EXPECT_EQ(PDFToSVG::lean(straight).size(), 2u);
  // A green spike at the middle bends the line in three places: at stop 24 itself and at its
  // neighbours 23 and 25. With the two ends that makes the five stops expected.
  straight[24].c = {0, 255, 0};
  EXPECT_EQ(PDFToSVG::lean(straight).size(), 5u);

  // The axes meet at x = 10 and make one of length 30, so the first gradient's share ends at
  // 10/30. Its red and blue and the second one's red must all lie at or before 1/3. The last blue,
  // at the far end, is left out by the test for t < 0.5.
  auto j = PDFToSVG::joined(axial(0, 10), axial(10, 30));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->b.x, 30);
  for (const auto& s : j->stops)
    if (s.c == RED || (s.c == BLUE && s.t < 0.5)) {
      EXPECT_LE(s.t, 1.0 / 3 + 1e-9);
    }
  // Same start and same length of 20, but turned by 0.01 radians, which lifts the far end by about
  // 0.2. Even so slight a bend must prevent joining.
  Grad turned = axial(10, 30);
  turned.b = {10 + 20 * std::cos(0.01), 20 * std::sin(0.01)};
  EXPECT_FALSE(PDFToSVG::joined(axial(0, 10), turned));
  EXPECT_FALSE(PDFToSVG::joined(axial(0, 10, false, true), axial(10, 30)));
  EXPECT_FALSE(PDFToSVG::joined(axial(0, 10), radial(0, 5)));
}

// Paints 3000 rectangles under one soft mask, then checks the markup, the pictures, the time, the
// memory and the log. The graphics state is set once at the start of the content and stays in
// force for every rectangle.
TEST(HostileShadings, ThousandsOfSoftMaskedRectanglesStayWithinTheirBound) {
  std::string tmp = testing_support::tempDir("hostile");
  app::G.LOG_FILE = tmp + "/log";
  std::string content = "/S0 gs ";
  // The remainder of i by 97 gives 97 different reds, repeated in turn, which is why the jar ends
  // up with 97 pictures for far more drawings.
  for (int i = 0; i < 3000; ++i) content += std::to_string((i % 97) / 97.0) + " 0 0 rg 0 0 200 100 re f\n";
  fixture::Doc d;
  d.objects["half"] = {
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S /Transparency /CS /DeviceGray >> >>",
      "0.5 g 0 0 200 100 re f"};
  d.objects["soft"] = {"<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G @half >> >>"};
  d.pages.push_back({content, "<< /ExtGState << /S0 @soft >> >>", "", 200, 100});
  auto start = std::chrono::steady_clock::now();
  pictures::Pics::Jar jar;
  auto pages = PDFToSVG::convert(fixture::pdf(d), 1, &jar);
  ASSERT_EQ(pages.size(), 1u);
  std::string svg = pages[0]["svg"];
  // Rectangles become soft mask pictures up to the bound and plain paths after it. The two counts
  // add up to 3000, so none may be dropped or drawn twice.
  EXPECT_EQ(count(svg, "data-name=\"Soft mask\""), size_t(PDFToSVG::MAX_RASTER_PICS));
  EXPECT_EQ(count(svg, "<path"), 3000u - PDFToSVG::MAX_RASTER_PICS);
  app::Json pics = jar.finish();
  EXPECT_EQ(pics.size(), 97u);  // one picture per colour
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 60);
  EXPECT_LE(pictures::Pics::Jar::peakPixels(), pictures::Pics::Jar::ROOM);
  // The peak is that of the whole process since it started, so tests run earlier in the same
  // process count towards it too. The limit comes to 1 GiB.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  EXPECT_LT(u.ru_maxrss, 1024L * 1024);  // kilobytes
  std::ifstream in(app::G.LOG_FILE);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(count(log.str(), "PDF import: page 1 reached its raster bound"), 1u) << log.str();
  // The log path is global, so it is cleared to keep later tests from writing into this test's
  // directory.
  app::G.LOG_FILE.clear();
}

TEST(HostileShadings, NamesFromTheFileMakeNoMarkup) {
  // A blend name and a pattern name built to break out of their attributes.
  fixture::Doc d;
  d.objects["fn"] = {"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"};
  // The flag, two coordinates and three colour parts take 8 bits each, so a vertex is 6 bytes and
  // the 18 bytes hold one triangle. The explicit length is needed because the data contains zero
  // bytes, which would end a plain C string.
  d.objects["sh"] = {
      "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
      "/BitsPerFlag 8 /Decode [0 200 0 100 0 1 0 1 0 1] >>",
      std::string("\0\0\0\xff\0\0\0\xff\0\0\xff\0\0\x80\xff\0\0\xff", 18)};
  d.objects["bad"] = {"<< /Type /ExtGState /BM /#22#3E#3Cscript#3E >>"};
  d.objects["pat"] = {
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
      "/Function @fn >> >>"};
  d.pages.push_back({"/X#22#3E gs /M sh /Pattern cs /P#22#3E scn 0 0 10 10 re f",
                     "<< /ExtGState << /X#22#3E @bad >> /Shading << /M @sh >> /Pattern << /P#22#3E @pat >> >>", "", 200,
                     100});
  pictures::Pics::Jar jar;
  auto pages = PDFToSVG::convert(fixture::pdf(d), 1, &jar);
  ASSERT_EQ(pages.size(), 1u);
  std::string svg = pages[0]["svg"];
  // A name starting with a quote, written raw, would close its attribute at once and leave two
  // quotes in a row. The last two checks make sure the gradient is still painted, so dropping the
  // drawing does not pass.
  EXPECT_EQ(svg.find("script"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("\"\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("data-name=\"Gradient\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"url(#g1)\""), std::string::npos) << svg;
}

TEST(HostileShadings, HundredMegabyteMesh) {
  // Triangles of 8 bytes a vertex, 100 MB in all, over the page.
  std::string data;
  data.reserve(100u << 20);
  // A fixed seed makes the same mesh on every run. The multiplication wraps at 32 bits, which is
  // well defined for unsigned numbers.
  uint32_t seed = 1;
  while (data.size() < (100u << 20)) {
    seed = seed * 1103515245 + 12345;
    // A zero flag starts a new triangle, then come two bytes for each coordinate and three for the
    // colour. The loop writes 13,107,200 vertices, which is 4,369,066 whole triangles and two
    // vertices over.
    data += char(0);
    data += char(seed >> 8), data += char(seed >> 16), data += char(seed >> 24), data += char(seed);
    data += char(seed >> 3), data += char(seed >> 11), data += char(seed >> 19);
  }
  fixture::Doc d;
  d.objects["mesh"] = {
      "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
      "/BitsPerFlag 8 /Decode [0 200 0 100 0 1 0 1 0 1] >>",
      data};
  d.pages.push_back({"/M sh", "<< /Shading << /M @mesh >> >>", "", 200, 100});
  std::string bytes = fixture::pdf(d);
  // The clock starts after the file is built, so the fixture's own work is not measured. The limit
  // covers conversion and jar.finish() together, while the first printout shows conversion alone.
  auto start = std::chrono::steady_clock::now();
  pictures::Pics::Jar jar;
  auto pages = PDFToSVG::convert(bytes, 1, &jar);
  ASSERT_EQ(pages.size(), 1u);
  std::printf("converted: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  jar.finish();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("100 MB mesh: %.1f s\n", seconds);
  EXPECT_LT(seconds, 120);
}
