// Photoshop previews through the real program over HTTP: shape layers drawn
// as their fill and stroke settings say, a thin stroke around a rounded
// rectangle against psd-tools and the file's own picture, the memory the
// previews keep, and deep groups of clipped layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/pictures/codecs.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/psd_bytes.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using psdtest::Bytes;
using psdtest::Desc;

namespace {

using RGB = std::array<int, 3>;

// A decoded picture's pixels, read where asked.
struct Picture {
  int w = 0, h = 0;
  std::size_t stride = 0;
  std::vector<uint8_t> bytes;  // the decoder's B, G, R, A
  RGB at(int x, int y) const {
    const uint8_t* q = bytes.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    return {q[2], q[1], q[0]};
  }
};

Picture decode(const std::string& png) {
  Picture p;
  auto dec = platform::Codecs::decode(png, {});
  if (!dec) return p;
  p.w = dec->image.width(), p.h = dec->image.height(), p.stride = dec->image.stride();
  p.bytes.assign(dec->image.data(), dec->image.data() + p.stride * static_cast<std::size_t>(p.h));
  return p;
}

int gap(const RGB& a, const RGB& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// The real program, unattended and without windows, with a folder of files.
class PsdProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prog_ = new ProgramDir(std::string(ZQ_ID_STUDIO) + ".test");
    tmp_ = tempDir("psd-program");
    port_ = freePort();
    auto env = unattendedEnv(port_, tmp_);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    // A sanitized program would hold what it frees in quarantine, and its
    // memory would not show what it gives back.
    env["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    child_ = start(prog_->exe(), {}, env);
    ASSERT_TRUE(waitForPort(port_, 30)) << "the program did not listen";
  }
  static void TearDownTestSuite() {
    stop(child_);
    delete prog_;
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  void TearDown() override { post("/psd/done", Json::object()); }

  static Json post(const std::string& path, const Json& body) {
    Reply r = get(port_, path, {"Content-Type: application/json"}, "POST", body.dump());
    return Json::parse(r.body, nullptr, false);
  }
  static std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = tmp_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  static Picture pictureOf(const Json& reply) {
    std::string png;
    if (!reply.is_object() || !reply.contains("b64") ||
        !platform::Text::unbase64(reply["b64"].get<std::string>(), png))
      return {};
    return decode(png);
  }
  // The program's resident or peak memory in kB ("VmRSS", "VmHWM").
  static long kb(const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(child_.pid) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
  }

  static ProgramDir* prog_;
  static std::string tmp_;
  static int port_;
  static Child child_;
};
ProgramDir* PsdProgram::prog_ = nullptr;
std::string PsdProgram::tmp_;
int PsdProgram::port_ = 0;
Child PsdProgram::child_;

// ---------------------------------------------------------------- shapes

Desc rgbColour(const RGB& c) {
  Desc d;
  d.cls = "RGBC";
  d.dbl("Rd  ", c[0]).dbl("Grn ", c[1]).dbl("Bl  ", c[2]);
  return d;
}

// A vector mask of one closed rectangle, in document pixels.
std::string rectanglePath(double t, double l, double b, double r, int W, int H) {
  auto fix = [](double v) { return static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 16777216))); };
  Bytes v;
  v.u32(3).u32(0);
  v.u16(6).zeros(24);
  v.u16(0).u16(4).u16(1).zeros(20);
  for (auto [y, x] : {std::pair{t, l}, {t, r}, {b, r}, {b, l}}) {
    v.u16(1);
    for (int k = 0; k < 3; ++k) v.u32(fix(y / H)).u32(fix(x / W));
  }
  return v.b;
}

struct StrokeSettings {
  bool fill = true, stroke = true;
  std::string align = "strokeStyleAlignCenter";
  double width = 2;
  RGB colour{20, 160, 60};
  bool gradient = false;  // painted with a gradient instead of the colour
};

