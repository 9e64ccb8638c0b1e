/*
 * Feeds small PDFs built in memory to the converter and compares the SVG text, sizes and counters
 * that come back. Most tests pass a content stream through fixture::pdf and PDFToSVG::convert,
 * then strip the svg element with body() and compare the markup left. Tests that need several
 * pages, forms, rotation or passwords fill a fixture::Doc first, and a few set up a PDFToSVG
 * object's state and call its steps directly, with no document. PDF measures y upwards and the SVG
 * downwards, so on an unrotated page 100 high a content y of 10 is expected as 90.
 */
#include "pdf/pdf_to_svg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "geometry/svg_path.h"
#include "tests/support/pdf_fixture.h"

using pdf::PDFToSVG;

namespace {

// The SVG between the opening element and the closing one.
std::string body(const std::string& svg) {
  // The first '>' ends the opening tag, since none of its attribute values holds one. A blank page
  // gives an empty string, so broken markup gets the marker "<bad>" instead and cannot pass for a
  // page that drew nothing.
  size_t a = svg.find('>');
  size_t b = svg.rfind("</svg>");
  if (a == std::string::npos || b == std::string::npos || b < a) return "<bad>";
  return svg.substr(a + 1, b - a - 1);
}

PDFToSVG::Result one(const std::string& content, const std::string& resources = "<< >>", double w = 612,
                     double h = 792) {
  auto r = PDFToSVG::convert(fixture::pdf(content, resources, w, h), 60);
  if (r.size() != 1) return PDFToSVG::Result::object();
  return r[0];
}

std::string page(const std::string& content, const std::string& resources = "<< >>", double w = 612, double h = 792) {
  auto r = one(content, resources, w, h);
  return r.contains("svg") ? body(r["svg"].get<std::string>()) : "<none>";
}

fixture::Doc pages(int n) {
  fixture::Doc d;
  // Page i sets red to i, and components above 1 are clamped: page 3 with "3 0 0 rg" still comes
  // out as #FF0000. All pages therefore look alike, and tests tell them apart by "n".
  for (int i = 1; i <= n; ++i) d.pages.push_back({std::to_string(i) + " 0 0 rg 0 0 10 10 re f", "<< >>", "", 100, 100});
  return d;
}

// Everything written to standard error while `f` runs.
template <class F>
std::string stderrOf(F f) {
  // Text already buffered has to go to the real standard error before the switch, or it would be
  // counted as output of f.
  std::fflush(stderr);
  char path[] = "/tmp/zq_stderr_XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(2);
  // Redirecting descriptor 2 itself, not a stream object, also catches what C libraries write.
  dup2(fd, 2);
  f();
  // Flushing before descriptor 2 is put back keeps the last output of f in the file.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  // The file is opened again by name, so reading starts at its beginning; the name is removed only
  // after that.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

}  // namespace

TEST(PDFDriver, RotatedBlankLetterPage) {
  fixture::Doc d;
  // A quarter turn swaps the sides: 612 by 792 becomes 792 by 612 in the width and height, the
  // viewBox and the "w" and "h" of the result.
  d.pages.push_back({"", "<< >>", "/Rotate 90", 612, 792});
  auto r = PDFToSVG::convert(fixture::pdf(d), 60);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["svg"],
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"792pt\" height=\"612pt\" "
            "viewBox=\"0 0 792 612\"></svg>");
  EXPECT_EQ(r[0]["w"], 792.0);
  EXPECT_EQ(r[0]["h"], 612.0);
  for (const char* k : {"paths", "text", "words", "images", "clips", "pics", "rough"}) EXPECT_EQ(r[0][k], 0) << k;
  EXPECT_EQ(r[0]["cut"], true);
  EXPECT_EQ(r[0]["n"], 1);
  EXPECT_EQ(r[0]["of"], 1);
}

TEST(PDFDriver, RotationMapsGeometry) {
  // A mark at the original top left lands at the top right once turned.
  struct Case {
    int rotate;
    const char* d;
  } cases[] = {{0, "M0 10L10 10L10 0L0 0Z"},
               {90, "M190 0L190 10L200 10L200 0Z"},
               {180, "M100 190L90 190L90 200L100 200Z"},
               {270, "M10 100L10 90L0 90L0 100Z"}};
  // The page is 100 by 200 and the rectangle starts at (0, 190). Unturned, (x, y) goes to (x, 200
  // - y), giving (0, 10). At 90 it goes to (y, x), giving (190, 0); at 180 to (100 - x, y), giving
  // (100, 190); at 270 to (200 - y, 100 - x), giving (10, 100). The order of the corners is kept,
  // so each expected path starts at the image of that same point.
  for (const auto& c : cases) {
    fixture::Doc d;
    d.pages.push_back({"0 190 10 10 re f", "<< >>", "/Rotate " + std::to_string(c.rotate), 100, 200});
    auto r = PDFToSVG::convert(fixture::pdf(d), 60);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(body(r[0]["svg"]), std::string("<path d=\"") + c.d + "\" fill=\"#000000\"/>") << c.rotate;
  }
}

