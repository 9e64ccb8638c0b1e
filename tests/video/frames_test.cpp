// Frames of films through POST /testvideoframe on the real server, checked
// by their pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <utility>

#include "app/config.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/video/video_support.h"
#include "video/film.h"

using app::Json;
using namespace testing_support;
using namespace testing_video;

namespace {
int g_port = 0;
std::string g_dir;
std::unique_ptr<server::Server> g_server;

class VideoFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (g_server) return;
    std::string dir = g_dir = tempDir("videoframes");
    g_port = freePort();
    app::StartInput in;
    in.identifier = std::string(ZQ_ID_STUDIO) + ".test";
    in.shortVersion = "1.0";
    in.tempDir = dir;
    in.env = {{"ZQUILL_FILES_TEST_PORT", std::to_string(g_port)},
              {"ZQUILL_FILES_TEST_NOWINDOW", "1"},
              {"ZQUILL_FILES_TEST_PAGES", "1"}};
    app::G = app::makeSettings(in);
    ASSERT_TRUE(app::G.TEST_PAGES);
    platform::Main::adoptCurrentThread();
    server::installRoutes();
    g_server = std::make_unique<server::Server>();
    g_server->start();
    ASSERT_TRUE(waitForPort(g_port, 5));
  }
};

Json post(const Json& body) {
  Reply r = get(g_port, "/testvideoframe", {"Content-Type: application/json"}, "POST", body.dump());
  EXPECT_EQ(r.status, 200);
  return Json::parse(r.body, nullptr, false);
}

std::string b64(const std::string& s) { return platform::Text::base64(s); }

platform::Bitmap decodeFrame(const Json& reply, std::size_t i) {
  std::string png;
  EXPECT_TRUE(reply["frames"][i].is_string());
  EXPECT_TRUE(platform::Text::unbase64(reply["frames"][i].get<std::string>(), png));
  auto d = platform::Codecs::decode(png, {});
  EXPECT_TRUE(d.has_value()) << "frame " << i << " is not a picture";
  return d ? d->image : platform::Bitmap();
}

// Small films: 192 x 108, 30 fps, two pages of one colour each.
const uint32_t RED = 0xffff0000, BLUE = 0xff0000ff, GREEN = 0xff00ff00, WHITE = 0xffffffff;
Json twoPages(const std::string& transition, Json more = Json::object()) {
  Json body = {{"w", 192}, {"h", 108}, {"fps", 30}, {"durs", {1, 1}}, {"transition", transition},
               {"pages", {b64(pngOf(192, 108, RED)), b64(pngOf(192, 108, BLUE))}}};
  for (auto it = more.begin(); it != more.end(); ++it) body[it.key()] = it.value();
  return body;
}
// Frame e of scene 0 whose progress in the 24-frame window is nearest p.
long long frameAt(double p) { return 6 + std::lround(p * 25) - 1; }
}  // namespace