std::string strokeBlock(const StrokeSettings& s) {
  Desc content;
  if (s.gradient) {
    content.cls = "gradientLayer";
    content.enm("Type", "GrdT", "Lnr ");
  } else {
    content.cls = "solidColorLayer";
    content.obj("Clr ", rgbColour(s.colour));
  }
  Desc d;
  d.cls = "strokeStyle";
  d.lng("strokeStyleVersion", 2).flag("strokeEnabled", s.stroke).flag("fillEnabled", s.fill);
  d.unt("strokeStyleLineWidth", s.width);
  d.enm("strokeStyleLineAlignment", "strokeStyleLineAlignment", s.align);
  d.enm("strokeStyleLineJoinType", "strokeStyleLineJoinType", "strokeStyleMiterJoin");
  d.enm("strokeStyleBlendMode", "BlnM", "Nrml");
  d.item("strokeStyleOpacity", "UntF", Bytes().raw("#Prc").f64(100).b);
  d.obj("strokeStyleContent", content);
  return psdtest::block("vstk", Bytes().u32(16).raw(d.bytes()).b);
}

// A W x H RGB document without a merged image: a white back layer and a
// shape layer of its fill, path and stroke settings, whose stored pixels
// (raw channels over its rectangle, alpha first) are given.
struct StoredPixels {
  int t = 0, l = 0, b = 0, r = 0;
  std::array<std::string, 4> chans;
};
std::string shapeDocument(int W, int H, const RGB& fill, const std::string& blocks, const StoredPixels& px) {
  psdtest::Doc d;
  d.W = W, d.H = H;
  std::vector<psdtest::Record> recs;
  std::string data;
  psdtest::Record back;
  back.b = H, back.r = W, back.name = "Back";
  const std::string white(static_cast<std::size_t>(W) * H, '\xff');
  for (int id = -1; id < 3; ++id) {
    back.chans.push_back({id, white.size() + 2});
    data += Bytes().u16(0).raw(white).b;
  }
  recs.push_back(back);
  psdtest::Record shape;
  shape.t = px.t, shape.l = px.l, shape.b = px.b, shape.r = px.r, shape.name = "Shape";
  Desc soco;
  soco.obj("Clr ", rgbColour(fill));
  shape.blocks = psdtest::block("vscg", Bytes().raw("SoCo").u32(16).raw(soco.bytes()).b) + blocks;
  for (int id = -1; id < 3; ++id) {
    shape.chans.push_back({id, px.chans[id + 1].size() + 2});
    data += Bytes().u16(0).raw(px.chans[id + 1]).b;
  }
  recs.push_back(shape);
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(static_cast<int>(recs.size()), recs, data);
  d.image = Bytes().u16(0).b;
  return d.bytes();
}

