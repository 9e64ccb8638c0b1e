// The render driver: size, source, bands, notes; the layer-tree report and
// the visibility value; the layers of real files against their merged image.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "psd/render.h"
#include "tests/support/psd_bytes.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using psdtest::Bytes;

// An RGB document with an opaque grey merged image and, when asked, one
// layer record of w x h pixels of one colour (alpha a, 8 bits).
std::string document(uint32_t W, uint32_t H, bool merged, int layerW = 0, unsigned a = 255, unsigned flags = 0) {
  // With `layerW` at 0 the document has no layers, and without `merged` the image section is left
  // as `psdtest::Doc` makes it. With both off there is nothing to draw, which FailuresAndAlpha
  // relies on.
  psdtest::Doc d;
  d.W = W, d.H = H;
  if (layerW > 0) {
    psdtest::Record r;
    // The layer spans the full height but only `layerW` columns, so 4 in a document 8 wide leaves
    // the right half uncovered.
    r.b = static_cast<int32_t>(H), r.r = layerW;
    const std::string px(static_cast<std::size_t>(layerW) * H, '\x80');
    std::string data;
    // Channel -1 is the transparency and 0 to 2 are the colours. The samples in `data` must follow
    // in the same order as the entries in `r.chans`, since only the lengths tell them apart.
    for (int id : {-1, 0, 1, 2}) {
      // The length counts the two-byte compression code (0, raw) in front of the samples: a layer
      // of 8 x 4 gives 32 + 2 = 34.
      r.chans.push_back({id, px.size() + 2});
      data += Bytes().u16(0).raw(id == -1 ? std::string(px.size(), static_cast<char>(a)) : px).b;
    }
    r.flags = flags;
    d.hasLayers = true;
    d.layers = psdtest::layerInfo(1, {r}, data);
  }
  if (merged) d.image = Bytes().u16(0).raw(std::string(std::size_t(W) * H * 3, '\x40')).b;
  return d.bytes();
}

psd::Pic render(const std::string& b, int64_t side, const psd::Shown& shown = {}, bool layers = false) {
  return psd::picture(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int64_t>(b.size()), side, shown,
                      nullptr, nullptr, layers, false);
}

// An empty result means the rendering succeeded. Exceptions other than `psd::Bad` pass through and
// fail the calling test.
std::string badOf(const std::string& b, bool layers = false) {
  try {
    render(b, 100, {}, layers);
  } catch (const psd::Bad& e) {
    return e.msg;
  }
  return "";
}

TEST(PsdRender, OutputSize) {
  // `side` bounds the longer edge and never enlarges: 300 x 200 at 6000 stays as it is, while 10 x
  // 5 at 3 becomes 3 x 1.5, rounded to 3 x 2. Zero and negative sides still give one pixel.
  struct Case {
    uint32_t W, H;
    int64_t side;
    int64_t w, h;
  } cases[] = {{300, 200, 6000, 300, 200}, {10, 5, 3, 3, 2}, {10, 5, 0, 1, 1},
               {10, 5, -7, 1, 1},          {1200, 800, 600, 600, 400}, {5, 10, 4, 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " side " + std::to_string(c.side));
    psd::Pic p = render(document(c.W, c.H, true), c.side);
    EXPECT_EQ(p.w, c.w);
    EXPECT_EQ(p.h, c.h);
    EXPECT_EQ(p.how, "merged");
    EXPECT_FALSE(p.alpha);
    EXPECT_EQ(p.img[0], 0x40);
    // Pixels are four bytes, R, G, B, A, so the last byte of the buffer is the alpha of the last
    // pixel.
    EXPECT_EQ(p.img[4 * p.w * p.h - 1], 255);
  }
}