TEST_F(VideoFrames, PageIsFittedCentredUprightOverTheBackground) {
  // A 100 x 50 page: red top half, blue bottom half, a green left quarter.
  auto page = pngWith(100, 50, [](int x, int y) { return x < 25 ? GREEN : y < 25 ? RED : BLUE; });
  Json r = post({{"w", 192}, {"h", 108}, {"bg", "#ff8000"}, {"pages", {b64(page)}}, {"frames", {{0, 0}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["w"], 192);
  EXPECT_EQ(r["h"], 108);
  EXPECT_EQ(r["nf"], Json::array({90}));
  platform::Bitmap f = decodeFrame(r, 0);
  ASSERT_EQ(f.width(), 192);
  ASSERT_EQ(f.height(), 108);
  // k = 1.92: the page covers rows 6 to 101.
  EXPECT_TRUE(near(at(f, 100, 2), {255, 128, 0, 255}, 1));
  EXPECT_TRUE(near(at(f, 100, 105), {255, 128, 0, 255}, 1));
  EXPECT_TRUE(near(at(f, 150, 20), {255, 0, 0, 255}, 2));
  EXPECT_TRUE(near(at(f, 150, 90), {0, 0, 255, 255}, 2));
  EXPECT_TRUE(near(at(f, 10, 50), {0, 255, 0, 255}, 2));

  Json w = post({{"w", 64}, {"h", 64}, {"bg", "#fff"}, {"pages", {b64(pngOf(64, 32, RED))}}, {"frames", {{0, 0}}}});
  EXPECT_TRUE(near(at(decodeFrame(w, 0), 32, 2), {0, 15, 255, 255}, 1));
}

TEST_F(VideoFrames, BuildsAndBlendModes) {
  auto layer = [](uint32_t c, Json more) {
    Json l = {{"png", b64(pngOf(20, 20, c))}, {"x", 80}, {"y", 40}, {"w", 30}, {"h", 30}};
    for (auto it = more.begin(); it != more.end(); ++it) l[it.key()] = it.value();
    return l;
  };
  Json body = {{"w", 192}, {"h", 108}, {"build", "fadeup"}, {"pages", {b64(pngOf(192, 108, WHITE))}},
               {"scenes", {{{"layers", {layer(GREEN, Json::object())}}}}}, {"frames", {{0, 6}, {0, 18}, {0, 60}}}};
  Json r = post(body);
  ASSERT_EQ(r["ok"], true);
  EXPECT_TRUE(near(at(decodeFrame(r, 0), 95, 55), {255, 255, 255, 255}, 0));  // 0.2 s: not there yet
  EXPECT_TRUE(near(at(decodeFrame(r, 1), 95, 55), {0, 255, 0, 255}, 3));      // 0.6 s: a 0.9954
  EXPECT_TRUE(near(at(decodeFrame(r, 2), 95, 55), {0, 255, 0, 255}, 0));

  Json m = {{"w", 192}, {"h", 108}, {"pages", {b64(pngOf(192, 108, RED))}},
            {"scenes", {{{"layers", {layer(0xff808080, {{"bl", "multiply"}, {"still", true}}),
                                     layer(0xff808080, {{"bl", "Multiply"}, {"still", true}, {"x", 10}})}}}}},
            {"frames", {{0, 0}}}};
  platform::Bitmap f = decodeFrame(post(m), 0);
  EXPECT_TRUE(near(at(f, 95, 55), {128, 0, 0, 255}, 1));
  EXPECT_TRUE(near(at(f, 25, 55), {128, 128, 128, 255}, 1));  // an unknown name: source-over
}

TEST_F(VideoFrames, EveryTransitionGivesWholeFrames) {
  for (const char* name : {"slide", "whip", "push", "zoomthrough", "blur", "wipe", "circle", "dip", "zoom", "pagecurl",
                           "bars", "copymachine", "flash", "fade", "", "Slide", "morph", "none"}) {
    Json r = post(twoPages(name, {{"frames", {{0, 10}, {0, 17}, {0, 29}, {1, 0}}}}));
    ASSERT_EQ(r["ok"], true) << name;
    for (std::size_t i = 0; i < 4; ++i) {
      platform::Bitmap f = decodeFrame(r, i);
      EXPECT_EQ(f.width(), 192) << name;
      EXPECT_EQ(f.height(), 108) << name;
    }
  }
}

TEST_F(VideoFrames, EveryListedTransitionDrawsItsOwnWayAndOtherNamesDissolve) {
  // Pages with detail everywhere: a zoom or a move of one colour would look
  // like a dissolve.
  auto page = [](uint32_t tint) {
    return b64(pngWith(192, 108, [tint](int x, int y) {
      const uint32_t detail = uint32_t((x * 5) & 255) << 16 | uint32_t((y * 7) & 255) << 8 | uint32_t((x + y) & 255);
      return 0xff000000u | (tint ^ detail);
    }));
  };
  auto middle = [&](const std::string& name) {
    Json r = post({{"w", 192}, {"h", 108}, {"fps", 30}, {"durs", {1, 1}}, {"transition", name}, {"bg", "#3050a0"},
                   {"pages", {page(0x000000), page(0xff8040)}}, {"frames", {{0, frameAt(0.5)}}}});
    EXPECT_EQ(r["ok"], true) << name;
    return r["frames"][0].get<std::string>();
  };
  const std::string dissolve = middle("fade");
  ASSERT_FALSE(dissolve.empty());
  const auto& table = video::TRANSITIONS().byName;
  EXPECT_TRUE(table.count("slide") && table.count("flash"));
  for (const auto& [name, draw] : table) {
    EXPECT_NE(draw, video::TRANSITIONS().otherwise) << name;
    EXPECT_NE(middle(name), dissolve) << name;
  }
  for (const char* name : {"sparkle", "Slide", "", "morph"}) {
    EXPECT_EQ(video::TRANSITIONS().of(name), video::TRANSITIONS().otherwise) << name;
    EXPECT_EQ(middle(name), dissolve) << name;
  }
}

TEST_F(VideoFrames, AHalfRevealedLayerShowsThePageBeyondItsEdge) {
  // The red scene's frame comes first, so the buffers the reveal reuses
  // held red pixels.
  Json layer = {{"png", b64(pngOf(20, 20, GREEN))}, {"x", 80}, {"y", 40}, {"w", 30}, {"h", 30}};
  Json r = post({{"w", 192}, {"h", 108}, {"build", "reveal"}, {"durs", {3, 1}}, {"transition", "none"},
                 {"pages", {b64(pngOf(192, 108, WHITE)), b64(pngOf(192, 108, RED))}},
                 {"scenes", {{{"layers", {layer}}}}}, {"frames", {{1, 0}, {0, 10}, {0, 60}}}});
  ASSERT_EQ(r["ok"], true);
  // 0.33 s: the layer shown up to about x = 92, the page beyond it.
  platform::Bitmap f = decodeFrame(r, 1);
  EXPECT_TRUE(near(at(f, 82, 55), {0, 255, 0, 255}, 3));
  for (int x : {98, 102, 106}) EXPECT_TRUE(near(at(f, x, 55), {255, 255, 255, 255}, 0)) << x;
  EXPECT_TRUE(near(at(decodeFrame(r, 2), 102, 55), {0, 255, 0, 255}, 0));
}

TEST_F(VideoFrames, TransitionsRunTheirWay) {
  const Px red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};
  // Dip: near the middle the background colour, not black.
  Json dip = post(twoPages("dip", {{"bg", "#00ff00"}, {"frames", {{0, frameAt(0.48)}}}}));
  EXPECT_TRUE(near(at(decodeFrame(dip, 0), 96, 54), green, 3));
  // Slide: the outgoing page leaves to the left, the incoming comes from the
  // right; the other way right to left.
  for (bool rtl : {false, true}) {
    Json s = post(twoPages("slide", {{"rtl", rtl}, {"frames", {{0, frameAt(0.5)}}}}));
    platform::Bitmap f = decodeFrame(s, 0);
    EXPECT_TRUE(near(at(f, rtl ? 170 : 20, 54), red, 3)) << rtl;
    EXPECT_TRUE(near(at(f, rtl ? 20 : 170, 54), blue, 3)) << rtl;
    // Wipe: the incoming page uncovered from the left (from the right, rtl).
    Json w = post(twoPages("wipe", {{"rtl", rtl}, {"frames", {{0, frameAt(0.5)}}}}));
    platform::Bitmap g = decodeFrame(w, 0);
    EXPECT_TRUE(near(at(g, rtl ? 180 : 12, 54), blue, 3)) << rtl;
    EXPECT_TRUE(near(at(g, rtl ? 12 : 180, 54), red, 3)) << rtl;
  }
  // Zoomthrough: one page only outside 0.4 to 0.6.
  Json z = post(twoPages("zoomthrough", {{"frames", {{0, frameAt(0.36)}, {0, frameAt(0.64)}, {0, frameAt(0.5)}}}}));
  EXPECT_TRUE(near(at(decodeFrame(z, 0), 96, 54), red, 0));
  EXPECT_TRUE(near(at(decodeFrame(z, 1), 96, 54), blue, 0));
  Px mid = at(decodeFrame(z, 2), 96, 54);
  EXPECT_GT(mid.r, 60);
  EXPECT_GT(mid.b, 60);
  // The zoom's streaks repeat the page's edges: no dark border.
  for (auto [x, y] : {std::pair{0, 0}, {191, 0}, {0, 107}, {191, 107}, {96, 0}, {0, 54}})
    EXPECT_TRUE(near(at(decodeFrame(z, 0), x, y), red, 3)) << x << "," << y;
  // Names no table lists dissolve with the eased time.
  for (const char* name : {"fade", "Fade", "", "sparkle"}) {
    Json r = post(twoPages(name, {{"frames", {{0, frameAt(0.2)}}}}));
    const double p = 0.2, s = p * p * (3 - 2 * p);
    Px c = at(decodeFrame(r, 0), 96, 54);
    EXPECT_NEAR(c.r, 255 * (1 - s), 2) << name;
    EXPECT_NEAR(c.b, 255 * s, 2) << name;
  }
}

TEST_F(VideoFrames, MorphPairSitsAtTheMixedRectangle) {
  auto box = [](double x, double y) {
    return Json{{"png", b64(pngOf(8, 8, GREEN))}, {"x", x}, {"y", y}, {"w", 20}, {"h", 20}, {"still", true}};
  };
  Json body = {{"w", 192}, {"h", 108}, {"fps", 30}, {"durs", {1, 1}}, {"transition", "morph"},
               {"pages", {b64(pngOf(192, 108, WHITE)), b64(pngOf(192, 108, WHITE))}},
               {"scenes", {{{"layers", {box(10, 10)}}}, {{"layers", {box(150, 70)}}, {"morph", {{0, 0}}}}}},
               {"frames", {{0, frameAt(0.5)}}}};
  Json r = post(body);
  ASSERT_EQ(r["ok"], true);
  platform::Bitmap f = decodeFrame(r, 0);
  // e = 0.5: the box at (80, 40) to (100, 60), page pixels y down.
  EXPECT_TRUE(near(at(f, 90, 50), {0, 255, 0, 255}, 40));
  EXPECT_TRUE(near(at(f, 20, 20), {255, 255, 255, 255}, 3));
  EXPECT_TRUE(near(at(f, 160, 80), {255, 255, 255, 255}, 3));
}

TEST_F(VideoFrames, FrameEntriesAndPages) {
  Json r = post(twoPages("fade", {{"frames", {{0, 999}, {0, 29}, {5, 0}, {-1, 0}, {0}, {1, -3}}}}));
  ASSERT_EQ(r["ok"], true);
  ASSERT_EQ(r["frames"].size(), 6u);
  EXPECT_EQ(r["frames"][0], r["frames"][1]);
  EXPECT_NE(r["frames"][0], "");
  EXPECT_EQ(r["frames"][2], "");
  EXPECT_EQ(r["frames"][3], "");
  EXPECT_EQ(r["frames"][4], "");
  EXPECT_NE(r["frames"][5], "");
  for (const Json& pages : {Json::array(), Json::array({"%%%"}), Json("x"), Json::array({1})}) {
    Json n = post({{"pages", pages}, {"frames", {{0, 0}}}});
    EXPECT_EQ(n, Json({{"ok", false}, {"msg", "no pages"}})) << pages.dump();
  }
  // Outside unattended page tests the path is no route.
  app::G.TEST_PAGES = false;
  Json off = post(twoPages("fade", {{"frames", {{0, 0}}}}));
  app::G.TEST_PAGES = true;
  EXPECT_EQ(off["ok"], false);
  EXPECT_FALSE(off.contains("frames"));
  // A page that is no picture answers that frame with the empty text.
  Json bad = post({{"pages", {b64("not a picture")}}, {"frames", {{0, 0}}}});
  EXPECT_EQ(bad["frames"], Json::array({""}));
}

TEST_F(VideoFrames, HostileBodiesGetPromptAnswers) {
  // A PNG header claiming 60000 x 60000 pixels, with nothing behind it.
  auto bomb = [] {
    std::string png = pngOf(4, 4, RED);
    // Width and height sit at bytes 16..23 of the IHDR chunk.
    for (int i = 0; i < 2; ++i) {
      uint32_t v = 60000;
      for (int k = 0; k < 4; ++k) png[16 + i * 4 + k] = char((v >> (24 - 8 * k)) & 255);
    }
    return png;
  }();
  Json big = {{"png", b64(bomb)}, {"x", 0}, {"y", 0}, {"w", 1e12}, {"h", 1e12}};
  Json huge = {{"png", b64(pngOf(4, 4, GREEN))}, {"x", -5e11}, {"y", -5e11}, {"w", 1e12}, {"h", 1e12}};
  Json r = post({{"w", 192}, {"h", 108}, {"durs", {1e308, -1e308, "x"}}, {"tdur", 1e308},
                 {"pages", {b64(bomb), b64(pngOf(192, 108, RED)), b64(pngOf(192, 108, RED))}},
                 {"scenes", {Json::object(), {{"layers", {big, huge}}}}},
                 {"frames", {{0, 0}, {1, 0}, {2, 1e300}}}});
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["frames"][0], "");
  platform::Bitmap f = decodeFrame(r, 1);
  EXPECT_TRUE(near(at(f, 96, 54), {0, 255, 0, 255}, 0));  // the huge layer covers the frame
  EXPECT_NE(r["frames"][2], "");
  EXPECT_EQ(r["nf"][0], 86400 * 30);
}

namespace {
// Four quadrants: red top left, green top right, blue bottom left, yellow
// bottom right.
const Px QUADS[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
std::string quads(int w, int h) {
  return pngWith(w, h, [&](int x, int y) -> uint32_t {
    const int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
    return 0xff000000u | uint32_t(QUADS[q].r) << 16 | uint32_t(QUADS[q].g) << 8 | uint32_t(QUADS[q].b);
  });
}
// A one-second movie of the quadrants (H.264, 4:2:0).
std::string quadMovie(int w, int h) {
  const std::string png = g_dir + "/quads" + std::to_string(w) + "x" + std::to_string(h) + ".png";
  const std::string mp4 = png.substr(0, png.size() - 4) + ".mp4";
  {
    std::ofstream f(png, std::ios::binary);
    f << quads(w, h);
  }
  sh("ffmpeg -nostdin -loglevel error -y -loop 1 -i '" + png + "' -t 1 -r 30 -pix_fmt yuv420p -c:v libx264 '" + mp4 +
     "' 2>&1");
  return mp4;
}
// The quadrants are in the frame exactly over (x, y, w, h), frame pixels y
// down: each one's middle and its outer corner, and the background beyond.
void expectQuads(const platform::Bitmap& f, double x, double y, double w, double h, int tol, const Px& around) {
  const double inset = std::max(3.0, 0.04 * std::min(w, h));
  for (int q = 0; q < 4; ++q) {
    const bool right = q % 2, bottom = q >= 2;
    const double mx = x + (right ? 0.75 : 0.25) * w, my = y + (bottom ? 0.75 : 0.25) * h;
    const double cx = right ? x + w - inset : x + inset, cy = bottom ? y + h - inset : y + inset;
    EXPECT_TRUE(near(at(f, int(mx), int(my)), QUADS[q], tol)) << "middle of quadrant " << q;
    EXPECT_TRUE(near(at(f, int(cx), int(cy)), QUADS[q], tol)) << "corner of quadrant " << q;
  }
  // Beyond the picture: the page or the background, on every side there is room.
  const int midX = int(x + w / 2), midY = int(y + h / 2);
  if (x >= 4) {
    EXPECT_TRUE(near(at(f, int(x) - 3, midY), around, 3)) << "left";
  }
  if (x + w <= f.width() - 4) {
    EXPECT_TRUE(near(at(f, int(x + w) + 3, midY), around, 3)) << "right";
  }
  if (y >= 4) {
    EXPECT_TRUE(near(at(f, midX, int(y) - 3), around, 3)) << "above";
  }
  if (y + h <= f.height() - 4) {
    EXPECT_TRUE(near(at(f, midX, int(y + h) + 3), around, 3)) << "below";
  }
}
}  // namespace

TEST_F(VideoFrames, PagesPicturesAndMoviesAreFittedWholeAndCentred) {
  const Px black{0, 0, 0, 255}, white{255, 255, 255, 255};
  // Pages larger and smaller than the film, of its shape and not.
  struct PageRow {
    int fw, fh, pw, ph;
    double x, y, w, h;  // where the page lands, frame pixels
  };
  for (const PageRow& row : {PageRow{1920, 1080, 3840, 2160, 0, 0, 1920, 1080}, PageRow{640, 360, 1280, 720, 0, 0, 640, 360},
                             PageRow{1280, 720, 1920, 1080, 0, 0, 1280, 720}, PageRow{640, 360, 320, 180, 0, 0, 640, 360},
                             PageRow{640, 360, 1000, 1000, 140, 0, 360, 360}, PageRow{640, 360, 2000, 400, 0, 116, 640, 128},
                             PageRow{192, 108, 7680, 4320, 0, 0, 192, 108}}) {
    SCOPED_TRACE(std::to_string(row.pw) + "x" + std::to_string(row.ph) + " page in " + std::to_string(row.fw) + "x" +
                 std::to_string(row.fh));
    Json r = post({{"w", row.fw}, {"h", row.fh}, {"pages", {b64(quads(row.pw, row.ph))}}, {"frames", {{0, 0}}}});
    ASSERT_EQ(r["ok"], true);
    platform::Bitmap f = decodeFrame(r, 0);
    ASSERT_EQ(f.width(), row.fw);
    expectQuads(f, row.x, row.y, row.w, row.h, 6, black);
  }
  // Layer pictures stretched onto their boxes, larger and smaller than the
  // box, on a page the film shows at its size or at half of it.
  struct LayerRow {
    int fw, fh, lw, lh;
    double k;  // the page's scale in the film
  };
  for (const LayerRow& row : {LayerRow{1920, 1080, 1600, 900, 1}, LayerRow{1920, 1080, 100, 56, 1},
                              LayerRow{960, 540, 1600, 900, 0.5}, LayerRow{960, 540, 3200, 1800, 0.5}}) {
    SCOPED_TRACE(std::to_string(row.lw) + "x" + std::to_string(row.lh) + " picture in " + std::to_string(row.fw));
    Json layer = {{"png", b64(quads(row.lw, row.lh))}, {"x", 200}, {"y", 100}, {"w", 400}, {"h", 225}, {"still", true}};
    Json r = post({{"w", row.fw}, {"h", row.fh}, {"pages", {b64(pngOf(1920, 1080, WHITE))}},
                   {"scenes", {{{"layers", {layer}}}}}, {"frames", {{0, 0}}}});
    ASSERT_EQ(r["ok"], true);
    expectQuads(decodeFrame(r, 0), 200 * row.k, 100 * row.k, 400 * row.k, 225 * row.k, 6, white);
  }
  // Placed movies, larger and smaller than the film, filling the page or a
  // box of it.
  struct MovieRow {
    int fw, fh, mw, mh;
    double bx, by, bw, bh;  // the movie's box on the 1920 x 1080 page
  };
  for (const MovieRow& row : {MovieRow{1280, 720, 1920, 1080, 0, 0, 1920, 1080}, MovieRow{1280, 720, 1920, 1080, 480, 270, 960, 540},
                              MovieRow{1280, 720, 320, 180, 0, 0, 1920, 1080}, MovieRow{640, 360, 3840, 2160, 0, 0, 1920, 1080}}) {
    SCOPED_TRACE(std::to_string(row.mw) + "x" + std::to_string(row.mh) + " movie in " + std::to_string(row.fw));
    const std::string movie = quadMovie(row.mw, row.mh);
    Json mv = {{"path", movie}, {"m", {row.bw / row.mw, 0, 0, row.bh / row.mh, row.bx, row.by}}, {"w0", row.mw},
               {"h0", row.mh}, {"loop", false}};
    Json layer = {{"png", b64(pngOf(64, 36, WHITE))}, {"x", row.bx}, {"y", row.by}, {"w", row.bw}, {"h", row.bh},
                  {"still", true}, {"mv", mv}};
    Json r = post({{"w", row.fw}, {"h", row.fh}, {"pages", {b64(pngOf(1920, 1080, WHITE))}},
                   {"scenes", {{{"layers", {layer}}}}}, {"frames", {{0, 6}}}});
    ASSERT_EQ(r["ok"], true);
    const double k = row.fw / 1920.0;
    expectQuads(decodeFrame(r, 0), row.bx * k, row.by * k, row.bw * k, row.bh * k, 24, white);
  }
}