// The unit multiplies the printed size and leaves the viewBox alone, so path coordinates do not
// depend on it: 100 by 50 with unit 2 is 200pt by 100pt over a viewBox of 100 by 50. Zero and
// negative units count as 1.
TEST(PDFDriver, UserUnitScalesOnlyTheSize) {
  struct Case {
    std::string extra;
    const char* open;
    double w, h;
  } cases[] = {
      {"/UserUnit 2", "width=\"200pt\" height=\"100pt\" viewBox=\"0 0 100 50\"", 200, 100},
      {"/UserUnit 0", "width=\"100pt\" height=\"50pt\" viewBox=\"0 0 100 50\"", 100, 50},
      {"/UserUnit -3", "width=\"100pt\" height=\"50pt\" viewBox=\"0 0 100 50\"", 100, 50},
      {"", "width=\"100pt\" height=\"50pt\" viewBox=\"0 0 100 50\"", 100, 50},
  };
  for (const auto& c : cases) {
    fixture::Doc d;
    d.pages.push_back({"", "<< >>", c.extra, 100, 50});
    auto r = PDFToSVG::convert(fixture::pdf(d), 60);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0]["svg"].get<std::string>().find(c.open), std::string::npos) << c.extra;
    EXPECT_EQ(r[0]["w"], c.w);
    EXPECT_EQ(r[0]["h"], c.h);
  }
}

TEST(PDFDriver, OnlyPagesInTheirOrder) {
  std::string bytes = fixture::pdf(pages(5));
  // Page numbers start at 1. Of the four asked for, 0 and 99 lie outside 1 to 5 and are dropped,
  // and the other two come back in the order asked, not in document order. "of" still gives the
  // document's 5 pages.
  auto r = PDFToSVG::convert(bytes, 60, nullptr, std::vector<int>{3, 0, 99, 1});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["n"], 3);
  EXPECT_EQ(r[1]["n"], 1);
  EXPECT_EQ(r[0]["of"], 5);
  EXPECT_NE(r[0]["svg"].get<std::string>().find("fill=\"#FF0000\""), std::string::npos);

  std::vector<std::pair<int, int>> seen;
  // The progress callback gets the pages done and the pages to do. The second number follows the
  // limit of 2, not the 5 pages in the file.
  auto two = PDFToSVG::convert(bytes, 2, nullptr, std::nullopt, nullptr, {}, [&](int a, int b) {
    seen.push_back({a, b});
  });
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  EXPECT_TRUE(PDFToSVG::convert(bytes, 0).empty());
}

TEST(PDFDriver, StopEndsTheImport) {
  std::string bytes = fixture::pdf(pages(5));
  // One page after another: the third ask stops before the third page.
  std::atomic<int> asked{0};
  // With one core the stop function is asked in a fixed order: asks 1 and 2 return false and ask 3
  // returns true, so exactly two pages are done. The setting outlives the call, hence the reset to
  // 0, which stands for every core.
  PDFToSVG::useCores(1);
  auto r = PDFToSVG::convert(bytes, 60, nullptr, std::nullopt, [&] { return ++asked > 2; });
  PDFToSVG::useCores(0);
  EXPECT_EQ(r.size(), 2u);
  // On every core the pages before the stop stand, in order, and none after.
  asked = 0;
  auto all = PDFToSVG::convert(bytes, 60, nullptr, std::nullopt, [&] { return ++asked > 2; });
  // Across cores it is not fixed which page makes the third ask, so only the upper bound and the
  // unbroken numbering from 1 can be checked.
  EXPECT_LE(all.size(), 2u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["n"], int(i) + 1);

  // A page that would run long stops inside its content too: forms that
  // each draw the next four times.
  fixture::Doc d;
  // F0 draws F1 four times and so on down to F11, which std::min makes refer to itself. Each level
  // multiplies the draws by four, so F11 would be reached 4^11 times, about 4.2 million, if
  // nothing stopped the page.
  for (int i = 0; i < 12; ++i)
    d.objects["F" + std::to_string(i)] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject "
                                          "<< /F @F" + std::to_string(std::min(i + 1, 11)) + " >> >> >>",
                                          "/F Do /F Do /F Do /F Do 0 0 1 1 re f"};
  d.pages.push_back({"/F Do", "<< /XObject << /F @F0 >> >>", "", 612, 792});
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  // The first three asks let the work go on, and from the fourth on the answer stays true. With a
  // single page, a fourth ask can only come from inside the work on it. The half-drawn page is
  // left out of the result.
  auto s = PDFToSVG::convert(fixture::pdf(d), 60, nullptr, std::nullopt, [&] {
    if (++calls > 3) stop = true;
    return stop.load();
  });
  EXPECT_TRUE(s.empty());
}

TEST(PDFDriver, Encryption) {
  // A document that needs a user password gives no pages, as convert is handed none. One with only
  // an owner password opens for reading and converts as usual.
  fixture::Doc user = pages(1);
  user.userPassword = "secret";
  user.ownerPassword = "owner";
  EXPECT_TRUE(PDFToSVG::convert(fixture::pdf(user), 60).empty());

  fixture::Doc owner = pages(1);
  owner.ownerPassword = "owner";
  auto r = PDFToSVG::convert(fixture::pdf(owner), 60);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(body(r[0]["svg"]), "<path d=\"M0 100L10 100L10 90L0 90Z\" fill=\"#FF0000\"/>");
}