TEST(PsdRender, SourceAndVisibility) {
  const std::string b = document(8, 4, true, 8);
  const std::string key = "x0";  // no id block: the index
  // A map that leaves the visibility as stored, or names a key no layer has, still uses the merged
  // image, yet counts as custom because it isn't empty. Hiding the only layer composites nothing,
  // hence red 0.
  struct Case {
    psd::Shown shown;
    bool layers;
    std::string how;
    uint8_t red;
    bool custom;
  } cases[] = {{{}, false, "merged", 0x40, false},
               {{{key, true}}, false, "merged", 0x40, true},  // repeats the file's own
               {{{"i77", false}}, false, "merged", 0x40, true},
               {{}, true, "layers", 0x80, false},
               {{{key, false}}, false, "layers", 0, true}};
  for (const auto& c : cases) {
    psd::Pic p = render(b, 100, c.shown, c.layers);
    EXPECT_EQ(p.how, c.how);
    EXPECT_EQ(p.img[0], c.red);
    EXPECT_EQ(p.layers, 1);
    const json note = psd::note(p, c.shown);
    // The exact size pins the set of fields, so a field added to the note has to be counted here
    // too.
    EXPECT_EQ(note.size(), 7u);
    EXPECT_EQ(note["custom"], c.custom);
    EXPECT_EQ(note["how"], c.how);
    EXPECT_EQ(note["w"], 8);
  }
  // A hidden layer shown by the map forces the layers.
  const std::string hidden = document(8, 4, true, 8, 255, 2);
  EXPECT_EQ(render(hidden, 100, {{key, true}}).how, "layers");
  EXPECT_EQ(render(hidden, 100, {{key, true}}).img[0], 0x80);
}

TEST(PsdRender, FailuresAndAlpha) {
  EXPECT_EQ(badOf(""), "an empty file");
  // Asking for the layers by force makes no difference when there are none: the next line expects
  // the same sentence.
  EXPECT_EQ(badOf(document(8, 4, false)), "it has no picture NORVANTA can read");
  EXPECT_EQ(badOf(document(8, 4, false), true), "it has no picture NORVANTA can read");
  // Layers only: composited, half of the picture transparent.
  psd::Pic p = render(document(8, 4, false, 4, 255), 100);
  EXPECT_EQ(p.how, "layers");
  EXPECT_TRUE(p.alpha);
  EXPECT_EQ(p.img[3], 255);
  // Pixel 7 is the last of the first row, right of the layer's four columns.
  EXPECT_EQ(p.img[4 * 7 + 3], 0);
  // Half-transparent layer pixels come out straight.
  p = render(document(8, 4, false, 8, 0x80), 100);
  // Premultiplied colour would be 128 * 128 / 255, about 64; 0x80 shows that the colour was not
  // scaled by its alpha.
  EXPECT_EQ(p.img[0], 0x80);
  EXPECT_EQ(p.img[3], 0x80);
}

TEST(PsdRender, PageEncodesPNG) {
  psd::Page pg = psd::page(document(30, 20, true), 6000);
  ASSERT_GE(pg.png.size(), 8u);
  EXPECT_EQ(pg.png.substr(1, 3), "PNG");
  EXPECT_EQ(pg.info["w"], 30);
  EXPECT_EQ(pg.info["left"], json::array());
  // The four signature bytes alone, with the rest of the header cut off, must be refused with the
  // module's own exception.
  EXPECT_THROW(psd::page("8BPS"), psd::Bad);
}

