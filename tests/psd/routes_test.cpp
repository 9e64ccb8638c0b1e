// The Photoshop routes on the real server: the layer tree, previews of the
// held document, its end and sweeper, dragged files, and the callers that
// flatten Photoshop files (picture conversion, page pictures, the loader).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/config.h"
#include "files/dialogs.h"
#include "program/wiring.h"
#include "pictures/img.h"
#include "platform/pictures/codecs.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "psd/held.h"
#include "psd/render.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/psd_bytes.h"

using namespace testing_support;
using app::Json;
namespace fs = std::filesystem;

namespace {

int g_port = 0;
std::string g_dir, g_board;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}
const fs::path FIX = fs::path(ZQ_FIXTURES) / "psd";

class PsdRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (g_port) return;
    g_dir = tempDir("psd-routes");
    g_board = g_dir + "/board.txt";
    g_port = freePort();
    app::StartInput in;
    in.identifier = std::string(ZQ_ID_STUDIO) + ".test";
    in.shortVersion = "1.0";
    in.tempDir = g_dir;
    in.env = {{"ZQUILL_FILES_TEST_PORT", std::to_string(g_port)},
              {"ZQUILL_FILES_TEST_NOWINDOW", "1"},
              {"ZQUILL_FILES_TEST_DRAGBOARD", g_board}};
    app::G = app::makeSettings(in);
    platform::Main::adoptCurrentThread();
    program::wire();
    server::installRoutes();
    static server::Server s;
    s.start();
    ASSERT_TRUE(waitForPort(g_port, 5));
  }
  void TearDown() override {
    psd::setClock(nullptr);
    psd::done("");
  }
};

Json post(const std::string& path, const Json& body) {
  Reply r = get(g_port, path, {"Content-Type: application/json"}, "POST", body.dump());
  EXPECT_EQ(r.status, 200) << path;
  return Json::parse(r.body, nullptr, false);
}

std::string copy(const std::string& fixture, const std::string& as) {
  const std::string p = g_dir + "/" + as;
  spit(p, slurp(FIX / fixture));
  return p;
}