TEST(PDFDriver, DamagedInputIsQuiet) {
  std::string good = fixture::pdf("1 0 0 rg 0 0 10 10 re f 0 0 m 5 5 l S", "<< >>", 100, 100);
  std::string broken = good;
  // Break the cross-reference table and the trailer.
  size_t x = broken.rfind("xref");
  // The last match in a PDF is normally the one inside the startxref keyword near the end. Four
  // bytes replace four, so every object keeps its offset and only the way to the table is lost.
  if (x != std::string::npos) broken.replace(x, 4, "xxxx");
  std::string truncated = good.substr(0, good.size() / 2);
  std::string garbage;
  // A formula in place of random numbers gives the same bytes on every run. The multiplier is odd,
  // so the bytes run through all 256 values before they repeat.
  for (int i = 0; i < 5000; ++i) garbage += char((i * 7919 + 13) % 256);
  std::vector<PDFToSVG::Result> g, b, t;
  // All four inputs are converted inside the capture, so the check for empty output covers them
  // all. The truncated file may or may not give a page; only its silence is checked. In the last
  // input the catalog points to a page tree that is not in the file.
  std::string err = stderrOf([&] {
    g = PDFToSVG::convert(garbage, 60);
    b = PDFToSVG::convert(broken, 60);
    t = PDFToSVG::convert(truncated, 60);
    PDFToSVG::convert("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n", 60);
  });
  EXPECT_TRUE(g.empty());
  EXPECT_EQ(err, "");
  // The damaged cross-reference table is rebuilt and the page still reads.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(b[0]["svg"].get<std::string>().find("#FF0000"), std::string::npos);
}

