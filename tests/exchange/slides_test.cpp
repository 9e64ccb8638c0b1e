// The slide picture trace's pieces (the drawing package, crops, PDF pages,
// the macro's answers) and the Place on Slide, deck and engine routes
// through the real server of this process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <tuple>

#include "app/config.h"
#include "exchange/place_file.h"
#include "exchange/slide_pic.h"
#include "pictures/img.h"
#include "platform/core/net.h"
#include "platform/core/queues.h"
#include "platform/docs/package.h"
#include "platform/docs/pattern.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/static_web.h"
#include "tests/support/doc_fixture.h"
#include "tests/support/main_loop.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using namespace testing_support;
using app::Json;
namespace fs = std::filesystem;
using exchange::SlidePic::Unpacked;

namespace {

// A w x h opaque picture whose pixel (x, y) is red x % 256, green y % 256.
platform::Bitmap picture(int w, int h) {
  auto bm = platform::Bitmap::make(w, h, false);
  for (int y = 0; y < h; ++y) {
    // Rows are found through the stride, since a row in memory may be longer than its pixels. Each
    // pixel is one 32-bit value with alpha on top, then red, green and blue.
    auto* row = reinterpret_cast<uint32_t*>(bm->data() + static_cast<size_t>(y) * bm->stride());
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (uint32_t(x % 256) << 16) | (uint32_t(y % 256) << 8);
  }
  bm->changed();
  return *bm;
}
// The mask drops alpha, so callers compare colours only. Nothing checks x and y, which must lie
// inside the bitmap.
uint32_t pixel(const platform::Bitmap& b, int x, int y) {
  return reinterpret_cast<const uint32_t*>(b.data() + static_cast<size_t>(y) * b.stride())[x] & 0xFFFFFF;
}
std::string png(int w, int h) { return *pictures::Img::png(picture(w, h)); }

const std::string SVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";

// The crop tag goes after the blips, inside the same blipFill. The a, pic and r prefixes are not
// declared here, so unpack must not insist on declared namespaces.
std::string drawing(const std::string& blips, const std::string& crop = "") {
  return R"(<?xml version="1.0"?><a:graphic><pic:blipFill>)" + blips + crop + "</pic:blipFill></a:graphic>";
}
// Targets are relative to the folder of the drawing part, not to the package root: from
// clipboard/drawings, ../media/image1.png means clipboard/media/image1.png.
std::string rels(const std::vector<std::pair<std::string, std::string>>& idTargets) {
  std::string r = R"(<?xml version="1.0"?><Relationships>)";
  for (const auto& [id, target] : idTargets)
    r += R"(<Relationship Id=")" + id + R"(" Type="image" Target=")" + target + R"("/>)";
  return r + "</Relationships>";
}
// A drawing package as PowerPoint puts it on the pasteboard.
std::string package(const std::string& draw, const std::string& rel, std::vector<fixture::ZipMember> more) {
  // The relationships part has to sit in _rels beside the drawing and carry its name plus .rels.
  // Media parts come from the caller under full package names, so a test can leave one out or
  // misplace it.
  std::vector<fixture::ZipMember> m = {{"[Content_Types].xml", "<Types/>"},
                                       {"clipboard/drawings/_rels/drawing1.xml.rels", rel},
                                       {"clipboard/drawings/drawing1.xml", draw}};
  for (auto& x : more) m.push_back(std::move(x));
  return fixture::zip(m);
}

}  // namespace