TEST(PsdRender, ShownValue) {
  // Booleans and whole numbers count, zero meaning hidden; strings and fractions are dropped one
  // by one without spoiling their neighbours. A value with no object under "v" gives an empty map.
  struct Case {
    json v;
    psd::Shown want;
  } cases[] = {
      {json::parse(R"({"v": {"i1": true, "i2": false, "x3": 0, "x4": 5, "i5": "yes", "i6": 1.5}})"),
       {{"i1", true}, {"i2", false}, {"x3", false}, {"x4", true}}},
      {json::parse(R"({"i1": true})"), {}},
      {json::parse(R"({"v": [true]})"), {}},
      {json::parse("3"), {}},
      {json(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(psd::shown(c.v), c.want) << c.v.dump();
}

std::shared_ptr<psd::Layer> layer(int i, const std::string& kind, const std::string& name) {
  auto l = std::make_shared<psd::Layer>();
  // Layers 0 to 4 get an id and are reported under keys such as "i104"; from 5 on the id is -1 and
  // the key falls back to the index, as in "x9".
  l->i = i, l->id = i < 5 ? i + 100 : -1, l->kind = kind, l->name = name;
  return l;
}

TEST(PsdReport, LayerTree) {
  psd::Doc d;
  d.W = 40, d.H = 30, d.mode = 3, d.depth = 8, d.realMerged = false;
  d.comps = {{7, "Comp A"}};
  auto bottom = layer(0, "pixel", "Bottom");
  bottom->opacity = 0.5f;
  bottom->blend = "mul ";
  auto end = layer(1, "end", "</Layer group>");
  auto inGroup = layer(2, "pixel", "Inside");
  inGroup->clip = true;
  inGroup->comps = {{7, false}};
  auto curves = layer(3, "adjust", "Curves 1");
  curves->adj = "Curves", curves->adjKey = "curv";
  auto group = layer(4, "group", "Group");
  group->section = 1, group->blend = "norm", group->secBlend = "pass";
  // The children run bottom to top and differ on purpose from the order in `d.flat`, where
  // "Inside" lies below "Curves 1". The expected report puts "Inside" first, so it must follow the
  // tree.
  group->kids = {end, curves, inGroup};
  auto vib = layer(5, "adjust", "Vibrance");
  vib->adj = "Vibrance", vib->adjKey = "vibA";
  auto chan = layer(6, "adjust", "Mixer");
  chan->adj = "Channel Mixer", chan->adjKey = "mixr";
  // A second adjustment of the same kind: its name must appear once in "left".
  auto chan2 = layer(7, "adjust", "Mixer 2");
  chan2->adj = "Channel Mixer", chan2->adjKey = "mixr";
  auto grad = layer(8, "fill", "Gradient");
  grad->fillKind = "GdFl";
  grad->fx = true;
  grad->effects = psd::Dict{{"ebbl", psd::Value{psd::Dict{{"enab", psd::Value{true}}}}}};
  auto top = layer(9, "pixel", "Top");
  top->hidden = true;
  top->fx = true;  // effects that cannot be read
  d.tree = {bottom, group, vib, chan, chan2, grad, top};
  d.flat = {bottom, end, inGroup, curves, group, vib, chan, chan2, grad, top};

  const json r = psd::info(d);
  EXPECT_EQ(r.size(), 9u);
  EXPECT_EQ(r["mode"], "RGB");
  EXPECT_EQ(r["merged"], false);
  EXPECT_EQ(r["comps"], json::parse(R"([{"id": 7, "name": "Comp A"}])"));
  std::vector<std::string> order;
  for (const auto& l : r["layers"]) order.push_back(l["name"]);
  // Topmost first, each group ahead of its children. Ten layers give nine rows, because the "end"
  // record only closes its group and isn't listed.
  EXPECT_EQ(order, (std::vector<std::string>{"Top", "Gradient", "Mixer 2", "Mixer", "Vibrance", "Group", "Inside",
                                             "Curves 1", "Bottom"}));
  EXPECT_EQ(r["layers"][0], json::parse(R"({"key": "x9", "name": "Top", "kind": "pixel", "shown": false,
                                            "depth": 0, "fx": true})"));
  EXPECT_EQ(r["layers"][5], json::parse(R"({"key": "i104", "name": "Group", "kind": "group", "shown": true,
                                            "depth": 0, "group": true, "open": true})"));
  EXPECT_EQ(r["layers"][6], json::parse(R"({"key": "i102", "name": "Inside", "kind": "pixel", "shown": true,
                                            "depth": 1, "clip": true, "comps": {"7": false}})"));
  EXPECT_EQ(r["layers"][8], json::parse(R"({"key": "i100", "name": "Bottom", "kind": "pixel", "shown": true,
                                            "depth": 0, "blend": "mul ", "opacity": 50})"));
  // Adjustments share one entry, and Curves is absent from it in an RGB document.
  EXPECT_EQ(r["left"], json::parse(R"(["Channel Mixer, Vibrance adjustment layers", "Bevel and Emboss",
                                       "layer effects", "gradient and pattern fills"])"));
  // Outside RGB and indexed every adjustment is named.
  d.mode = 1;
  // The names are sorted: from the top down Vibrance would come before Curves.
  EXPECT_EQ(psd::info(d)["left"][0], "Channel Mixer, Curves, Vibrance adjustment layers");
}

// A row of one repeated byte in PackBits.
std::string sameRow(int w, char v) {
  // A PackBits run is a count byte of 1 - n and then the value. A row of 12,000 takes 94 runs, 93
  // of 128 and one of 96 (count byte -95), so 188 bytes.
  std::string o;
  for (int left = w; left > 0; left -= 128) {
    const int n = std::min(left, 128);
    o += static_cast<char>(1 - n);
    o += v;
  }
  return o;
}

TEST(PsdRender, HugeDocumentInBoundedMemory) {
  // 12,000 x 8,000, three whole layers, no merged image: composited at side
  // 8000 in a process of its own, whose peak memory is measured.
  const int W = 12000, H = 8000;
  psdtest::Doc d;
  d.W = W, d.H = H;
  std::vector<psdtest::Record> recs;
  std::string data;
  const char* modes[] = {"norm", "mul ", "scrn"};
  for (int k = 0; k < 3; ++k) {
    psdtest::Record r;
    // The bottom layer is opaque and covers everything, so the result has no alpha, which the
    // child checks below.
    r.b = H, r.r = W, r.blend = modes[k], r.opacity = k ? 200 : 255;
    for (int id : {-1, 0, 1, 2}) {
      const std::string row = sameRow(W, static_cast<char>(id < 0 ? 255 : 40 + 60 * k + 20 * id));
      Bytes ch;
      // Code 1 is PackBits: the table of all row lengths comes first, then the rows. One channel
      // takes 2 + 16,000 + 1,504,000 bytes here but decodes to 96 million samples.
      ch.u16(1);
      for (int y = 0; y < H; ++y) ch.u16(static_cast<unsigned>(row.size()));
      for (int y = 0; y < H; ++y) ch.raw(row);
      r.chans.push_back({id, ch.size()});
      data += ch.b;
    }
    recs.push_back(r);
  }
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(3, recs, data);
  const std::string bytes = d.bytes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stays -1 unless the picture has the expected size, source and opacity, so a wrong rendering
    // can't pass as a small memory figure.
    long kb = -1;
    try {
      psd::Pic pic = render(bytes, 8000);
      struct rusage ru {};
      ::getrusage(RUSAGE_SELF, &ru);
      // 8000 * 8000 / 12000 is 5333.3, hence 5333 rows. Linux gives `ru_maxrss` in kilobytes.
      if (pic.w == 8000 && pic.h == 5333 && pic.how == "layers" && !pic.alpha) kb = ru.ru_maxrss;
    } catch (...) {
    }
    (void)!::write(fds[1], &kb, sizeof kb);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now. If the child dies without writing, the read
  // returns 0 and the assertion fails instead of waiting forever.
  long kb = 0;
  ASSERT_EQ(::read(fds[0], &kb, sizeof kb), static_cast<ssize_t>(sizeof kb));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(kb, 0) << "the rendering failed";
  std::cout << "peak memory at side 8000: " << kb / 1024 << " MB\n";
  // Three layers kept decoded at full size, four bytes a pixel, would take about 1,100 MB, so this
  // bound fails if the whole document is held at once.
  EXPECT_LT(kb, 800L * 1024);
}

// ---------------------------------------------------------------- real files

const fs::path DIR = fs::path(ZQ_FIXTURES) / "psd";

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Mean absolute difference of the RGB of two RGBA pictures laid on white.
double meanOnWhite(const psd::Pic& a, const psd::Pic& b) {
  double sum = 0;
  // Taken from `a` alone: both pictures must have the same size, which the caller asserts first.
  const std::size_t n = static_cast<std::size_t>(a.w * a.h);
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      // Laying on white makes colours under zero alpha irrelevant: such a pixel counts as 255
      // whatever its RGB holds.
      auto on = [&](const psd::Pic& p) {
        const double al = p.img[4 * i + 3] / 255.0;
        return p.img[4 * i + k] * al + 255 * (1 - al);
      };
      sum += std::abs(on(a) - on(b));
    }
  return sum / (3.0 * n);
}

// Files whose stored merged image is not their layers composited as the
// file format defines it: ImageMagick's first picture is a picture of its
// own; GIMP blends its default modes in linear light.
const std::set<std::string> EXCEPTIONS = {"im-rgb8.psd", "im-rgb8-big.psb", "im-rgb16-zip.psd", "im-grey8.psd",
                                          "im-grey16.psd", "im-cmyk8.psd", "gimp-rgb8.psd"};

// Files whose merged image is drawn by rules a little apart from ours:
// Krita draws a stroke of size s s - 1 samples wide, without the
// half-sample rim along its outer edge.
const std::map<std::string, double> WIDER = {{"krita-stroke8.psd", 1.5}};

TEST(PsdRender, LayersMatchTheStoredMergedImage) {
  int files = 0;
  for (const auto& e : fs::directory_iterator(DIR)) {
    const auto ext = e.path().extension();
    if (ext != ".psd" && ext != ".psb") continue;
    const std::string b = slurp(e.path());
    const psd::Doc d = psd::parse(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    // Without layers there is nothing to compare with the merged image.
    if (d.flat.empty()) continue;
    SCOPED_TRACE(e.path().filename().string());
    // The huge side keeps each picture at its own size, as nothing is enlarged, so no scaling
    // blurs the comparison.
    const psd::Pic merged = render(b, 1 << 30);
    const psd::Pic layers = render(b, 1 << 30, {}, true);
    ASSERT_EQ(merged.how, "merged");
    ASSERT_EQ(layers.how, "layers");
    ASSERT_EQ(merged.w, layers.w);
    ASSERT_EQ(merged.h, layers.h);
    const double diff = meanOnWhite(merged, layers);
    const std::string name = e.path().filename().string();
    std::cout << name << ": mean difference " << diff << "\n";
    // Exceptions are still rendered both ways, checked for size and printed; they only skip the
    // limit and the count.
    if (EXCEPTIONS.count(name)) continue;
    auto wider = WIDER.find(name);
    EXPECT_LE(diff, wider == WIDER.end() ? 1.0 : wider->second);
    EXPECT_TRUE(layers.left.empty());
    ++files;
  }
  // Guards against passing because the folder held few files or none that could be compared.
  EXPECT_GE(files, 12);
}

}  // namespace

namespace {

// `depth` groups inside one another around one opaque 2 x 2 layer of an
// 8 x 8 document without a merged image.
std::string nestedGroups(int depth) {
  std::vector<psdtest::Record> recs;
  std::string data;
  psdtest::Record end, px, open;
  // Section type 3 marks the bottom end of a group and type 1 an open group's own record.
  end.blocks = psdtest::block("lsct", Bytes().u32(3).b);
  open.blocks = psdtest::block("lsct", Bytes().u32(1).b);
  px.b = 2, px.r = 2;
  for (int id = -1; id < 3; ++id) {
    px.chans.push_back({id, 6});
    data += Bytes().u16(0).raw(std::string(4, '\xff')).b;
  }
  // Records are stored bottom to top, so the ends come first and the groups last. Depth 2 gives
  // end, end, layer, group, group: 2 * 2 + 1 records.
  for (int k = 0; k < depth; ++k) recs.push_back(end);
  recs.push_back(px);
  for (int k = 0; k < depth; ++k) recs.push_back(open);
  psdtest::Doc d;
  d.W = d.H = 8;
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(static_cast<int>(recs.size()), recs, data);
  // Only the compression code with no samples after it, so a rendering has to composite the
  // layers.
  d.image = Bytes().u16(0).b;
  return d.bytes();
}

TEST(PsdReport, GroupsNestedPastTheDeepestDrawnAreRefused) {
  // The deepest nesting allowed, the first one refused, and one far beyond it.
  for (int depth : {psd::NEST_MOST, psd::NEST_MOST + 1, 5000}) {
    SCOPED_TRACE(depth);
    const std::string b = nestedGroups(depth);
    // Parsing doesn't throw on deep nesting: it sets `deep` and leaves the tree empty, and the
    // refusal comes from `info` and the rendering.
    const psd::Doc d = psd::parse(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int64_t>(b.size()));
    ASSERT_EQ(d.flat.size(), static_cast<std::size_t>(2 * depth + 1));
    if (depth <= psd::NEST_MOST) {
      EXPECT_FALSE(d.deep);
      const json r = psd::info(d);
      ASSERT_EQ(r["layers"].size(), static_cast<std::size_t>(depth + 1));
      // The outermost group is row 0 at depth 0, and the pixel layer is the last row, inside all
      // `depth` groups.
      EXPECT_EQ(r["layers"][depth]["depth"], depth);
      EXPECT_EQ(r["layers"][depth - 1]["depth"], depth - 1);
      psd::Pic p = render(b, 8);
      EXPECT_EQ(p.img[3], 255);
      // Groups and their ends are not counted, only the one pixel layer.
      EXPECT_EQ(p.layers, 1);
    } else {
      EXPECT_TRUE(d.deep);
      EXPECT_TRUE(d.tree.empty());
      // The kinds are still known: one layer, its groups and their ends.
      EXPECT_EQ(d.flat[0]->kind, "end");
      EXPECT_EQ(d.flat.back()->kind, "group");
      try {
        psd::info(d);
        ADD_FAILURE() << "reported";
      } catch (const psd::Bad& e) {
        EXPECT_EQ(e.msg, psd::TOO_DEEP);
      }
      EXPECT_EQ(badOf(b), psd::TOO_DEEP);
    }
  }
}

}  // namespace