TEST(PDFPaint, AttributesInOrder) {
  // Each case runs on a 100 by 100 page and is compared as a whole string, so the order of
  // attributes counts too. Values equal to the SVG default, such as a non-zero fill rule, a butt
  // cap or a miter join, are left out.
  struct Case {
    // Operands are taken from the end: "7 7 7 0 0 5 5 re" uses the last four, and "5 5 re" has
    // zeros filled in front, giving 0 0 5 5. An rg with no operands gives black. A cap of 1.6 is
    // cut to 1, which is round; rounding up to 2 would give square.
    const char* content;
    // Widths and dashes are scaled by the matrix: under a scale of 3, width 2 becomes 6 and dash
    // [3 0] becomes "9 0". A width never falls below 0.25, so both 0 and 0.12345 end there. A dash
    // of zeros alone is a solid line. Coordinates keep two decimals, 0.37035 becoming 0.37, and
    // grey 0.5 is 127.5 of 255, rounded up to 80 in hex.
    const char* svg;
  } cases[] = {
      {"1 0 0 rg 10 10 50 50 re f", "<path d=\"M10 90L60 90L60 40L10 40Z\" fill=\"#FF0000\"/>"},
      {"1 0 0 rg 10 10 50 50 re F", "<path d=\"M10 90L60 90L60 40L10 40Z\" fill=\"#FF0000\"/>"},
      {"0 0 1 rg 10 10 50 50 re f*", "<path d=\"M10 90L60 90L60 40L10 40Z\" fill=\"#0000FF\" fill-rule=\"evenodd\"/>"},
      {"0 0 m 10 0 l 10 10 l h S",
       "<path d=\"M0 100L10 100L10 90Z\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>"},
      {"0 w 0 0 m 10 0 l S", "<path d=\"M0 100L10 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.25\"/>"},
      {"3 0 0 3 0 0 cm 2 w 0 0 m 10 0 l S",
       "<path d=\"M0 100L30 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"6\"/>"},
      {"[0 0] 0 d 0 0 m 10 0 l S", "<path d=\"M0 100L10 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>"},
      {"3 0 0 3 0 0 cm [3 0] 1 d 0 0 m 10 0 l S",
       "<path d=\"M0 100L30 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"3\" stroke-dasharray=\"9 0\"/>"},
      {"1 J 2 j 0.5 G 0 0 m 10 0 l S",
       "<path d=\"M0 100L10 100\" fill=\"none\" stroke=\"#808080\" stroke-width=\"1\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"bevel\"/>"},
      {"2 J 1 j 0 0 m 10 0 l S",
       "<path d=\"M0 100L10 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" stroke-linecap=\"square\" "
       "stroke-linejoin=\"round\"/>"},
      {"1 1 0 rg 0 1 0 RG 0 0 10 10 re B",
       "<path d=\"M0 100L10 100L10 90L0 90Z\" fill=\"#FFFF00\" stroke=\"#00FF00\" stroke-width=\"1\"/>"},
      {"0 0 m 10 0 l 10 10 l b",
       "<path d=\"M0 100L10 100L10 90Z\" fill=\"#000000\" stroke=\"#000000\" stroke-width=\"1\"/>"},
      {"0 0 m 10 0 l 10 10 l b*",
       "<path d=\"M0 100L10 100L10 90Z\" fill=\"#000000\" fill-rule=\"evenodd\" stroke=\"#000000\" "
       "stroke-width=\"1\"/>"},
      // Curves: v repeats the current point, y the end point.
      {"0 0 m 5 5 10 0 v f", "<path d=\"M0 100C0 100 5 95 10 100\" fill=\"#000000\"/>"},
      {"0 0 m 5 5 10 0 y f", "<path d=\"M0 100C5 95 10 100 10 100\" fill=\"#000000\"/>"},
      // A line with no current subpath starts at the current point.
      {"10 20 l S", "<path d=\"M0 100L10 80\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>"},
      // After h the next segment joins the same, closed subpath.
      {"0 0 m 10 0 l h 10 10 l S",
       "<path d=\"M0 100L10 100L10 90Z\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>"},
      // q and Q nest; Q without q changes nothing.
      {"Q q 2 0 0 2 0 0 cm Q 0 0 m 10 0 l S",
       "<path d=\"M0 100L10 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>"},
      // Missing and surplus operands.
      {"1 0 0 rg 7 7 7 0 0 5 5 re f", "<path d=\"M0 100L5 100L5 95L0 95Z\" fill=\"#FF0000\"/>"},
      {"rg 5 5 re f", "<path d=\"M0 100L5 100L5 95L0 95Z\" fill=\"#000000\"/>"},
      // Nothing to paint, or no paint.
      {"n f S 0 0 m 10 10 l n", ""},
      {"1 0 0 rg 1.6 J 0 0 m 10 0 l S",
       "<path d=\"M0 100L10 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" stroke-linecap=\"round\"/>"},
      {"0.12345 0 0 0.12345 0 0 cm 1 0 m 3 0 l S",
       "<path d=\"M0.12 100L0.37 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.25\"/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(page(c.content, "<< >>", 100, 100), c.svg) << c.content;
  EXPECT_EQ(one("1 0 0 rg 10 10 50 50 re f", "<< >>", 100, 100)["paths"], 1);
}

// The path data of every element of a body, in order.
static std::vector<std::string> ds(const std::string& b) {
  std::vector<std::string> out;
  // The space in the pattern keeps it from matching attributes that merely end in d, such as id.
  // Four characters are skipped to reach the data, which runs to the next quote.
  for (size_t at = b.find(" d=\""); at != std::string::npos; at = b.find(" d=\"", at + 1))
    out.push_back(b.substr(at + 4, b.find('"', at + 4) - at - 4));
  return out;
}

// Reads the path data back and takes its bounds. A fill that was cut may start at any corner and
// run either way, so tests compare the area it spans and not its text.
static geometry::Rect boxOf(const std::string& d) { return geometry::Fonts::parseD(d).bounds(); }

TEST(PDFPaint, WindingFixAndCutFills) {
  // The five points lie about 40 from (50, 50) and are joined by skipping one each time, so the
  // edges cross and wind twice around the centre. Non-zero fills that centre; even-odd leaves it
  // empty.
  const std::string star = "50 90 m 73.5 17.6 l 11.8 62.4 l 88.2 62.4 l 26.5 17.6 l h ";
  // Non-zero: written as its outline, the inner pentagon filled, no fill rule needed.
  std::string nz = page(star + "f", "<< >>", 100, 100);
  auto d = ds(nz);
  ASSERT_EQ(d.size(), 1u);
  // The outline runs through the five inner corners where the edges cross.
  for (const char* corner : {"58.96 37.6", "64.54 54.78", "50 65.34", "35.46 54.78", "41.04 37.6"})
    EXPECT_NE(d[0].find(corner), std::string::npos) << d[0];
  EXPECT_EQ(nz.find("fill-rule"), std::string::npos);
  // Tested with even-odd on purpose: the star as drawn winds twice around (50, 50) and would count
  // as outside, while a plain outline winds once and holds under either rule.
  EXPECT_TRUE(geometry::Fonts::parseD(d[0]).contains({50, 50}, geometry::Fill::evenOdd));
  // Even-odd and four-entry paths are written as drawn.
  EXPECT_EQ(page(star + "f*", "<< >>", 100, 100),
            "<path d=\"M50 10L73.5 82.4L11.8 37.6L88.2 37.6L26.5 82.4Z\" fill=\"#000000\" fill-rule=\"evenodd\"/>");

  // Fills that a clip cuts are written cut, without their fill rule; the clip counts once.
  auto r =
      one("0 0 50 50 re W n 1 0 0 rg 25 25 50 50 re f* 0 0 1 rg 30 30 50 50 re f 10 10 m 80 80 l S "
          "1 0 0 rg 60 60 10 10 re f",
          "<< >>", 100, 100);
  // The clip covers x 0 to 50 and, in SVG terms, y 50 to 100. The first fill spans 25 to 75 both
  // ways and keeps x 25 to 50, y 50 to 75. The second spans x 30 to 80, y 20 to 70 and keeps x 30
  // to 50, y 50 to 70. The line from (10, 90) to (80, 20) leaves the clip at (50, 50). The last
  // rectangle lies wholly outside, which leaves three paths for four objects.
  std::string b = body(r["svg"]);
  EXPECT_EQ(b.find("fill-rule"), std::string::npos);
  d = ds(b);
  ASSERT_EQ(d.size(), 3u) << b;
  EXPECT_EQ(boxOf(d[0]), geometry::Rect::fromPoints({25, 50}, {50, 75}));
  EXPECT_EQ(boxOf(d[1]), geometry::Rect::fromPoints({30, 50}, {50, 70}));
  EXPECT_EQ(d[2], "M10 90L50 50");
  EXPECT_EQ(r["clips"], 1);
  EXPECT_EQ(r["paths"], 3);
}

TEST(PDFPaint, LookReadsTheState) {
  PDFToSVG p;
  // ca is the opacity of fills and CA that of strokes. Each shows up only when the matching colour
  // is given: the first look has no stroke and so ignores CA, the second has no fill and ignores
  // ca.
  p.state().gs.ca = 0.5;
  p.state().gs.CA = 0.25;
  EXPECT_EQ(pdf::svg::attributes(p.look(std::string("#FF0000"), std::nullopt, true)),
            " fill=\"#FF0000\" fill-rule=\"evenodd\" fill-opacity=\"0.5\"");
  EXPECT_EQ(pdf::svg::attributes(p.look(std::nullopt, std::string("#000000"), false)),
            " fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" stroke-opacity=\"0.25\"");
  // A name from the file never breaks out of its attribute.
  p.state().gs.blend = "multiply\" onload=\"x<y>";
  EXPECT_EQ(pdf::svg::attributes(p.look(std::string("#000000"), std::nullopt, false)),
            " fill=\"#000000\" fill-opacity=\"0.5\" style=\"mix-blend-mode:multiply&quot; onload=&quot;x&lt;y&gt;\"");
}

TEST(PDFPaint, EscapersDropWhatXMLCannotHold) {
  // Attributes need more care than content: both kinds of quote are escaped, and tabs and newlines
  // become spaces, as an XML parser would make them anyway. Content keeps quotes and line breaks.
  struct Case {
    std::string in, attr, content;
  };
  // The length 6 takes in the literal's closing NUL, so that case checks that NUL is dropped along
  // with U+0001, while 0x7F stays, being legal in XML. Some literals are split because a following
  // b or c would be read as another digit of the hex escape.
  const Case cases[] = {
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;", "a&amp;b&lt;c&gt;\"d'"},
      {"tab\tline\nend", "tab line end", "tab\tline\nend"},
      {std::string("x\x01y\x7fz", 6), "xy\x7fz", "xy\x7fz"},
      // A lone continuation byte, a cut sequence, U+FFFF and a surrogate.
      {"a\x80" "b\xC3", "ab", "ab"},
      {"a\xEF\xBF\xBF" "b\xED\xA0\x80" "c", "abc", "abc"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pdf::svg::attr(c.in), c.attr) << c.in;
    EXPECT_EQ(pdf::svg::content(c.in), c.content) << c.in;
  }
}

// The centre line is what gets cut, and the stroke's width plays no part. The clip spans 20 to 80
// both ways, so a line from x 0 to 100 keeps exactly 20 to 80 and stays an open stroke.
TEST(PDFClip, StrokeCrossingARectangleIsCutFromEntryToExit) {
  EXPECT_EQ(page("20 20 60 60 re W n 0 50 m 100 50 l S", "<< >>", 100, 100),
            "<path d=\"M20 50L80 50\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>");
  // Wholly inside: written whole, in one subpath; a closed rectangle ends at its start without Z.
  EXPECT_EQ(page("0 0 100 100 re W n 10 10 m 20 10 l 20 20 l S", "<< >>", 200, 200),
            "<path d=\"M10 190L20 190L20 180\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>");
  // Touching a corner from outside gives nothing.
  EXPECT_EQ(page("20 20 60 60 re W n 0 0 m 40 0 l 0 40 m 20 80 l S", "<< >>", 100, 100), "");
  auto r = one("20 20 60 60 re W n 0 50 m 100 50 l S 0 60 m 100 60 l S", "<< >>", 100, 100);
  EXPECT_EQ(r["clips"], 1);
  EXPECT_EQ(r["paths"], 2);
}

// W only marks the current path as a clip, and the painting operator after it puts the clip in
// force. From then on the stroke from x 0 to 100 ends at 50, and the one from (70, 70) to (90, 90)
// is gone.
TEST(PDFClip, ClipTakesEffectAfterItsOwnPaint) {
  // W then f: that fill is not cut; the next object is; far outside writes nothing.
  EXPECT_EQ(page("0 0 50 50 re W f 0 10 m 100 10 l S 70 70 m 90 90 l S", "<< >>", 100, 100),
            "<path d=\"M0 100L50 100L50 50L0 50Z\" fill=\"#000000\"/>\n"
            "<path d=\"M0 90L50 90\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>");
}

TEST(PDFClip, CircularClipLeavesInsideObjectsUncut) {
  // A circle of radius 40 around (50, 50) drawn with four curves.
  const std::string circle =
      "90 50 m 90 72.09 72.09 90 50 90 c 27.91 90 10 72.09 10 50 c 10 27.91 27.91 10 50 10 c "
      "72.09 10 90 27.91 90 50 c h W n ";
  // The corners of the square lie about 14 from the centre, well within the radius of 40, so it
  // keeps its four plain points and is not run through a cut. "clips" counts clips that cut
  // something, not clips that were set, and so stays 0.
  auto r = one(circle + "40 40 20 20 re f 45 50 m 55 50 l S", "<< >>", 100, 100);
  EXPECT_EQ(body(r["svg"]),
            "<path d=\"M40 60L60 60L60 40L40 40Z\" fill=\"#000000\"/>\n"
            "<path d=\"M45 50L55 50\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>");
  EXPECT_EQ(r["clips"], 0);
  // A stroke across the whole circle is cut at its border, as a line from entry to exit.
  std::string cut = page(circle + "0 50 m 100 50 l S", "<< >>", 100, 100);
  EXPECT_EQ(cut, "<path d=\"M10 50L90 50\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>");
}

TEST(PDFClip, RegionsAndRectangles) {
  PDFToSVG p;
  p.state().pageBox = pdf::Rect::make(0, 0, 100, 100);
  // With no clips the region is the page box, so pageBox has to be set first.
  EXPECT_EQ(geometry::Fonts::svgD(p.region({})), "M0 0L100 0L100 100L0 100Z");
  p.addClip(PDFToSVG::rectSub(pdf::Rect::make(0, 0, 50, 50)), false);
  p.addClip(PDFToSVG::rectSub(pdf::Rect::make(20, 20, 50, 50)), true);
  // Two rectangles are merged into one on the spot: 0 to 50 and 20 to 70 meet in 20 to 50. The
  // list does not grow, and the result is still marked as a rectangle, which keeps later cuts
  // simple.
  ASSERT_EQ(p.state().gs.clip.list.size(), 1u);
  EXPECT_TRUE(p.state().gs.clip.list[0]->rect);
  // The merged clip gets a number of its own. Regions are cached by clip id, so under a reused id
  // an earlier region could be returned for the new shape.
  EXPECT_EQ(p.state().gs.clip.list[0]->id, 2);
  EXPECT_EQ(geometry::Fonts::svgD(p.state().gs.clip.list[0]->subs), "M20 20L50 20L50 50L20 50Z");
  // Disjoint rectangles leave nothing.
  p.addClip(PDFToSVG::rectSub(pdf::Rect::make(60, 60, 10, 10)), false);
  EXPECT_TRUE(p.region(p.state().gs.clip.list).empty());
  // Rectangle edge tolerance and the cut tests.
  pdf::PClip rect(5, PDFToSVG::rectSub(pdf::Rect::make(10, 10, 10, 10)), false);
  // This box runs from 9.6 to 20.4 around a clip of 10 to 20. Sticking out by 0.4 is tolerated and
  // the object stays uncut; the next box sticks out by 0.6 and has to be cut.
  EXPECT_FALSE(rect.cuts(pdf::Rect::make(9.6, 9.6, 10.8, 10.8)));
  EXPECT_TRUE(rect.cuts(pdf::Rect::make(9.4, 10, 5, 5)));
  // Touching counts as a hit: a segment ending at x 10 meets a box that starts at 10, while one
  // ending at 9.9 does not.
  EXPECT_TRUE(pdf::PClip::hits({0, 0}, {10, 0}, pdf::Rect::make(10, -1, 2, 2)));
  EXPECT_FALSE(pdf::PClip::hits({0, 0}, {9.9, 0}, pdf::Rect::make(10, -1, 2, 2)));
  // A rotated square is no rectangle clip, nor is one with a curve.
  pdf::Path rot;
  // Four corners and a close are not enough to make a rectangle: these sides run diagonally, and
  // treating the shape as its bounding box would let the corners show.
  rot.moveTo({5, 0});
  rot.lineTo({10, 5});
  rot.lineTo({5, 10});
  rot.lineTo({0, 5});
  rot.close();
  EXPECT_FALSE(pdf::PClip(6, rot, false).rect);
  // Cache bound: past 400 entries it starts again.
  for (int i = 0; i < 401; ++i) p.state().regions[{1000 + i}] = {};
  // Empty regions will do, as only their number matters. With 401 entries in place the next
  // region() call clears the map and then stores its own result, leaving one.
  auto c = std::make_shared<pdf::PClip>(7, PDFToSVG::rectSub(pdf::Rect::make(0, 0, 1, 1)), false);
  p.region({c});
  EXPECT_EQ(p.state().regions.size(), 1u);
}

TEST(PDFForms, RecursionAndState) {
  fixture::Doc self;
  self.objects["F"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /F @F >> >> >>",
                       "0 0 1 1 re f /F Do"};
  self.pages.push_back({"/F Do", "<< /XObject << /F @F >> >>", "", 100, 100});
  auto r = PDFToSVG::convert(fixture::pdf(self), 60);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["paths"], 1);  // never drawn again inside itself

  // Nor through another: A draws B, which draws A.
  fixture::Doc pair;
  // A paints its square and draws B twice; each B paints and skips its calls to A, which is still
  // open. That makes three paths, and the page's own call to B gives three more the other way
  // round. A form is barred only while it is being drawn, so the second B beside the first is not
  // lost.
  pair.objects["A"] = {"<< /Type /XObject /Subtype /Form >>", "0 0 1 1 re f /B Do /B Do"};
  pair.objects["B"] = {"<< /Type /XObject /Subtype /Form >>", "0 0 2 2 re f /A Do /A Do"};
  pair.pages.push_back({"/A Do /B Do", "<< /XObject << /A @A /B @B >> >>", "", 100, 100});
  auto p = PDFToSVG::convert(fixture::pdf(pair), 60);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["paths"], 6);  // A, B, B; then B, A, A

  // A chain of distinct forms nests to the depth limit: depths 0 through 11.
  fixture::Doc chain;
  // C0 to C12 each draw the next form, and only C13 points to itself. The check against recursion
  // therefore cannot be what ends the chain: without the depth limit there would be 14 paths, not
  // 12.
  for (int i = 0; i < 14; ++i)
    chain.objects["C" + std::to_string(i)] = {
        "<< /Type /XObject /Subtype /Form /Resources << /XObject << /N @C" + std::to_string(std::min(i + 1, 13)) +
            " >> >> >>",
        "0 0 1 1 re f /N Do"};
  chain.pages.push_back({"/N Do", "<< /XObject << /N @C0 >> >>", "", 100, 100});
  auto c = PDFToSVG::convert(fixture::pdf(chain), 60);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["paths"], 12);

  // Unbalanced q and Q inside a form never reach past it.
  fixture::Doc unbalanced;
  // The three Q may not pop the page's own q, and the three q left open have to be dropped when
  // the form ends, or the page's Q would undo one of those instead. The width of 7 and the red
  // stay inside: the page strokes with 2 and, after its Q, with the default 1.
  unbalanced.objects["A"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>", "Q Q Q 7 w 1 0 0 RG q q q"};
  unbalanced.pages.push_back(
      {"q 2 w /A Do 0 0 m 10 0 l S Q 0 0 m 10 0 l S", "<< /XObject << /A @A >> >>", "", 100, 100});
  auto u = PDFToSVG::convert(fixture::pdf(unbalanced), 60);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(body(u[0]["svg"]),
            "<path d=\"M0 100L10 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"2\"/>\n"
            "<path d=\"M0 100L10 100\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>");
}