TEST_F(PsdRoutes, LayerTreeAndItsRefusals) {
  const std::string file = copy("ps-groups.psd", "Groups.psd");
  Json r = post("/psd/layers", {{"path", file}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["name"], "Groups.psd");
  EXPECT_EQ(r["w"], 950);
  EXPECT_TRUE(r["mtime"].is_number_float());
  EXPECT_FALSE(r["layers"].empty());
  EXPECT_EQ(r["mode"], "RGB");

  const std::string fifo = g_dir + "/pipe.psd", sparse = g_dir + "/sparse.psd", empty = g_dir + "/empty.psd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream f(sparse); }
  ASSERT_EQ(::truncate(sparse.c_str(), 1100LL * 1000 * 1000), 0);
  spit(empty, "");
  spit(g_dir + "/text.psd", "hello");
  struct Case {
    std::string route, path, msg;
  } cases[] = {
      {"/psd/layers", "relative/file.psd", "Object Layer Options: that picture is not a PSD."},
      {"/psd/layers", "/x/file.png", "Object Layer Options: that picture is not a PSD."},
      {"/psd/layers", g_dir + "/gone.psd", "gone.psd is not there any more (moved or deleted) - Relink it first."},
      {"/psd/layers", fifo, "pipe.psd could not be read: it is not a regular file."},
      {"/psd/preview", "/dev/zero", "zero could not be read: it is not a regular file."},
      {"/psd/layers", sparse, "sparse.psd could not be read: it is too big."},
      {"/psd/layers", empty, "empty.psd could not be read: not a PSD."},
      {"/psd/layers", g_dir + "/text.psd", "text.psd could not be read: not a PSD."},
  };
  for (const auto& c : cases) {
    Json f = post(c.route, {{"path", c.path}});
    EXPECT_EQ(f, Json({{"ok", false}, {"msg", c.msg}})) << c.path;
  }
  EXPECT_FALSE(psd::holding());  // a failed read leaves nothing held
}

TEST_F(PsdRoutes, PreviewsOfTheHeldDocument) {
  const std::string file = copy("krita-rgb8.psd", "k.psd");
  struct Size {
    Json px;
    int w;
  } sizes[] = {{10, 64}, {5000, 64}, {"big", 64}, {Json(), 64}};
  for (const auto& s : sizes) {
    Json body = {{"path", file}};
    if (!s.px.is_null()) body["px"] = s.px;
    Json r = post("/psd/preview", body);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["w"], s.w);
    EXPECT_EQ(r["how"], "merged");
    std::string png;
    ASSERT_TRUE(platform::Text::unbase64(r["b64"].get<std::string>(), png));
    EXPECT_EQ(png.substr(1, 3), "PNG");
  }
  // The file's own visibility at one size is stored: the same ms, and the
  // custom value of the request that made it.
  const Json layers = post("/psd/layers", {{"path", file}});
  std::string top = layers["layers"][0]["key"];
  const bool topShown = layers["layers"][0]["shown"];
  Json a = post("/psd/preview", {{"path", file}, {"px", 100}, {"psd", {{"v", {{top, topShown}}}}}});
  Json b = post("/psd/preview", {{"path", file}, {"px", 100}});
  EXPECT_EQ(a["custom"], true);
  EXPECT_EQ(a, b);
  // A changed visibility draws the layers and is not stored.
  Json c = post("/psd/preview", {{"path", file}, {"px", 100}, {"psd", {{"v", {{top, topShown ? 0 : 1}}}}}});
  EXPECT_EQ(c["how"], "layers");
  EXPECT_NE(c["b64"], b["b64"]);
  // Layers decoded ahead on several cores and kept draw what one pass over
  // the file without a cache draws.
  {
    const std::string bytes = slurp(file);
    psd::Shown map{{top, !topShown}};
    psd::Pic fresh = psd::picture(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                                  100, map, nullptr, nullptr, false, true);
    auto png = psd::png(fresh);
    ASSERT_TRUE(png);
    EXPECT_EQ(c["b64"], platform::Text::base64(*png));
    // Again, from the kept planes.
    Json again = post("/psd/preview", {{"path", file}, {"px", 100}, {"psd", {{"v", {{top, topShown ? 0 : 1}}}}}});
    EXPECT_EQ(again["b64"], c["b64"]);
  }
  EXPECT_EQ(post("/psd/preview", {{"path", file}, {"px", 100}}), b);
  // A bare object of keys changes nothing.
  EXPECT_EQ(post("/psd/preview", {{"path", file}, {"px", 100}, {"psd", {{top, !topShown}}}})["how"], "merged");
  // Another file's done keeps it; an empty path drops it.
  EXPECT_EQ(post("/psd/done", {{"path", "/other.psd"}}), Json({{"ok", true}}));
  EXPECT_TRUE(psd::holding());
  EXPECT_EQ(post("/psd/done", Json::object()), Json({{"ok", true}}));
  EXPECT_FALSE(psd::holding());
}

TEST_F(PsdRoutes, ASavedFileIsReadAgain) {
  const std::string file = g_dir + "/saved.psd";
  spit(file, slurp(FIX / "im-rgb8.psd"));
  EXPECT_EQ(post("/psd/layers", {{"path", file}})["w"], 64);
  spit(file, slurp(FIX / "ps-one-layer.psd"));
  EXPECT_EQ(post("/psd/layers", {{"path", file}})["w"], 640);
}

TEST_F(PsdRoutes, TheSweeperDropsAnIdleDocument) {
  double t = 1000;
  psd::setClock([&t] { return t; });
  const std::string file = copy("im-rgb8.psd", "idle.psd");
  ASSERT_EQ(post("/psd/layers", {{"path", file}})["ok"], true);
  t += psd::IDLE_MOST - 1;
  psd::sweep();
  EXPECT_TRUE(psd::holding());
  ASSERT_EQ(post("/psd/preview", {{"path", file}})["ok"], true);  // used again
  t += psd::IDLE_MOST;
  psd::sweep();
  EXPECT_TRUE(psd::holding());
  t += 2;
  psd::sweep();
  EXPECT_FALSE(psd::holding());
}