TEST(SlidePic, UnpacksTheDrawingsPicture) {
  const std::string bitmap = png(40, 20);
  // Crop values are thousandths of a percent of the picture's side, so l="10000" cuts a tenth off
  // the left.
  const std::string cropTag = R"(<a:srcRect l="10000" r="20000" b="50000"/>)";
  // A vector picture wins over the bitmap beside it, crop and all.
  auto svg = exchange::SlidePic::unpack(package(
      drawing(R"(<a:blip r:embed="rId1"><a:extLst><asvg:svgBlip xmlns:asvg="x" r:embed="rId2"/></a:extLst></a:blip>)",
              cropTag),
      rels({{"rId1", "../media/image1.png"}, {"rId2", "../media/image2.svg"}}),
      {{"clipboard/media/image1.png", bitmap}, {"clipboard/media/image2.svg", SVG}}));
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->kind, "svg");
  EXPECT_EQ(svg->bytes, SVG);
  // The order is left, top, right, bottom. The tag has no t, so the second value falls back to 0.
  EXPECT_EQ(svg->crop, (std::array<double, 4>{10000, 0, 20000, 50000}));

  auto bm =
      exchange::SlidePic::unpack(package(drawing(R"(<a:blip r:embed="rId7"/>)", R"(<a:srcRect l="-5000" t="3"/>)"),
                                         rels({{"rId1", "../media/other.png"}, {"rId7", "../media/Image3.PNG"}}),
                                         {{"clipboard/media/Image3.PNG", bitmap}}));
  // The blip names rId7, so taking the first relationship would look for other.png, which the
  // package does not hold. The upper-case extension still gives the kind png, and a negative crop
  // comes back as written; cropped() is what limits it to the image.
  ASSERT_TRUE(bm);
  EXPECT_EQ(bm->kind, "png");
  EXPECT_EQ(bm->bytes, bitmap);
  EXPECT_EQ(bm->crop, (std::array<double, 4>{-5000, 3, 0, 0}));
}