TEST(PDFForms, MatrixBoxAndResources) {
  fixture::Doc d;
  // The matrix doubles and then shifts by 10, so 0 to 10 becomes 10 to 30. The box goes through
  // the same matrix, becomes 10 to 210 and cuts nothing here.
  d.objects["M"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 10 10] >>",
                    "0 0 10 10 re f"};
  // A matrix with four numbers in place of six is ignored as a whole, so the square keeps its size
  // of 10.
  d.objects["M4"] = {"<< /Type /XObject /Subtype /Form /Matrix [2 0 0 2] >>", "0 0 10 10 re f"};
  // Only objects with the subtype Form are drawn. This one, the one with no subtype and the name
  // missing from the resources are passed over without ending the page.
  d.objects["PS"] = {"<< /Type /XObject /Subtype /PS >>", "0 0 10 10 re f"};
  d.objects["N"] = {"<< /Type /XObject >>", "0 0 10 10 re f"};
  // Without resources of its own the form finds the page's.
  d.objects["Outer"] = {"<< /Type /XObject /Subtype /Form >>", "/M4 Do"};
  d.pages.push_back({"/M Do /M4 Do /PS Do /N Do /Outer Do /Missing Do",
                     "<< /XObject << /M @M /M4 @M4 /PS @PS /N @N /Outer @Outer >> >>", "", 100, 100});
  auto r = PDFToSVG::convert(fixture::pdf(d), 60);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(body(r[0]["svg"]),
            "<path d=\"M10 90L30 90L30 70L10 70Z\" fill=\"#000000\"/>\n"
            "<path d=\"M0 100L10 100L10 90L0 90Z\" fill=\"#000000\"/>\n"
            "<path d=\"M0 100L10 100L10 90L0 90Z\" fill=\"#000000\"/>");
}