TEST_F(PsdRoutes, DroppedFilesFromTheBoard) {
  const std::string a = copy("im-rgb8.psd", "Drop me.psd");
  const std::string png = g_dir + "/pic.png";
  spit(png, *platform::Codecs::pngRGBA(reinterpret_cast<const uint8_t*>("\1\2\3\4"), 1, 1, 4));
  const auto size = static_cast<long long>(fs::file_size(a));
  spit(g_board, "# from a test\r\nfile://" + g_dir + "/Drop%20me.psd\r\nfile://" + png + "\r\nhttp://x/y.psd\r\n");
  struct Case {
    Json body;
    Json want;
  } cases[] = {
      {{{"name", "Drop me.psd"}}, {{"ok", true}, {"path", a}}},
      {{{"name", "Drop me.psd"}, {"size", size}}, {{"ok", true}, {"path", a}}},
      {{{"name", "Drop me.psd"}, {"size", size + 1}}, {{"ok", false}}},
      {{{"name", "drop me.psd"}}, {{"ok", false}}},
      {{{"name", "pic.png"}}, {{"ok", false}}},
      {{{"name", "pic.png"}, {"any", true}}, {{"ok", true}, {"path", png}}},
      {{{"name", "y.psd"}}, {{"ok", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(post("/psd/dropped", c.body), c.want) << c.body.dump();
}

TEST_F(PsdRoutes, CallersFlattenPhotoshopFiles) {
  const std::string bytes = slurp(FIX / "ps-christmas.psd");
  // The conversion route: flattened once, then from the cache.
  Reply r = get(g_port, "/picture/convert", {"Content-Type: application/octet-stream"}, "POST", bytes);
  Json first = Json::parse(r.body);
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["from"], "com.adobe.photoshop-image");
  EXPECT_EQ(first["mime"], "image/png");
  EXPECT_EQ(first["w"], 610);
  EXPECT_EQ(first["psd"]["how"], "merged");
  Json again = Json::parse(get(g_port, "/picture/convert", {}, "POST", bytes).body);
  EXPECT_EQ(again["b64"], first["b64"]);
  EXPECT_FALSE(again.contains("from"));
  EXPECT_FALSE(again.contains("psd"));
  // Page pictures: PSD bytes without an extension.
  auto page = pictures::Img::forPage(bytes, "");
  ASSERT_TRUE(page);
  int w = 0, h = 0;
  ASSERT_TRUE(platform::Codecs::size(*page, w, h));
  EXPECT_EQ(w, 610);
  EXPECT_EQ(h, 400);
  // The loader: a .psd opens as a picture with its note.
  const std::string file = copy("ps-christmas.psd", "Christmas.psd");
  Json doc = files::Dialogs::load(file);
  EXPECT_EQ(doc["kind"], "image");
  EXPECT_EQ(doc["psd"]["how"], "merged");
  EXPECT_EQ(doc["psd"]["w"], 610);
}

// A layer style of one effect (enabled, normal, black at 100 %) and more.
psdtest::Desc styleOf(const std::string& key, bool coloured = true) {
  psdtest::Desc e;
  e.flag("enab", true).enm("Md  ", "BlnM", "Nrml");
  if (coloured) {
    psdtest::Desc c;
    c.cls = "RGBC";
    c.dbl("Rd  ", 0).dbl("Grn ", 0).dbl("Bl  ", 0);
    e.obj("Clr ", c);
  }
  if (key == "DrSh") e.flag("uglg", false).unt("Dstn", 10).unt("blur", 0);
  return e;
}
std::string lfx2(const psdtest::Desc& d) {
  return psdtest::block("lfx2", psdtest::Bytes().u32(0).u32(16).raw(d.bytes()).b);
}

// Layers over a white back layer, without a merged image: previews draw
// the layers. Each layer is 40 x 40 at (40, 20), opaque, with its blocks.
std::string styled(unsigned mode, const std::vector<std::string>& blocks) {
  using psdtest::Bytes;
  psdtest::Doc d;
  d.W = 200, d.H = 100, d.mode = mode, d.nch = mode == 4 ? 4 : 3;
  const int nc = mode == 4 ? 4 : 3;
  std::vector<psdtest::Record> recs;
  std::string data;
  auto layer = [&](int t, int l, int b, int r, uint8_t value, const std::string& blk) {
    psdtest::Record rec;
    rec.t = t, rec.l = l, rec.b = b, rec.r = r, rec.blocks = blk;
    const std::string px(static_cast<std::size_t>(b - t) * (r - l), static_cast<char>(value));
    for (int id = -1; id < nc; ++id) {
      rec.chans.push_back({id, px.size() + 2});
      data += Bytes().u16(0).raw(id == -1 ? std::string(px.size(), '\xff') : px).b;
    }
    recs.push_back(rec);
  };
  layer(0, 0, 100, 200, mode == 4 ? 0 : 255, "");
  for (const std::string& b : blocks) layer(20, 40, 60, 80, mode == 4 ? 0 : 200, b);
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(static_cast<int>(recs.size()), recs, data);
  d.image = Bytes().u16(0).b;
  return d.bytes();
}

TEST_F(PsdRoutes, LayerEffectsAndAdjustmentsInPreviewsAndTheTree) {
  // A shadow of distance 10 at 120 degrees, at half size: 2 right, 4 down;
  // the layer's fill is 0, so only the knockout keeps its own square white.
  psdtest::Desc fx;
  fx.flag("masterFXSwitch", true).obj("DrSh", styleOf("DrSh"));
  const std::string file = g_dir + "/shadow.psd";
  spit(file, styled(3, {lfx2(fx) + psdtest::block("iOpa", psdtest::Bytes().u8(0).zeros(3).b)}));
  Json r = post("/psd/preview", {{"path", file}, {"px", 100}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["how"], "layers");
  EXPECT_EQ(r["left"], Json::array());
  std::string png;
  ASSERT_TRUE(platform::Text::unbase64(r["b64"].get<std::string>(), png));
  auto dec = platform::Codecs::decode(png, {});
  ASSERT_TRUE(dec);
  ASSERT_EQ(dec->image.width(), 100);
  auto grey = [&](int x, int y) { return int(dec->image.data()[y * dec->image.stride() + x * 4]); };
  // The layer covers output columns 20..39 and rows 10..29.
  EXPECT_EQ(grey(41, 20), 0);    // shadow: two columns right of the layer
  EXPECT_EQ(grey(42, 20), 255);  // and no more
  EXPECT_EQ(grey(30, 33), 0);    // four rows below it
  EXPECT_EQ(grey(30, 34), 255);
  EXPECT_EQ(grey(21, 13), 255);  // under the layer: knocked out
  EXPECT_EQ(grey(21, 12), 255);  // above the moved shadow

  // Notes: a bevel, an uncoloured multiple glow and old-style effects
  // ("layer effects"), the same in the rendering and in the tree.
  psdtest::Desc bevel, glows;
  bevel.flag("masterFXSwitch", true).obj("ebbl", styleOf("ebbl", false));
  glows.flag("masterFXSwitch", true)
      .item("outerGlowMulti", "VlLs",
            psdtest::list({{"Objc", styleOf("OrGl", false).bytes()}, {"Objc", styleOf("OrGl", false).bytes()}}));
  const std::string notes = g_dir + "/notes.psd";
  spit(notes, styled(3, {lfx2(bevel), lfx2(glows), psdtest::block("lrFX", std::string(8, '\0'))}));
  Json n = post("/psd/preview", {{"path", notes}, {"px", 100}});
  EXPECT_EQ(n["left"], Json({"Bevel and Emboss", "gradient strokes and glows", "layer effects"}));
  Json t = post("/psd/layers", {{"path", notes}});
  EXPECT_EQ(t["left"], n["left"]);

  // A CMYK document's adjustment is noted and not drawn; an RGB one is drawn.
  const std::string cmyk = g_dir + "/cmyk.psd", rgb = g_dir + "/rgb.psd";
  spit(cmyk, styled(4, {psdtest::block("nvrt", "")}));
  spit(rgb, styled(3, {psdtest::block("nvrt", "")}));
  EXPECT_EQ(post("/psd/preview", {{"path", cmyk}, {"px", 100}})["left"], Json({"Invert adjustment layers"}));
  EXPECT_EQ(post("/psd/layers", {{"path", cmyk}})["left"], Json({"Invert adjustment layers"}));
  Json inv = post("/psd/preview", {{"path", rgb}, {"px", 100}});
  EXPECT_EQ(inv["left"], Json::array());
  ASSERT_TRUE(platform::Text::unbase64(inv["b64"].get<std::string>(), png));
  dec = platform::Codecs::decode(png, {});
  ASSERT_TRUE(dec);
  EXPECT_EQ(grey(5, 5), 0);  // white inverted
}

}  // namespace

namespace deep {

using psdtest::Bytes;

// A row of one byte value in PackBits: runs of up to 128 repeats.
std::string repeated(std::size_t n, uint8_t v) {
  std::string o;
  for (std::size_t i = 0; i < n; i += 128) {
    const std::size_t k = std::min<std::size_t>(128, n - i);
    o += static_cast<char>(257 - k);
    o += static_cast<char>(v);
  }
  return o;
}

// A channel of w x h samples of one value, run-length coded.
std::string constantChannel(int w, int h, uint8_t v) {
  const std::string row = repeated(static_cast<std::size_t>(w), v);
  Bytes o;
  o.u16(1);
  for (int y = 0; y < h; ++y) o.u16(static_cast<unsigned>(row.size()));
  for (int y = 0; y < h; ++y) o.raw(row);
  return o.b;
}

// `depth` groups inside one another (blend key `mode`, opacity `op`) around
// one opaque red 16 x 16 layer at (100, 100) of a 1000 x 1000 document;
// with a white merged image, or none.
std::string nested(int depth, const std::string& mode, unsigned op, bool merged) {
  const int W = 1000, H = 1000;
  std::vector<psdtest::Record> recs;
  std::string data;
  for (int k = 0; k < depth; ++k) {
    psdtest::Record end;
    end.name = "</Layer group>";
    end.blocks = psdtest::block("lsct", Bytes().u32(3).b);
    recs.push_back(end);
  }
  psdtest::Record px;
  px.t = 100, px.l = 100, px.b = 116, px.r = 116, px.name = "Dot";
  const std::string v[4] = {std::string(256, '\xff'), std::string(256, '\xff'), std::string(256, '\0'),
                            std::string(256, '\0')};
  for (int id = -1; id < 3; ++id) {
    px.chans.push_back({id, 258});
    data += Bytes().u16(0).raw(v[id + 1]).b;
  }
  recs.push_back(px);
  for (int k = 0; k < depth; ++k) {
    psdtest::Record g;
    g.name = "Group " + std::to_string(k);
    g.blend = mode;
    g.opacity = op;
    g.blocks = psdtest::block("lsct", Bytes().u32(1).raw("8BIM").raw(mode).b);
    recs.push_back(g);
  }
  psdtest::Doc d;
  d.W = W, d.H = H;
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(static_cast<int>(recs.size()), recs, data);
  if (merged) {
    const std::string row = repeated(W, 255);
    Bytes img;
    img.u16(1);
    for (int k = 0; k < 3 * H; ++k) img.u16(static_cast<unsigned>(row.size()));
    for (int k = 0; k < 3 * H; ++k) img.raw(row);
    d.image = img.b;
  } else {
    d.image = Bytes().u16(0).b;
  }
  return d.bytes();
}

// Kilobytes of the process's resident memory now (VmRSS) or at its peak
// since the last reset (VmHWM).
long kb(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace deep

TEST_F(PsdRoutes, DeepLayerGroupsAnswerWithAPictureOrASentence) {
  const std::string deepest = "it has more nested groups than NORVANTA can draw";
  // What each asks for: the layer tree, a preview of 100 pixels with the
  // dot hidden (layers composited), and the file opened and converted at
  // full size. Empty: answered with the tree or a picture.
  struct Case {
    int depth;
    std::string mode;
    unsigned op;
    bool merged;
    std::string tree, preview, full;
  } cases[] = {
      {10, "norm", 255, false, "", "", ""},
      {10, "pass", 255, false, "", "", ""},
      {10, "norm", 230, false, "", "", ""},
      {10, "pass", 128, true, "", "", ""},
      {500, "norm", 255, false, "", "", ""},
      {500, "pass", 255, false, "", "", ""},
      {500, "norm", 255, true, "", "", ""},
      // Groups that each need a band of their own: bands low enough, and
      // few enough at once, fit the budget, also at full size.
      {500, "norm", 128, false, "", "", ""},
      {1000, "pass", 255, false, deepest, deepest, deepest},
      {16000, "norm", 255, false, deepest, deepest, deepest},
      {16000, "pass", 255, false, deepest, deepest, deepest},
      {16000, "norm", 255, true, deepest, deepest, ""},
  };
  for (const auto& c : cases) {
    const std::string name = "deep-" + std::to_string(c.depth) + "-" + c.mode + "-" + std::to_string(c.op) +
                             (c.merged ? "-merged" : "") + ".psd";
    SCOPED_TRACE(name);
    const std::string file = g_dir + "/" + name;
    const std::string bytes = deep::nested(c.depth, c.mode, c.op, c.merged);
    spit(file, bytes);
    deep::resetPeak();
    const long before = deep::kb("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();

    Json tree = post("/psd/layers", {{"path", file}});
    Json hidden =
        post("/psd/preview", {{"path", file}, {"px", 100}, {"psd", {{"v", {{"x" + std::to_string(c.depth), false}}}}}});
    Json doc = files::Dialogs::load(file);
    Reply conv = get(g_port, "/picture/convert", {"Content-Type: application/octet-stream"}, "POST", bytes);
    Json converted = Json::parse(conv.body, nullptr, false);
    psd::done(file);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty(name, std::to_string(static_cast<int>(seconds * 1000)) + " ms, peak +" +
                             std::to_string(deep::kb("VmHWM") - before) + " kB");
    EXPECT_LT(seconds, 120);
    EXPECT_LT(deep::kb("VmHWM") - before, 600L * 1024);

    const Json refused = {{"ok", false}, {"msg", name + " could not be read: " + c.tree + "."}};
    if (c.tree.empty()) {
      ASSERT_EQ(tree["ok"], true) << tree.dump().substr(0, 300);
      ASSERT_EQ(tree["layers"].size(), static_cast<std::size_t>(c.depth + 1));
      EXPECT_EQ(tree["layers"][c.depth]["depth"], c.depth);
      EXPECT_EQ(tree["layers"][c.depth]["name"], "Dot");
    } else {
      EXPECT_EQ(tree, refused);
    }
    if (c.preview.empty()) {
      ASSERT_EQ(hidden["ok"], true) << hidden.dump().substr(0, 300);
      EXPECT_EQ(hidden["how"], "layers");
    } else {
      EXPECT_EQ(hidden, Json({{"ok", false}, {"msg", name + " could not be read: " + c.preview + "."}}));
    }
    if (!c.full.empty()) {
      EXPECT_EQ(doc["ok"], false);
      EXPECT_EQ(doc.value("msg", std::string()), name + " could not be read as a PSD (" + c.full + ").");
      EXPECT_EQ(converted["ok"], false);  // and it is no other kind of picture either
      continue;
    }
    ASSERT_EQ(doc["kind"], "image") << doc.dump().substr(0, 300);
    ASSERT_EQ(converted["ok"], true) << conv.body.substr(0, 300);
    std::string png;
    ASSERT_TRUE(platform::Text::unbase64(converted["b64"].get<std::string>(), png));
    auto dec = platform::Codecs::decode(png, {});
    ASSERT_TRUE(dec);
    ASSERT_EQ(dec->image.width(), 1000);
    const uint8_t* dot = dec->image.data() + 108 * dec->image.stride() + 108 * 4;
    const uint8_t* away = dec->image.data() + 500 * dec->image.stride() + 500 * 4;
    if (c.merged) {
      EXPECT_EQ(converted["psd"]["how"], "merged");
      EXPECT_EQ(int(away[0]), 255);
      EXPECT_EQ(int(away[3]), 255);
    } else {
      // The dot at the groups' opacities multiplied, over nothing.
      const double a = std::pow(c.op / 255.0, c.depth);
      EXPECT_EQ(converted["psd"]["how"], "layers");
      EXPECT_NEAR(dot[3], a * 255, 2);
      if (a > 0.99) {  // our decoder's pixels are B, G, R, A
        EXPECT_GE(int(dot[2]), 250);
        EXPECT_LE(int(dot[0]), 5);
      }
      EXPECT_EQ(int(away[3]), 0);
    }
  }
  // The program still answers.
  EXPECT_EQ(post("/psd/done", Json::object()), Json({{"ok", true}}));
}

TEST_F(PsdRoutes, ThePreviewCacheKeepsToItsBudget) {
  // Thirty opaque layers over the whole 2048 x 1024 picture, no merged
  // image: at px 2048 each layer's planes take 32 MiB, all of them together
  // far more than the cache keeps.
  using psdtest::Bytes;
  const int W = 2048, H = 1024, N = 30;
  std::vector<psdtest::Record> recs;
  std::string data;
  for (int k = 0; k < N; ++k) {
    psdtest::Record r;
    r.b = H, r.r = W, r.name = "Layer " + std::to_string(k);
    const uint8_t v[4] = {255, static_cast<uint8_t>(8 * k), static_cast<uint8_t>(255 - 8 * k), 90};
    for (int id = -1; id < 3; ++id) {
      const std::string ch = deep::constantChannel(W, H, v[id + 1]);
      r.chans.push_back({id, ch.size()});
      data += ch;
    }
    recs.push_back(r);
  }
  psdtest::Doc d;
  d.W = W, d.H = H;
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(N, recs, data);
  d.image = Bytes().u16(0).b;
  const std::string file = g_dir + "/many.psd";
  spit(file, d.bytes());

  const long base = deep::kb("VmRSS");
  deep::resetPeak();
  const Json map = {{"v", {{"x7", false}}}};
  Json r = post("/psd/preview", {{"path", file}, {"px", 2048}, {"psd", map}});
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  EXPECT_EQ(r["how"], "layers");
  const long after = deep::kb("VmRSS"), peak = deep::kb("VmHWM");
  RecordProperty("kb_after_preview", std::to_string(after - base));
  RecordProperty("kb_peak_preview", std::to_string(peak - base));
  // The cache holds at most 400 MiB; every layer kept would be 960 MiB.
  EXPECT_LT(after - base, 600L * 1024) << "resident after the preview";
  EXPECT_LT(peak - base, 800L * 1024) << "peak during the preview";
  // The layers kept and those drawn afresh give what no cache gives, now
  // and again from the cache.
  {
    const std::string bytes = slurp(file);
    psd::Pic fresh = psd::picture(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                                  2048, psd::shown(map), nullptr, nullptr, false, true);
    auto png = psd::png(fresh);
    ASSERT_TRUE(png);
    EXPECT_EQ(r["b64"], platform::Text::base64(*png));
  }
  EXPECT_EQ(post("/psd/preview", {{"path", file}, {"px", 2048}, {"psd", map}})["b64"], r["b64"]);
  // The top layer is opaque: the picture has no alpha, and its PNG neither
  // (colour type 2 in its header).
  std::string png;
  ASSERT_TRUE(platform::Text::unbase64(r["b64"].get<std::string>(), png));
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(static_cast<int>(png[25]), 2) << "an RGB PNG";
  // Done with the document: its memory goes back to the system.
  EXPECT_EQ(post("/psd/done", {{"path", file}}), Json({{"ok", true}}));
  EXPECT_FALSE(psd::holding());
  RecordProperty("kb_after_done", std::to_string(deep::kb("VmRSS") - base));
  EXPECT_LT(deep::kb("VmRSS") - base, 100L * 1024) << "resident after /psd/done";
}

TEST_F(PsdRoutes, ShapeLayersWithEmptyPixelsAreDrawnFromTheirFill) {
  // The shape layer stores transparent pixels; its picture is a red fill
  // through a rectangle path (rows 8..27, columns 10..39) with a green
  // 2-pixel stroke outside. Hiding the blue patch composites the layers.
  const fs::path dir = fs::path(ZQ_FIXTURES) / "psd-shapes";
  struct Case {
    std::string fixture;
    bool solid;
  } cases[] = {{"shape-solid.psd", true}, {"shape-gradient.psd", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string file = g_dir + "/" + c.fixture;
    spit(file, slurp(dir / c.fixture));
    Json tree = post("/psd/layers", {{"path", file}});
    ASSERT_EQ(tree["ok"], true);
    std::string patch;
    for (const auto& ly : tree["layers"])
      if (ly["name"] == "Patch") patch = ly["key"];
    ASSERT_FALSE(patch.empty());
    Json r = post("/psd/preview", {{"path", file}, {"px", 60}, {"psd", {{"v", {{patch, false}}}}}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    EXPECT_EQ(r["how"], "layers");
    std::string png;
    ASSERT_TRUE(platform::Text::unbase64(r["b64"].get<std::string>(), png));
    auto dec = platform::Codecs::decode(png, {});
    ASSERT_TRUE(dec);
    ASSERT_EQ(dec->image.width(), 60);
    using RGB = std::array<int, 3>;
    auto px = [&](int x, int y) {  // the decoder's pixels are B, G, R, A
      const uint8_t* p = dec->image.data() + y * dec->image.stride() + x * 4;
      return RGB{p[2], p[1], p[0]};
    };
    EXPECT_EQ(px(52, 32), (RGB{255, 255, 255}));  // the patch is hidden
    EXPECT_EQ(px(3, 3), (RGB{255, 255, 255}));
    if (c.solid) {
      EXPECT_EQ(r["left"], Json::array());
      EXPECT_EQ(px(25, 18), (RGB{200, 30, 40}));  // the fill inside the path
      EXPECT_EQ(px(10, 8), (RGB{200, 30, 40}));
      EXPECT_EQ(px(40, 18), (RGB{20, 160, 60}));  // the stroke around it
      EXPECT_EQ(px(25, 7), (RGB{20, 160, 60}));
      EXPECT_EQ(px(44, 18), (RGB{255, 255, 255}));
    } else {
      // A gradient is not drawn: said so, and nothing drawn in its place.
      EXPECT_EQ(r["left"], Json({"gradient and pattern fills"}));
      EXPECT_EQ(px(25, 18), (RGB{255, 255, 255}));
    }
  }
}

TEST_F(PsdRoutes, AHeadOverNoDataIsNotedInTheTree) {
  // 300000 x 300000 in the head of a PSB, and nothing after it.
  psdtest::Doc d;
  d.version = 2;
  d.W = d.H = 300000;
  d.image = psdtest::Bytes().u16(0).b;
  const std::string file = g_dir + "/huge.psb";
  spit(file, d.bytes());
  Json tree = post("/psd/layers", {{"path", file}});
  ASSERT_EQ(tree["ok"], true) << tree.dump();
  EXPECT_EQ(tree["left"], Json({psd::NOTHING_DRAWN}));
  EXPECT_EQ(post("/psd/preview", {{"path", file}, {"px", 200}}),
            Json({{"ok", false}, {"msg", "huge.psb could not be read: it has no picture NORVANTA can read."}}));
  // A file that draws has no such note.
  EXPECT_EQ(post("/psd/layers", {{"path", copy("im-rgb8.psd", "fine.psd")}})["left"], Json::array());
}