TEST_F(PsdProgram, ShapesFollowTheirFillAndStrokeSettings) {
  // A 40 x 30 document; the path is the rectangle x 10..30, y 8..22; the
  // stroke is 2 pixels wide. Edges on whole pixels make every pixel whole:
  // stroke colour, fill colour or white.
  const int W = 40, H = 30, L = 10, T = 8, R = 30, B = 22;
  const RGB RED{200, 30, 40}, GREEN{20, 160, 60}, WHITE{255, 255, 255};
  struct Case {
    const char* name;
    bool stored;  // pixels stored as Photoshop renders the shape, else all transparent
    StrokeSettings s;
    std::vector<std::string> left;
  };
  auto st = [](bool fill, bool stroke, const char* align = "strokeStyleAlignCenter") {
    StrokeSettings s;
    s.fill = fill, s.stroke = stroke, s.align = align;
    return s;
  };
  StrokeSettings gradient = st(true, true);
  gradient.gradient = true;
  const Case cases[] = {
      {"fill only", false, st(true, false), {}},
      {"neither", false, st(false, false), {}},
      {"fill, stroke inside", false, st(true, true, "strokeStyleAlignInside"), {}},
      {"fill, stroke centred", false, st(true, true, "strokeStyleAlignCenter"), {}},
      {"fill, stroke outside", false, st(true, true, "strokeStyleAlignOutside"), {}},
      {"stroke inside alone", false, st(false, true, "strokeStyleAlignInside"), {}},
      {"stroke centred alone", false, st(false, true, "strokeStyleAlignCenter"), {}},
      {"stroke outside alone", false, st(false, true, "strokeStyleAlignOutside"), {}},
      {"gradient stroke", false, gradient, {"gradient strokes and glows"}},
      {"stored, stroke inside", true, st(true, true, "strokeStyleAlignInside"), {}},
      {"stored, stroke centred", true, st(true, true, "strokeStyleAlignCenter"), {}},
      {"stored, stroke outside", true, st(true, true, "strokeStyleAlignOutside"), {}},
      {"stored, stroke outside alone", true, st(false, true, "strokeStyleAlignOutside"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stroke's band: its inner and outer rectangle's distance from the path.
    const int in = c.s.align == "strokeStyleAlignInside" ? 2 : c.s.align == "strokeStyleAlignCenter" ? 1 : 0;
    const int out = c.s.align == "strokeStyleAlignOutside" ? 2 : c.s.align == "strokeStyleAlignCenter" ? 1 : 0;
    auto inside = [](int x, int y, int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
    auto expected = [&](int x, int y) -> std::optional<RGB> {
      const bool stroke = c.s.stroke && !c.s.gradient && inside(x, y, L - out, T - out, R + out, B + out) &&
                          !inside(x, y, L + in, T + in, R - in, B - in);
      if (stroke) return GREEN;
      if (c.s.fill && inside(x, y, L, T, R, B)) return RED;
      return std::nullopt;
    };
    StoredPixels px;
    px.t = T - 4, px.l = L - 4, px.b = B + 4, px.r = R + 4;
    for (int y = px.t; y < px.b; ++y)
      for (int x = px.l; x < px.r; ++x) {
        const auto e = c.stored ? expected(x, y) : std::nullopt;
        px.chans[0] += static_cast<char>(e ? 255 : 0);
        for (int k = 0; k < 3; ++k) px.chans[k + 1] += static_cast<char>(e ? (*e)[k] : 0);
      }
    const std::string path = file("shape.psd", shapeDocument(W, H, RED,
                                                             psdtest::block("vmsk", rectanglePath(T, L, B, R, W, H)) +
                                                                 strokeBlock(c.s),
                                                             px));
    const Json r = post("/psd/preview", {{"path", path}, {"px", 100}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    EXPECT_EQ(r["how"], "layers");
    EXPECT_EQ(r["left"], Json(c.left));
    const Picture p = pictureOf(r);
    ASSERT_EQ(p.w, W);
    ASSERT_EQ(p.h, H);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const RGB want = expected(x, y).value_or(WHITE);
        if (gap(p.at(x, y), want) > 1 && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << p.at(x, y)[0] << "," << p.at(x, y)[1] << ","
                        << p.at(x, y)[2] << ", not " << want[0] << "," << want[1] << "," << want[2];
      }
    EXPECT_EQ(wrong, 0);
    post("/psd/done", Json::object());
  }
}

TEST_F(PsdProgram, AOnePixelStrokeAroundARoundedRectangleIsDrawnAsTheFileAndPsdToolsDrawIt) {
  // A diagram's box: a 1 px grey stroke centred on a rounded rectangle's
  // path, kept in the shape layer's stored pixels. Hiding the label inside
  // it makes the program composite the layers; the stroke must come out as
  // the file's own picture shows it, and as psd-tools composites it.
  const fs::path fixture = fs::path(ZQ_FIXTURES) / "psd-shapes" / "shape-stroke-1px.psd";
  const std::string path = file("box.psd", readFile(fixture.string()));
  const Json tree = post("/psd/layers", {{"path", path}});
  ASSERT_EQ(tree["ok"], true) << tree.dump();
  std::string label;
  for (const auto& ly : tree["layers"])
    if (ly["name"] == "Label") label = ly["key"];
  ASSERT_FALSE(label.empty());
  const Picture own = pictureOf(post("/psd/preview", {{"path", path}, {"px", 2048}}));
  const Json r = post("/psd/preview", {{"path", path}, {"px", 2048}, {"psd", {{"v", {{label, false}}}}}});
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  EXPECT_EQ(r["how"], "layers");
  const Picture ours = pictureOf(r);
  ASSERT_EQ(ours.w, 80);
  ASSERT_EQ(own.w, 80);

  // psd-tools' compositing of the same layers.
  const std::string theirs = tmp_ + "/psd-tools.png";
  const std::string script =
      "import sys\n"
      "from psd_tools import PSDImage\n"
      "p = PSDImage.open(sys.argv[1])\n"
      "p.composite(layer_filter=lambda l: l.is_visible() and l.name != 'Label').convert('RGB').save(sys.argv[2])\n";
  const std::string py = tmp_ + "/composite.py";
  std::ofstream(py) << script;
  sh("/usr/bin/python3 '" + py + "' '" + path + "' '" + theirs + "'");
  const Picture pt = decode(readFile(theirs));
  ASSERT_EQ(pt.w, 80) << "psd-tools (python3-psd-tools) did not composite the file";

  // Against the file's own picture, outside the label (x 32..47, y 22..27).
  auto label_ = [](int x, int y) { return x >= 32 && x < 48 && y >= 22 && y < 28; };
  int worst = 0;
  for (int y = 0; y < ours.h; ++y)
    for (int x = 0; x < ours.w; ++x)
      if (!label_(x, y)) worst = std::max(worst, gap(ours.at(x, y), own.at(x, y)));
  EXPECT_LE(worst, 2) << "levels off the file's own picture";
  // Against psd-tools: a small distance overall; where psd-tools' own
  // stroke strays from the file's picture (its corners), nothing more.
  double sum = 0;
  int far = 0, farTheirs = 0;
  for (int y = 0; y < ours.h; ++y)
    for (int x = 0; x < ours.w; ++x) {
      const int d = gap(ours.at(x, y), pt.at(x, y));
      sum += d;
      if (d > 30) {
        ++far;
        if (gap(pt.at(x, y), own.at(x, y)) > 30) ++farTheirs;
      }
    }
  RecordProperty("mean_levels_from_psd_tools", std::to_string(sum / (ours.w * ours.h)));
  EXPECT_LE(sum / (ours.w * ours.h), 2.0) << "mean levels from psd-tools";
  EXPECT_EQ(far, farTheirs) << "pixels more than 30 levels from psd-tools where psd-tools matches the file";
  // The straight edges, where both draw exactly: the top edge's grey.
  EXPECT_LE(gap(ours.at(40, 8), RGB{90, 90, 90}), 1);
  EXPECT_LE(gap(pt.at(40, 8), RGB{90, 90, 90}), 1);
}

// ---------------------------------------------------------------- memory

TEST_F(PsdProgram, PreviewsAtManySizesKeepBoundedMemoryAndGiveItBackOnDone) {
  // A 256 x 256 picture of noise: every preview of px 256 and up is the
  // whole picture, a PNG of about 190 kB, and each size asked for is another
  // reply for the file's own visibility.
  const int W = 256, H = 256;
  std::string planes(static_cast<std::size_t>(W) * H * 3, '\0');
  uint32_t seed = 12345;
  for (char& c : planes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  psdtest::Doc d;
  d.W = W, d.H = H;
  d.image = Bytes().u16(0).raw(planes).b;
  const std::string path = file("noise.psd", d.bytes());
  const Json first = post("/psd/preview", {{"path", path}, {"px", W}});
  ASSERT_EQ(first["ok"], true) << first.dump().substr(0, 300);
  ASSERT_EQ(first["how"], "merged");
  const long reply = static_cast<long>(first["b64"].get<std::string>().size() / 1024);
  ASSERT_GT(reply, 200) << "kB of a reply of noise";
  const long start = kb("VmRSS");
  // Twelve sizes settle the heap; thirty more would keep thirty more
  // replies if every size were kept.
  int px = W;
  auto sizes = [&](int n) {
    for (int k = 0; k < n; ++k) {
      const Json r = post("/psd/preview", {{"path", path}, {"px", px += 8}});
      ASSERT_EQ(r["ok"], true);
      ASSERT_EQ(r["w"], W);
    }
  };
  sizes(12);
  const long settled = kb("VmRSS");
  sizes(30);
  const long after = kb("VmRSS");
  RecordProperty("kb_reply", std::to_string(reply));
  RecordProperty("kb_after_12_sizes", std::to_string(settled - start));
  RecordProperty("kb_after_42_sizes", std::to_string(after - start));
  EXPECT_LT(after - settled, 8 * reply) << "kB more after thirty more sizes";
  // The size asked for last is answered from what was kept (its time too).
  const Json again = post("/psd/preview", {{"path", path}, {"px", px}});
  const Json again2 = post("/psd/preview", {{"path", path}, {"px", px}});
  EXPECT_EQ(again["ms"], again2["ms"]);
  EXPECT_EQ(again["b64"], first["b64"]);
  // Done with the dialog: what the document held goes back.
  EXPECT_EQ(post("/psd/done", {{"path", path}}), Json({{"ok", true}}));
  const long done = kb("VmRSS");
  RecordProperty("kb_after_done", std::to_string(done - start));
  EXPECT_LT(done - start, 8 * reply) << "kB more after /psd/done than after the first preview";
}

// ---------------------------------------------------------------- deep groups

// A 4000 x 4000 document: a grey patch under nine multiply groups inside one
// another, the innermost holding a grey base layer; each group holds one
// layer clipped to what lies below it, at half opacity. Every layer is
// 400 x 400 at (1800, 1800); there is no merged image.
std::string nineGroups(const std::array<RGB, 9>& clips, const RGB& base, const RGB& back, unsigned op) {
  const int W = 4000, N = 400, at = 1800;
  psdtest::Doc d;
  d.W = W, d.H = W;
  std::vector<psdtest::Record> recs;
  std::string data;
  auto pixels = [&](const std::string& name, const RGB& c, unsigned opacity, unsigned clip, const std::string& blend) {
    psdtest::Record r;
    r.t = r.l = at, r.b = r.r = at + N, r.name = name, r.opacity = opacity, r.clip = clip, r.blend = blend;
    for (int id = -1; id < 3; ++id) {
      const std::string ch(static_cast<std::size_t>(N) * N, static_cast<char>(id < 0 ? 255 : c[id]));
      r.chans.push_back({id, ch.size() + 2});
      data += Bytes().u16(0).raw(ch).b;
    }
    recs.push_back(r);
  };
  auto section = [&](const std::string& name, unsigned type) {
    psdtest::Record r;
    r.name = name, r.blend = "mul ";
    r.blocks = psdtest::block("lsct", Bytes().u32(type).raw("8BIM").raw("mul ").b);
    for (int id = -1; id < 3; ++id) {
      r.chans.push_back({id, 2});
      data += Bytes().u16(0).b;
    }
    recs.push_back(r);
  };
  pixels("Back", back, 255, 0, "norm");
  for (int k = 1; k <= 9; ++k) section("</Layer group>", 3);
  pixels("Base", base, 255, 0, "norm");
  for (int k = 9; k >= 1; --k) {
    pixels("Clip " + std::to_string(k), clips[k - 1], op, 1, "norm");
    section("Group " + std::to_string(k), 1);
  }
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(static_cast<int>(recs.size()), recs, data);
  d.image = Bytes().u16(0).b;
  return d.bytes();
}

TEST_F(PsdProgram, NineNestedMultiplyGroupsWithClippedLayersAreDrawn) {
  std::array<RGB, 9> clips;
  for (int k = 0; k < 9; ++k) clips[k] = {20 * (k + 1), 255 - 20 * (k + 1), 100 + 10 * (k + 1)};
  const RGB base{200, 200, 200}, back{128, 128, 128};
  const unsigned op = 128;
  const std::string bytes = nineGroups(clips, base, back, op);
  const std::string path = file("nine.psd", bytes);
  // Within each group the clipped layer lies over what is below it at half
  // opacity; the groups' multiply meets the back patch only at the top.
  std::array<double, 3> want{};
  for (int c = 0; c < 3; ++c) {
    const double o = op / 255.0;
    double x = base[c] / 255.0;
    for (int k = 8; k >= 0; --k) x += (clips[k][c] / 255.0 - x) * o;
    want[c] = x * back[c];
  }
  auto check = [&](const Picture& p, int inside, const char* what) {
    SCOPED_TRACE(what);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.at(inside, inside)[c], want[c], 2.0) << "component " << c;
  };
  const Json r = post("/psd/preview", {{"path", path}, {"px", 2048}});
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  EXPECT_EQ(r["how"], "layers");
  const Picture preview = pictureOf(r);
  ASSERT_EQ(preview.w, 2048);
  check(preview, 1024, "preview at px 2048");
  Reply conv = get(port_, "/picture/convert", {"Content-Type: application/octet-stream"}, "POST", bytes);
  const Json converted = Json::parse(conv.body, nullptr, false);
  ASSERT_EQ(converted["ok"], true) << conv.body.substr(0, 300);
  const Picture full = pictureOf(converted);
  ASSERT_EQ(full.w, 4000);
  check(full, 2000, "converted");
}

}  // namespace