TEST(PDFForms, BoundingBoxClips) {
  fixture::Doc d;
  d.objects["B"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] >>", "1 0 0 rg 0 0 100 100 re f"};
  d.pages.push_back({"/B Do", "<< /XObject << /B @B >> >>", "", 100, 100});
  auto r = PDFToSVG::convert(fixture::pdf(d), 60);
  ASSERT_EQ(r.size(), 1u);
  std::string b = body(r[0]["svg"]);
  EXPECT_NE(b.find("fill=\"#FF0000\""), std::string::npos);
  // The cut fill covers exactly the box's 50 x 50 corner.
  auto paths = ds(b);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(boxOf(paths[0]), geometry::Rect::fromPoints({0, 50}, {50, 100}));
}

TEST(PDFMarked, OptionalContentAndGroups) {
  fixture::Doc d;
  d.objects["Off"] = {"<< /Type /OCG /Name (Hidden layer) >>", std::nullopt};
  d.objects["On"] = {"<< /Type /OCG /Name (Shown layer) >>", std::nullopt};
  d.catalogExtra = "/OCProperties << /OCGs [@Off @On] /D << /OFF [@Off] >> >>";
  // The inner EMC closes only the Span, so the square at 2 2 and the line after it remain hidden
  // until the outer EMC. BDC with a single operand still opens a group, and the surplus EMC after
  // that group does nothing. The last group is never closed by the content, so its closing tag has
  // to be added at the end of the page. Its square is red because the colour set in the shown
  // layer carries on past EMC.
  d.pages.push_back(
      {"/OC /P1 BDC 0 0 1 1 re f /Span BMC 2 2 1 1 re f EMC 0 0 m 1 1 l 0 0 50 50 re W n EMC "
       "/OC /P2 BDC 1 0 0 rg 5 5 1 1 re f EMC "
       "/MIRVOGroup BDC 0 0 1 RG 0 0 m 9 9 l S EMC EMC "
       "/MIRVOGroup << >> BDC 8 8 1 1 re f",
       "<< /Properties << /P1 @Off /P2 @On >> >>", "", 100, 100});
  std::string bytes = fixture::pdf(d);
  auto r = PDFToSVG::convert(bytes, 60);
  ASSERT_EQ(r.size(), 1u);
  // The clip set inside hidden content still takes effect; nothing painted here reaches its edge.
  EXPECT_EQ(body(r[0]["svg"]),
            "<path d=\"M5 95L6 95L6 94L5 94Z\" fill=\"#FF0000\"/>\n"
            "<g data-mvg=\"1\">\n"
            "<path d=\"M0 100L9 91\" fill=\"none\" stroke=\"#0000FF\" stroke-width=\"1\"/>\n"
            "</g>\n"
            "<g data-mvg=\"1\">\n"
            "<path d=\"M8 92L9 92L9 91L8 91Z\" fill=\"#FF0000\"/>\n"
            "</g>");
  // The hide map turns groups on and off by name.
  auto shown =
      PDFToSVG::convert(bytes, 60, nullptr, std::nullopt, nullptr, {{"Hidden layer", false}, {"Shown layer", true}});
  // True in the map means hidden. False for the first layer overrides the file's OFF list and
  // brings back the squares at 0 0 and 2 2; true for the second removes the one at 5 5.
  ASSERT_EQ(shown.size(), 1u);
  std::string b = body(shown[0]["svg"]);
  EXPECT_NE(b.find("M0 100L1 100L1 99L0 99Z"), std::string::npos) << b;
  EXPECT_NE(b.find("M2 98L3 98L3 97L2 97Z"), std::string::npos) << b;
  EXPECT_EQ(b.find("M5 95"), std::string::npos) << b;
}

