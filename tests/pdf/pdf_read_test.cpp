// POST /pdf/read and POST /pdf/layers through the real server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pdf/pdf_read.h"
#include "pictures/pics.h"
#include "platform/pictures/codecs.h"
#include "platform/core/text.h"
#include "tests/pdf/shading_fixtures.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;

namespace {

Json post(const std::string& target, const std::string& body, const char* type = "application/octet-stream") {
  int port = startTestServer();
  Reply r = get(port, target, {std::string("Content-Type: ") + type}, "POST", body);
  EXPECT_EQ(r.status, 200);
  return Json::parse(r.body, nullptr, false);
}

// The page picture's size, the alpha of its top-left pixel and the pixel
// at (10, 10) as 0xAARRGGBB.
struct Shape {
  int w = 0, h = 0, cornerAlpha = -1;
  uint32_t at10 = 0;
};
Shape shape(const Json& png) {
  std::string bytes;
  if (!png.is_object() || !platform::Text::unbase64(png["b64"].get<std::string>(), bytes)) return {};
  auto d = platform::Codecs::decode(bytes, {});
  if (!d) return {};
  Shape s{d->image.width(), d->image.height(), -1};
  if (d->image.alpha()) s.cornerAlpha = int(reinterpret_cast<const uint32_t*>(d->image.data())[0] >> 24);
  if (s.w > 10 && s.h > 10) s.at10 = reinterpret_cast<const uint32_t*>(d->image.data() + 10 * d->image.stride())[10];
  return s;
}

std::string save(const std::string& name, const std::string& bytes) {
  std::string p = tempDir("layers") + "/" + name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// Two layers, each with one square: Extra red, Base blue.
std::string layered() {
  fixture::Doc d;
  d.objects["extra"] = {"<< /Type /OCG /Name (Extra) >>"};
  d.objects["base"] = {"<< /Type /OCG /Name (Base) >>"};
  d.catalogExtra = "/OCProperties << /OCGs [@extra @base] /D << /Order [@extra @base] >> >>";
  d.pages.push_back({"/OC /a BDC 1 0 0 rg 0 0 10 10 re f EMC /OC /b BDC 0 0 1 rg 20 0 10 10 re f EMC",
                     "<< /Properties << /a @extra /b @base >> >>", "", 100, 100});
  return fixture::pdf(d);
}

}  // namespace

TEST(PDFReadRoute, AnswersAndPagePictures) {
  std::string soft = fixture::pdf(shading_fixtures::one("softImage"));
  fixture::Doc turned;
  turned.pages.push_back({"0 0 1 rg 0 0 100 100 re f", "<< >>", "/Rotate 90", 600, 800});
  const std::string turnedPDF = fixture::pdf(turned);
  // A strip, so that the largest picture stays small.
  const std::string strip = fixture::pdf("0 0 1 rg 0 0 200 2 re f", "<< >>", 200, 2);

  EXPECT_EQ(post("/pdf/read", ""), (Json{{"ok", false}, {"msg", "No PDF."}}));
  EXPECT_EQ(post("/pdf/read", "just some text"), (Json{{"ok", false}, {"msg", "not a PDF that can be read"}}));

  struct Case {
    std::string query, bytes;
    int w, h;  // 0: no picture
  } cases[] = {
      {"?png=1200&need=1", soft, 1200, 600},  {"?png=1200&need=1", turnedPDF, 1200, 900},
      {"?png=20000&need=1", strip, 8000, 80}, {"?png=abc&need=1", soft, 0, 0},
      {"?png=-5&need=1", soft, 0, 0},         {"?png=1200", turnedPDF, 0, 0},  // a page of paths alone needs none
      {"?png=300", soft, 300, 150},                                            // a soft mask counts in rough
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Json j = post("/pdf/read" + c.query, c.bytes);
    ASSERT_EQ(j["ok"], true) << j.dump().substr(0, 300);
    ASSERT_EQ(j["pages"].size(), 1u);
    Shape s = shape(j.value("png", Json()));
    EXPECT_EQ(s.w, c.w);
    EXPECT_EQ(s.h, c.h);
    if (c.w) {
      EXPECT_EQ(j["png"]["mime"], "image/png");
      EXPECT_EQ(j["png"]["w"], c.w);
    }
    // Turned upright: the square at the page's bottom left shows at the top left.
    if (c.bytes == turnedPDF && c.w) {
      EXPECT_EQ(s.at10, 0xFF0000FFu);
    }
  }

  // The soft-masked picture is among the pictures, by the key its page names;
  // the page picture leaves what nothing paints transparent.
  Json j = post("/pdf/read?png=1200&need=1", soft);
  std::string svg = j["pages"][0]["svg"];
  size_t at = svg.find("data-pic=\"");
  ASSERT_NE(at, std::string::npos);
  std::string key = svg.substr(at + 10, 24);
  EXPECT_TRUE(j["pics"].contains(key)) << j["pics"].dump().substr(0, 200);
  EXPECT_EQ(shape(j["png"]).cornerAlpha, 0);
  // A repeat: the same picture, from the cache.
  ASSERT_TRUE(pictures::Pics::cached("p1200" + pictures::Pics::key(soft)).has_value());
  EXPECT_EQ(post("/pdf/read?png=1200&need=1", soft)["png"], j["png"]);
}

TEST(PDFLayersRoute, HidesNamedLayersOfRealFiles) {
  std::string pdf = save("layers.pdf", layered());
  auto layers = [](const Json& body) { return post("/pdf/layers", body.dump(), "application/json"); };

  Json all = layers({{"path", pdf}});
  ASSERT_EQ(all["ok"], true);
  EXPECT_NE(all["svg"].get<std::string>().find("#FF0000"), std::string::npos);
  EXPECT_NE(all["svg"].get<std::string>().find("#0000FF"), std::string::npos);
  EXPECT_TRUE(all["pics"].is_object());

  Json hidden = layers({{"path", pdf}, {"hide", {{"Extra", true}}}});
  ASSERT_EQ(hidden["ok"], true);
  EXPECT_EQ(hidden["svg"].get<std::string>().find("#FF0000"), std::string::npos);
  EXPECT_NE(hidden["svg"].get<std::string>().find("#0000FF"), std::string::npos);
  // A hide value that is no object hides nothing.
  EXPECT_EQ(layers({{"path", pdf}, {"hide", "Extra"}})["svg"], all["svg"]);

  std::string png = save("picture.png", "\x89PNG\r\n\x1a\n");
  std::string ai = save("drawing.AI", layered());
  std::string text = save("note.pdf", "no pdf here");
  const Json notPDF{{"ok", false}, {"msg", "Not a PDF."}};
  for (const std::string& p : {std::string("layers.pdf"), png, pdf + ".missing.pdf", std::string("/"),
                               std::filesystem::path(pdf).parent_path().string()})
    EXPECT_EQ(layers({{"path", p}}), notPDF) << p;
  EXPECT_EQ(layers(Json::object()), notPDF);
  EXPECT_EQ(layers({{"path", ai}})["ok"], true);
  EXPECT_EQ(layers({{"path", text}}), (Json{{"ok", false}, {"msg", "That PDF could not be read."}}));
}