TEST(SlidePic, PackagesThatGiveNoPicture) {
  // A real PNG, so that the rows using it fail for the fault they name and not for bad picture
  // bytes.
  const std::string outside = png(8, 8);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // In the outside row the target climbs four folders from a part only two deep. A reader that
  // stopped climbing at the root would land on image1.png, which is there to be found, so the row
  // fails unless such a path is refused.
  const std::vector<Case> cases = {
      {"not a zip", "PKnot really"},
      {"no drawing part", fixture::zip({{"clipboard/media/image1.png", outside}})},
      {"a target outside the package", package(drawing(R"(<a:blip r:embed="rId1"/>)"),
                                               rels({{"rId1", "../../../../image1.png"}}), {{"image1.png", outside}})},
      {"a link entry",
       package(drawing(R"(<a:blip r:embed="rId1"/>)"), rels({{"rId1", "../media/image1.png"}}),
               {fixture::ZipMember{"clipboard/media/image1.png", "/etc/passwd", false, "", 0, "", {}, true}})},
      {"no relationship", package(drawing(R"(<a:blip r:embed="rId9"/>)"), rels({{"rId1", "../media/a.png"}}),
                                  {{"clipboard/media/a.png", outside}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(exchange::SlidePic::unpack(c.bytes)) << c.what;

  // More entries than a drawing ever holds.
  std::vector<fixture::ZipMember> many;
  for (int i = 0; i < 10001; ++i) many.push_back({"clipboard/media/x" + std::to_string(i), "x"});
  // The 10001 media entries and the three fixed parts make 10004. The target x1 exists, so only
  // the number of entries can be the reason for the refusal.
  EXPECT_FALSE(exchange::SlidePic::unpack(
      package(drawing(R"(<a:blip r:embed="rId1"/>)"), rels({{"rId1", "../media/x1"}}), many)));
  // The same package with 9003 entries unpacks, which shows that the count made the difference.
  // Its picture is the single letter x under a name without extension, so unpack hands over bytes
  // without decoding them.
  EXPECT_TRUE(
      exchange::SlidePic::unpack(package(drawing(R"(<a:blip r:embed="rId1"/>)"), rels({{"rId1", "../media/x1"}}),
                                         std::vector<fixture::ZipMember>(many.begin(), many.begin() + 9000))));
}

TEST(SlidePic, AZipBombGivesUp) {
  fixture::ZipMember bomb{"clipboard/media/image1.png", ""};
  bomb.fill = std::string(1 << 20, 'A');
  bomb.fillTimes = 1024;  // a gigabyte unpacked
  const std::string bytes =
      package(drawing(R"(<a:blip r:embed="rId1"/>)"), rels({{"rId1", "../media/image1.png"}}), {bomb});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(exchange::SlidePic::unpack(bytes));
  // Its bound is 5 s; a busy machine gets the rest.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30);

  // Past its time, a package reads nothing more.
  auto pkg = platform::Package::open(bytes, {256ull << 20, 10000, 0});
  // The last limit given to open is the time allowed, here 0. Opening still succeeds; the first
  // read is refused although the part exists, and timedOut tells this apart from a missing part.
  ASSERT_TRUE(pkg);
  EXPECT_FALSE(pkg->read("[Content_Types].xml"));
  EXPECT_TRUE(pkg->timedOut());
}

TEST(SlidePic, PatternsAreBounded) {
  // A pattern that backtracks without end on a long part fails instead of
  // running out of stack or time.
  platform::Pattern p(R"rx((a|aa)*b)rx");
  // With no b in the text, each way of splitting the run into a and aa is a candidate: five
  // letters split 8 ways, and the number grows exponentially. Giving up counts as no match.
  EXPECT_FALSE(p.find(std::string(100000, 'a')));
  // The same object still matches after giving up. Index 0 is the whole match, index 1 the first
  // group.
  EXPECT_EQ((*p.find("xxaab"))[0], "aab");
  platform::Pattern rel(R"rx(<a:blip\b[^>]*r:embed="([^"]+)")rx");
  const std::string huge = "<a:blip " + std::string(5 << 20, ' ') + R"(r:embed="rId1")";
  // The text holds no >, so the greedy [^>]* can run to its end and must then step back to
  // r:embed. The bound on backtracking must leave room for a plain match across 5 MB.
  EXPECT_EQ((*rel.find(huge))[1], "rId1");
}

TEST(SlidePic, Crops) {
  struct Case {
    std::array<double, 4> crop;
    // The rectangle of the source that should remain, in pixels from its top left corner.
    int x, y, w, h;
  };
  // On the 1000 x 500 source the first row cuts 100 pixels left, 200 right and 250 below, leaving
  // 700 x 250 at (100, 0). Negative values would reach past the image and stop at its edge. For
  // 50050 the left edge falls at 500.5 and moves out to 500.
  const std::vector<Case> cases = {
      {{10000, 0, 20000, 50000}, 100, 0, 700, 250},
      {{0, 0, 0, 0}, 0, 0, 1000, 500},
      {{-5000, 0, 0, 0}, 0, 0, 1000, 500},
      {{-5000, -5000, 10000, 10000}, 0, 0, 900, 450},
      {{25000, 10000, -10000, 0}, 250, 50, 750, 450},
      {{0, 0, 99999, 0}, 0, 0, 1, 500},      // under a pixel: one pixel wide
      {{50050, 0, 0, 0}, 500, 0, 500, 500},  // widened to whole pixels
      {{200000, 0, 0, 0}, 0, 0, 1000, 500},  // nothing on the image: the image
  };
  const platform::Bitmap src = picture(1000, 500);
  for (const auto& c : cases) {
    platform::Bitmap out = exchange::SlidePic::cropped(src, c.crop);
    EXPECT_EQ(out.width(), c.w) << c.crop[0];
    EXPECT_EQ(out.height(), c.h) << c.crop[0];
    // The size and two opposite corners together fix the rectangle. Colours repeat every 256
    // pixels, so a corner alone would miss a shift by exactly that much.
    EXPECT_EQ(pixel(out, 0, 0), pixel(src, c.x, c.y)) << c.crop[0];
    EXPECT_EQ(pixel(out, out.width() - 1, out.height() - 1), pixel(src, c.x + c.w - 1, c.y + c.h - 1)) << c.crop[0];
  }
}

// Whether two bitmaps hold the same size, alpha and pixels.
bool samePixels(const platform::Bitmap& a, const platform::Bitmap& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.alpha() != b.alpha()) return false;
  // Rows are compared one at a time over their pixels only, because the strides may differ and
  // bytes after the last pixel mean nothing.
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.data() + static_cast<size_t>(y) * a.stride(), b.data() + static_cast<size_t>(y) * b.stride(),
                    static_cast<size_t>(a.width()) * 4) != 0)
      return false;
  return true;
}

TEST(SlidePic, DecodesOnlyWhatTheCropKeeps) {
  // Cut while decoding, the picture matches the whole picture decoded and
  // then cut: PNGs read row by row, one interlaced, one turned by its eXIf
  // chunk, and a turned JPEG.
  const std::string dir = std::string(ZQ_FIXTURES) + "/pictures/";
  // A file that cannot be opened gives an empty string, which the check at the top of the loop
  // below turns into a failure.
  auto file = [&](const std::string& name) {
    std::ifstream in(dir + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::string> pictures = {png(300, 200),          file("alpha.png"),      file("deep.png"),
                                             file("split-grey.png"), file("interlaced.png"), file("rot6.png"),
                                             file("rot6.jpg")};
  const std::vector<std::array<double, 4>> crops = {
      {0, 0, 0, 0},     {10000, 0, 20000, 50000}, {25000, 10000, -10000, 0}, {-5000, -5000, 10000, 10000},
      {0, 0, 99999, 0}, {50050, 33333, 0, 12345}, {200000, 0, 0, 0},         {0, 70000, 0, 0},
      {0, 0, 0, 99999}};
  for (size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_FALSE(pictures[i].empty()) << i;
    auto whole = pictures::Img::cg(pictures[i]);
    ASSERT_TRUE(whole) << i;
    for (const auto& crop : crops) {
      auto got = exchange::SlidePic::picture(pictures[i], crop);
      ASSERT_TRUE(got) << i;
      // cropped() serves as the reference here, and the Crops test checks it by itself. Crops that
      // keep nothing or under a pixel are included, so both paths must agree on those fallbacks
      // too.
      EXPECT_TRUE(samePixels(*got, exchange::SlidePic::cropped(*whole, crop))) << i << " " << crop[0] << " " << crop[1];
    }
  }
  // The crop is of the picture as it is seen: 37 x 23 and 40 x 20 stored,
  // both turned a quarter.
  for (auto [name, w, h] : {std::tuple{"rot6.png", 12, 37}, std::tuple{"rot6.jpg", 10, 40}}) {
    // Seen upright, rot6.png is 23 x 37; half its width is 11.5, widened to 12. The JPEG is 20 x
    // 40 and gives 10. Cropping before turning would give other sizes.
    auto half = exchange::SlidePic::picture(file(name), {0, 0, 50000, 0});
    ASSERT_TRUE(half) << name;
    EXPECT_EQ(half->width(), w) << name;
    EXPECT_EQ(half->height(), h) << name;
  }
  EXPECT_FALSE(exchange::SlidePic::picture("not a picture", {10000, 0, 0, 0}));

  // Rows below the crop are never read: a PNG of noise (which barely
  // compresses) cut short well after the crop's rows still gives the crop,
  // though the whole picture does not decode.
  auto noisy = platform::Bitmap::make(300, 2000, false);
  uint32_t seed = 7;
  for (int y = 0; y < 2000; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(noisy->data() + static_cast<size_t>(y) * noisy->stride());
    // The generator wraps at 32 bits and starts from a fixed seed, so each run makes the same
    // noise. The shift keeps its upper 24 bits as the colour, as the low bits of such a generator
    // repeat soon, and leaves the top byte free for full alpha.
    for (int x = 0; x < 300; ++x) row[x] = 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
  }
  noisy->changed();
  const std::string full = *pictures::Img::png(*noisy);
  const std::string shortened = full.substr(0, full.size() / 2);
  // This proves the cut does damage; if the shortened file still decoded, the crop below would
  // show nothing.
  EXPECT_FALSE(pictures::Img::cg(shortened));
  auto top = exchange::SlidePic::picture(shortened, {0, 0, 0, 90000});
  ASSERT_TRUE(top);
  // Cutting 90 percent off the bottom of 2000 rows leaves 200, well within the half of the file
  // that remains.
  EXPECT_EQ(top->height(), 200);
  EXPECT_TRUE(samePixels(*top, exchange::SlidePic::cropped(*pictures::Img::cg(full), {0, 0, 0, 90000})));
}

TEST(SlidePic, RendersPDFPagesAt2000Pixels) {
  struct Page {
    // The page size in points, followed by the expected picture in pixels.
    double w, h;
    int pw, ph;
  };
  // Letter and A4 pages, either way up, come to 2000 exactly.
  for (auto [w, h, pw, ph] : std::vector<Page>{{720, 540, 2000, 1500},
                                               {300, 900, 666, 2000},
                                               {612, 792, 1545, 2000},
                                               {792, 612, 2000, 1545},
                                               {595.276, 841.89, 1414, 2000},
                                               {841.89, 595.276, 2000, 1414}}) {
    auto out = exchange::SlidePic::renderPDF(fixture::pdf("0 0 1 rg 0 0 10 10 re f", "<< >>", w, h));
    ASSERT_TRUE(out);
    auto bm = pictures::Img::cg(*out);
    ASSERT_TRUE(bm);
    // The longer side becomes 2000 and the other keeps the proportion, rounded down: 300 x 900
    // gives 666.67, so 666.
    EXPECT_EQ(bm->width(), pw) << w << " x " << h;
    EXPECT_EQ(bm->height(), ph) << w << " x " << h;
    EXPECT_TRUE(bm->alpha());
  }
  EXPECT_FALSE(exchange::SlidePic::renderPDF("%PDF-1.4 nothing"));
}

TEST(SlidePic, ReadsTheMacrosAnswer) {
  // The fields after OK are left, top, width, height, rotation, the two flips, name and kind. A
  // number that does not parse, as x or nothing, becomes 0, and an empty name becomes Picture.
  // Slide and shape come from the arguments, not from the answer.
  auto o = exchange::SlidePic::origin("OK|10.5|20|x||90|1|0||png", "3", "7");
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (Json{{"slide", "3"},
                      {"shape", "7"},
                      {"name", "Picture"},
                      {"l", 10.5},
                      {"t", 20.0},
                      {"w", 0.0},
                      {"h", 0.0},
                      {"rot", 90.0},
                      {"fh", true},
                      {"fv", false}}));
  // Fields after the kind are ignored.
  EXPECT_EQ((*exchange::SlidePic::origin("OK|1| 2|3 |4|5|true|1|Q3/Q4 Results|png|more", "a", "b"))["name"],
            "Q3/Q4 Results");
  // A space before a number makes it unreadable, so " 2" counts as 0.
  EXPECT_EQ((*exchange::SlidePic::origin("OK|1| 2|3 |4|5|true|1|n|p", "a", "b"))["t"], 0.0);
  // Without the kind there are nine fields, one too few, and the whole answer is refused.
  EXPECT_FALSE(exchange::SlidePic::origin("OK|1|2|3|4|5|1|0|name", "3", "7"));
  // A slash would split the file name into folders, so it becomes a dash.
  EXPECT_EQ(exchange::SlidePic::fileName("Q3/Q4 Results", "png"), "Q3-Q4 Results.png");
  // The name is cut to 80 characters before the extension goes on, so a long name cannot cost the
  // file its extension.
  EXPECT_EQ(exchange::SlidePic::fileName(std::string(90, 'e') + "\u0301", "svg"), std::string(80, 'e') + ".svg");

  using Is = platform::Bus::Reply::Is;
  // An answer passes through unchanged, even one that is itself an error. The three outcomes below
  // are turned into the same ERR| form, so callers have one format to read.
  EXPECT_EQ(exchange::SlidePic::answerOf({Is::answered, "ERR|Nope"}), "ERR|Nope");
  EXPECT_EQ(exchange::SlidePic::answerOf({Is::silent, ""}), "ERR|PowerPoint did not answer. (0)");
  EXPECT_EQ(exchange::SlidePic::answerOf({Is::failed, "No such method"}), "ERR|No such method (0)");
  EXPECT_EQ(exchange::SlidePic::answerOf({Is::denied, ""}),
            "ERR|This computer is blocking ZAR Quill Bay Ambrel from asking PowerPoint for the picture: allow \"ZAR "
            "Quill Bay Ambrel\" to call Microsoft PowerPoint (com.microsoft.Powerpoint) in the session bus's policy.");
}

TEST(SlidePic, TextsTheBusCannotCarryNeverReachIt) {
  // Not UTF-8, or holding a NUL: the answer of a PowerPoint that is not there.
  for (const std::string& arg : {std::string("\xff"), std::string("a\0b", 3)}) {
    // The callback writes to this local by reference, so the pump below must see the answer before
    // the loop moves on. The length 3 given for the second text keeps its NUL, which would
    // otherwise end the string.
    std::optional<std::string> answer;
    exchange::SlidePic::run("ZQuill_CopyPic", {"1", arg}, [&](std::string a) { answer = std::move(a); });
    EXPECT_TRUE(pump([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, "ERR|PowerPoint did not answer. (0)");
  }
}