TEST(PDFHostile, BoundedWork) {
  // These cases ask only that the conversion ends and still returns its page; what was drawn is
  // not judged. The label names the case when it fails.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"deep arrays", std::string(200000, '[') + " 0 0 m 1 1 l S"},
      {"deep dicts", std::string(100000, '<') + " 0 0 m 1 1 l S"},
      {"unclosed string", "(abc 0 0 m 1 1 l S"},
      {"many saves",
       [] {
         std::string s;
         for (int i = 0; i < 200000; ++i) s += "q ";
         return s + "0 0 m 1 1 l S";
       }()},
      {"bad tokens", "0 0 m 1 1 l S ) > } { ] 1.2.3 -- /#zz BI /W 1 ID \xff\xfe EI 0 0 m 2 2 l S"},
      {"self-crossing clip under many strokes",
       [] {
         std::string clip = "50 50 m ", strokes;
         // The points go round by 0.008 radians a step, 6.39 in all and so a little more than a
         // full turn, while every other one is raised by 5. The zigzag thus overlaps its own
         // start.
         for (int i = 0; i < 800; ++i)
           clip += std::to_string(50 + 40 * std::cos(i * 0.008)) + " " +
                   std::to_string(50 + 40 * std::sin(i * 0.008) + 5 * (i % 2)) + " l ";
         // Each step adds a separate line across the page. With 800 lines against some 800 clip
         // edges, testing every pair would take about 640,000 checks.
         for (int i = 0; i < 800; ++i)
           strokes += "0 " + std::to_string(i % 100) + " m 100 " + std::to_string((i * 7) % 100) + " l ";
         return clip + "h W n " + strokes + "S";
       }()},
      {"clip too large for booleans",
       [] {
         std::string clip = "50 50 m ";
         // The points jump between x 90 and 10 while y creeps up by 0.003, which makes about
         // 30,000 nearly parallel edges across the page.
         for (int i = 0; i < 30000; ++i)
           clip += std::to_string(i % 2 ? 10 : 90) + " " + std::to_string(i * 0.003) + " l ";
         return clip + "h W n 0 0 100 100 re f 0 0 m 100 100 l S";
       }()},
      {"integers past 64 bits",
       "q 2 0 cm 888888888888888888[8888888888888888888888 -99999999999999999999999] 0 d "
       "/OC << /X 77777777777777777777777 >> BDC 0 0 m 1 1 l S EMC"},
      {"huge numbers", "1e308 1e308 m 1e308 -1e308 l 99999999999999999999 w S 1e400 0 0 1e400 0 0 cm 0 0 5 5 re f"},
  };
  for (const auto& c : cases) {
    auto r = PDFToSVG::convert(fixture::pdf(c.content, "<< >>", 100, 100), 60);
    EXPECT_EQ(r.size(), 1u) << c.what;
  }
  // A form that draws itself four times at each level: 4^12 draws unless bounded.
  fixture::Doc bomb;
  bomb.objects["F"] = {"<< /Type /XObject /Subtype /Form /Resources << /XObject << /F @F >> >> >>",
                       "/F Do /F Do /F Do /F Do 0 0 1 1 re f"};
  bomb.pages.push_back({"/F Do", "<< /XObject << /F @F >> >>", "", 100, 100});
  auto r = PDFToSVG::convert(fixture::pdf(bomb), 60);
  EXPECT_EQ(r.size(), 1u);
}

TEST(PDFOperators, TheTableListsEveryOperatorOnce) {
  const std::set<std::string> format = {
      "b",  "B",  "b*", "B*", "BDC", "BI",  "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0",
      "d1", "Do", "DP", "EI", "EMC", "ET",  "EX",  "f",  "F",  "f*", "G",  "g",  "gs", "h",  "i",
      "ID", "j",  "J",  "K",  "k",   "l",   "m",   "M",  "MP", "n",  "q",  "Q",  "re", "RG", "rg",
      "ri", "s",  "S",  "SC", "sc",  "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj", "TJ",
      "TL", "Tm", "Tr", "Ts", "Tw",  "Tz",  "v",   "w",  "W",  "W*", "y",  "'",  "\""};
  // A set swallows duplicates silently, so the count makes sure that no name in the list above was
  // typed twice or left out.
  ASSERT_EQ(format.size(), 73u);
  std::set<std::string> listed;
  int handled = 0;
  for (size_t i = 0; i < pdf::ops::all().size(); ++i) {
    const auto& op = pdf::ops::all()[i];
    // The insert reports false for a name already seen. Together with the comparison after the
    // loop this shows that the table has no repeats, no gaps and no extra names.
    EXPECT_TRUE(listed.insert(std::string(op.name)).second) << op.name;
    EXPECT_FALSE(op.what.empty()) << op.name;
    // The scanner finds exactly the operators that have a handler.
    EXPECT_EQ(pdf::ops::table().find(op.name), op.run ? int(i) : -1) << op.name;
    handled += op.run != nullptr;
  }
  EXPECT_EQ(listed, format);
  // Ten of the 73 operators are listed without a handler. Adding or removing a handler changes
  // this number, so it has to be updated along with the table.
  EXPECT_EQ(handled, 63);  // the whole table: sh and text included
  EXPECT_EQ(pdf::ops::table().find("xyz"), -1);
}
