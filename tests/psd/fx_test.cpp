// Layer effects: the records read from a style, the masks of each kind on
// small shapes against their edge cases, the distance transform against
// brute force, and layers drawn with their effects through the renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "psd/fx.h"
#include "psd/render.h"
#include "tests/support/psd_bytes.h"

namespace {

using psdtest::Bytes;
using psdtest::Desc;

Desc& pct(Desc& d, const std::string& k, double v) { return d.item(k, "UntF", Bytes().raw("#Prc").f64(v).b); }
Desc& px(Desc& d, const std::string& k, double v) { return d.unt(k, v); }
Desc rgbC(double r, double g, double b) {
  Desc c;
  c.cls = "RGBC";
  c.dbl("Rd  ", r).dbl("Grn ", g).dbl("Bl  ", b);
  return c;
}
// One effect: enabled, normal, coloured, at an opacity in percent.
Desc effect(double r, double g, double b, double op, const std::string& mode = "Nrml") {
  Desc e;
  e.flag("enab", true).enm("Md  ", "BlnM", mode).obj("Clr ", rgbC(r, g, b));
  pct(e, "Opct", op);
  return e;
}
Desc shadow(double dist, double size, double op = 75, double r = 0, double g = 0, double b = 0) {
  Desc e = effect(r, g, b, op);
  e.flag("uglg", false);
  e.item("lagl", "UntF", Bytes().raw("#Ang").f64(120).b);
  px(e, "Dstn", dist);
  px(e, "blur", size);
  return e;
}
std::string lfx2(const std::vector<std::pair<std::string, Desc>>& fx) {
  Desc d;
  pct(d, "Scl ", 100);
  d.flag("masterFXSwitch", true);
  for (const auto& [k, e] : fx) d.obj(k, e);
  return psdtest::block("lfx2", Bytes().u32(0).u32(16).raw(d.bytes()).b);
}

struct Lay {
  int t, l, b, r;
  std::array<uint8_t, 3> rgb;
  std::string blocks{};
  std::string blend = "norm";
  unsigned opacity = 255;
  std::function<uint8_t(int, int)> alpha = [](int, int) { return uint8_t(255); };
  std::string mask{}, maskData{};  // a user mask's record and its samples
};

// An RGB document of layers, bottom first, over a merged image of white.
std::string document(int W, int H, const std::vector<Lay>& lays) {
  psdtest::Doc d;
  d.W = W, d.H = H;
  std::vector<psdtest::Record> recs;
  std::string data;
  for (const Lay& ly : lays) {
    psdtest::Record r;
    r.t = ly.t, r.l = ly.l, r.b = ly.b, r.r = ly.r;
    r.blend = ly.blend, r.opacity = ly.opacity, r.blocks = ly.blocks;
    const int w = ly.r - ly.l, h = ly.b - ly.t;
    for (int id : {-1, 0, 1, 2}) {
      std::string ch;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ch += static_cast<char>(id == -1 ? ly.alpha(x, y) : ly.rgb[id]);
      r.chans.push_back({id, ch.size() + 2});
      data += Bytes().u16(0).raw(ch).b;
    }
    if (!ly.mask.empty()) {
      r.mask = ly.mask;
      r.chans.push_back({-2, ly.maskData.size() + 2});
      data += Bytes().u16(0).raw(ly.maskData).b;
    }
    recs.push_back(r);
  }
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(static_cast<int>(recs.size()), recs, data);
  d.image = Bytes().u16(0).raw(std::string(std::size_t(W) * H * 3, '\xff')).b;
  return d.bytes();
}

const uint8_t* at(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

psd::Pic draw(const std::string& b, int64_t side = 1 << 20, psd::Keep* keep = nullptr, const psd::Shown& shown = {},
              const psd::Doc* doc = nullptr) {
  return psd::picture(at(b), static_cast<int64_t>(b.size()), side, shown, doc, keep, true, false);
}

std::array<int, 3> pixel(const psd::Pic& p, int x, int y) {
  const uint8_t* q = p.img.get() + (static_cast<std::size_t>(y) * p.w + x) * 4;
  return {q[0], q[1], q[2]};
}

struct Parsed {
  std::string bytes;
  psd::Doc doc;
  std::unique_ptr<psd::Job> job;
  explicit Parsed(std::string b, int side = 0) : bytes(std::move(b)), doc(psd::parse(at(bytes), bytes.size())) {
    const int W2 = side ? side : doc.W, H2 = side ? std::max(1, doc.H * side / doc.W) : doc.H;
    job = std::make_unique<psd::Job>(doc, at(bytes), psd::Grid(doc.W, doc.H, W2, H2, false),
                                     [](const psd::Layer& l) { return !l.hidden; });
  }
  const psd::Layer& layer(int i) const { return *doc.flat[static_cast<std::size_t>(i)]; }
};

// A hard-edged square of side n at (x, y) in a w x h shape.
psd::Shape square(int w, int h, int x, int y, int n) {
  psd::Shape s;
  s.w = w, s.h = h;
  s.a.assign(static_cast<std::size_t>(w) * h, 0.0f);
  for (int j = y; j < y + n; ++j)
    for (int i = x; i < x + n; ++i) s.a[static_cast<std::size_t>(j) * w + i] = 1;
  return s;
}

TEST(PsdFx, DistanceTransformAgainstBruteForce) {
  std::mt19937 rng(7);
  for (auto [w, h, density] : {std::tuple{17, 11, 0.1}, std::tuple{40, 3, 0.02}, std::tuple{1, 25, 0.2},
                               std::tuple{30, 30, 0.5}, std::tuple{23, 19, 0.005}}) {
    std::vector<uint8_t> in(static_cast<std::size_t>(w) * h);
    std::bernoulli_distribution pick(density);
    for (auto& v : in) v = pick(rng);
    in[static_cast<std::size_t>(w) * h / 2] = 1;
    const auto d = psd::edt(in, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double best = 1e300;
        for (int j = 0; j < h; ++j)
          for (int i = 0; i < w; ++i)
            if (in[static_cast<std::size_t>(j) * w + i]) best = std::min(best, std::hypot(double(i - x), double(j - y)));
        ASSERT_NEAR(d[static_cast<std::size_t>(y) * w + x], best, 1e-4) << w << "x" << h << " at " << x << "," << y;
      }
  }
  // One true sample at the origin; none at all.
  std::vector<uint8_t> one(12 * 9, 0);
  one[0] = 1;
  const auto d = psd::edt(one, 12, 9);
  EXPECT_FLOAT_EQ(d[5 * 12 + 7], static_cast<float>(std::sqrt(49.0 + 25.0)));
  const auto none = psd::edt(std::vector<uint8_t>(6, 0), 3, 2);
  EXPECT_GT(none[0], 9e5);
}

TEST(PsdFx, LargeMasksWorkedInStripsMatch) {
  // Past a million samples the distance transform and the blur work in
  // strips on every core: the same answers as brute force and as single
  // running-sum passes over whole rows and columns.
  const int w = 1201, h = 901;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> X(0, w - 1), Y(0, h - 1);
  std::vector<uint8_t> in(static_cast<std::size_t>(w) * h, 0);
  std::vector<std::pair<int, int>> pts;
  for (int k = 0; k < 25; ++k) {
    pts.emplace_back(X(rng), Y(rng));
    in[static_cast<std::size_t>(pts.back().second) * w + pts.back().first] = 1;
  }
  const auto d = psd::edt(in, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t best = INT64_MAX;
      for (auto [i, j] : pts) best = std::min<int64_t>(best, int64_t(i - x) * (i - x) + int64_t(j - y) * (j - y));
      ASSERT_NEAR(d[static_cast<std::size_t>(y) * w + x], std::sqrt(double(best)), 1e-3) << x << "," << y;
    }
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> m(in.size());
  for (float& v : m) v = u(rng);
  for (float outside : {0.0f, 1.0f}) {
    const float size = 40;
    const double sigma = size / 2.6;
    const int r = static_cast<int>((std::sqrt(4 * sigma * sigma + 1) - 1) * 0.5 + 0.5);
    std::vector<float> ref = m, scratch;
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < 3; ++k) psd::box(ref.data(), static_cast<std::size_t>(y) * w, 1, w, r, outside, scratch);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) psd::box(ref.data(), static_cast<std::size_t>(x), w, h, r, outside, scratch);
    const auto got = psd::blur(m, w, h, size, outside);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-5) << i;
  }
}

TEST(PsdFx, MasksAtTheirEdges) {
  const psd::Shape sq = square(30, 30, 10, 10, 10);  // columns 10..19
  auto row = [&](const std::vector<float>& m, int y) { return std::vector<float>(m.begin() + y * 30, m.begin() + y * 30 + 30); };
  struct Case {
    const char* what;
    psd::FX fx;
    // expected mask values along row 15 at the given columns
    std::vector<std::pair<int, float>> want;
  };
  psd::FX out{"FrFX"}, ins{"FrFX"}, ctr{"FrFX"}, inner{"IrSh"}, grown{"DrSh"}, glowFade{"OrGl"};
  out.size = ins.size = ctr.size = 3, out.style = "OutF", ins.style = "InsF", ctr.style = "CtrF";
  inner.dx = 4, inner.size = 0;
  grown.size = 8, grown.spread = 1, grown.knock = false;
  glowFade.size = 4, glowFade.precise = true;
  const std::vector<Case> cases = {
      {"outside stroke", out, {{9, 1}, {8, 1}, {7, 0.5f}, {6, 0}, {10, 0}, {20, 1}, {21, 1}, {22, 0.5f}, {23, 0}}},
      {"inside stroke", ins, {{10, 1}, {11, 1}, {12, 0.5f}, {13, 0}, {19, 1}, {17, 0.5f}, {9, 0}}},
      {"centre stroke", ctr, {{9, 1}, {10, 1}, {8, 0}, {11, 0}, {19, 1}, {20, 1}, {21, 0}}},
      {"inner shadow band", inner, {{10, 1}, {13, 1}, {14, 0}, {19, 0}, {9, 0}}},
      {"spread 100 %", grown, {{3, 1}, {17, 1}, {26, 1}, {2, 0.5f}, {27, 0.5f}, {1, 0}, {28, 0}}},
      {"linear fall-off", glowFade, {{9, 0.75f}, {8, 0.5f}, {6, 0}, {15, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = row(psd::fxAlpha(c.fx, sq), 15);
    for (auto [x, v] : c.want) EXPECT_NEAR(r[static_cast<std::size_t>(x)], v, 1e-5) << "column " << x;
  }
  // Knockout: a shadow in place, unsoftened, is a (1 - a).
  psd::Shape soft = sq;
  for (std::size_t i = 0; i < soft.a.size(); ++i) soft.a[i] = static_cast<float>(i % 7) / 6;
  psd::FX ko{"DrSh"};
  const auto k = psd::fxAlpha(ko, soft);
  for (std::size_t i = 0; i < k.size(); ++i) ASSERT_NEAR(k[i], soft.a[i] * (1 - soft.a[i]), 1e-6);
  // Blurring a constant equal to the outside value changes nothing.
  const auto flat = psd::blur(std::vector<float>(40 * 7, 0.25f), 40, 7, 23, 0.25f);
  for (float v : flat) ASSERT_NEAR(v, 0.25f, 1e-6);
  // A blur keeps the sum away from the edges, and spreads a point evenly.
  std::vector<float> dot(41 * 41, 0.0f);
  dot[20 * 41 + 20] = 1;
  const auto bl = psd::blur(dot, 41, 41, 6);
  double sum = 0;
  for (float v : bl) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_NEAR(bl[20 * 41 + 17], bl[17 * 41 + 20], 1e-7);
  // Against three alternating row and column passes of plain window means.
  for (auto [w, h, size, outside] : {std::tuple{23, 17, 6.0f, 0.3f}, std::tuple{9, 31, 30.0f, 1.0f}, std::tuple{40, 2, 3.0f, 0.0f}}) {
    std::mt19937 rng(w * h);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> in(static_cast<std::size_t>(w) * h);
    for (float& v : in) v = u(rng);
    const double sigma = std::max(size / 2.6, 0.5);
    const int r = std::max(1, static_cast<int>((std::sqrt(4 * sigma * sigma + 1) - 1) * 0.5 + 0.5));
    std::vector<double> ref(in.begin(), in.end());
    auto pass = [&](bool rows) {
      std::vector<double> o(ref.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double t = 0;
          for (int k = -r; k <= r; ++k) {
            const int X = rows ? x + k : x, Y = rows ? y : y + k;
            t += X < 0 || X >= w || Y < 0 || Y >= h ? outside : ref[static_cast<std::size_t>(Y) * w + X];
          }
          o[static_cast<std::size_t>(y) * w + x] = t / (2 * r + 1);
        }
      ref = o;
    };
    for (int k = 0; k < 3; ++k) pass(true), pass(false);
    const auto got = psd::blur(in, w, h, size, outside);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-5) << w << "x" << h << " at " << i;
  }
  // Moving: halves away from zero, outside value coming in.
  const auto sh = psd::shift(std::vector<float>{1, 2, 3, 4, 5, 6}, 3, 2, 1.5f, -0.4f, 9);
  EXPECT_EQ(sh, (std::vector<float>{9, 9, 1, 9, 9, 4}));
}

TEST(PsdFx, EffectRecords) {
  const Lay back{0, 0, 100, 200, {255, 255, 255}};
  auto fxOf = [&](const std::vector<std::pair<std::string, Desc>>& fx, int side = 0) {
    Lay ly{20, 20, 60, 60, {200, 0, 0}, lfx2(fx)};
    auto p = std::make_unique<Parsed>(document(200, 100, {back, ly}), side);
    return std::pair{std::move(p), psd::Effects{}};
  };
  {
    // Distance 10 at 120 degrees at half size: 2.5 right, about 4.33 down;
    // at full size distance 5 moves 2.4999993, which is 2 samples.
    auto [p, e] = fxOf({{"DrSh", shadow(10, 0)}}, 100);
    e = psd::effects(p->layer(1), *p->job);
    ASSERT_EQ(e.below.size(), 1u);
    EXPECT_NEAR(e.below[0].dx, 2.5, 1e-5);
    EXPECT_NEAR(e.below[0].dy, 4.330127, 1e-4);
    auto [q, f] = fxOf({{"DrSh", shadow(5, 0)}});
    f = psd::effects(q->layer(1), *q->job);
    EXPECT_LT(f.below[0].dx, 2.5f);
    EXPECT_NEAR(f.below[0].dx, 2.4999993f, 2e-7);
    const auto moved = psd::shift({0, 0, 0, 1, 0, 0, 0, 0}, 8, 1, f.below[0].dx, 0);
    EXPECT_EQ(moved[5], 1);
  }
  {
    // The single key wins over the multiple one; kinds sort into their lists.
    Desc multi = shadow(3, 2);
    auto [p, e] = fxOf({{"DrSh", shadow(5, 1)},
                        {"SoFi", effect(0, 0, 255, 50)},
                        {"OrGl", effect(255, 255, 0, 100)},
                        {"FrFX", effect(0, 255, 0, 100)}});
    e = psd::effects(p->layer(1), *p->job);
    ASSERT_EQ(e.below.size(), 2u);
    EXPECT_EQ(e.below[0].key, "DrSh");
    EXPECT_EQ(e.below[1].key, "OrGl");
    ASSERT_EQ(e.above.size(), 2u);
    EXPECT_EQ(e.above[0].key, "SoFi");
    EXPECT_FLOAT_EQ(e.above[0].op, 0.5f);
    EXPECT_EQ(e.above[1].key, "FrFX");
    EXPECT_FLOAT_EQ(e.above[1].size, 3);  // no "Sz  ": 3
    EXPECT_EQ(e.above[1].style, "OutF");
    EXPECT_TRUE(p->job->left.empty());
  }
  {
    // Numbers that are not finite count as missing; huge ones are capped
    // at the picture's longer side.
    Desc bad = effect(0, 0, 0, NAN);
    bad.flag("uglg", false);
    bad.dbl("lagl", INFINITY);
    bad.dbl("Dstn", 1e300);
    bad.dbl("blur", NAN);
    bad.dbl("Ckmt", -INFINITY);
    auto [p, e] = fxOf({{"DrSh", bad}});
    e = psd::effects(p->layer(1), *p->job);
    ASSERT_EQ(e.below.size(), 1u);
    const psd::FX& f = e.below[0];
    EXPECT_FLOAT_EQ(f.op, 1);
    EXPECT_FLOAT_EQ(f.size, 0);
    EXPECT_FLOAT_EQ(f.spread, 0);
    EXPECT_NEAR(std::hypot(f.dx, f.dy), 200, 1e-3);  // at 120 degrees, capped at 200
  }
  {
    // Notes: a gradient stroke, a bevel, an overlay without colour.
    Desc grad = effect(0, 0, 0, 100);
    grad.enm("PntT", "FrFl", "GrFl");
    Desc bevel;
    bevel.flag("enab", true);
    Desc plain;
    plain.flag("enab", true);
    auto [p, e] = fxOf({{"FrFX", grad}, {"ebbl", bevel}, {"SoFi", plain}});
    e = psd::effects(p->layer(1), *p->job);
    EXPECT_TRUE(e.above.empty());
    EXPECT_EQ(p->job->left, (std::set<std::string>{"Bevel and Emboss", "gradient strokes and glows"}));
    EXPECT_EQ(psd::fxLeft(p->layer(1), p->doc), (std::vector<std::string>{"Bevel and Emboss", "gradient strokes and glows"}));
  }
}

TEST(PsdFx, ShapesMarginsAndMaskCache) {
  const Lay back{0, 0, 100, 200, {255, 255, 255}};
  Lay plain{20, 30, 40, 50, {0, 0, 200}};
  plain.blocks = lfx2({{"SoFi", effect(0, 0, 0, 0)}});  // on, but at opacity 0
  Desc sh = shadow(0, 10, 75);
  Lay shadowed{20, 100, 40, 120, {0, 200, 0}, lfx2({{"DrSh", sh}, {"SoFi", effect(9, 9, 9, 100)}})};
  Parsed p(document(200, 100, {back, plain, shadowed}));
  // Opacity 0: drawn without asking for a shape.
  psd::Effects e1 = psd::effects(p.layer(1), *p.job);
  ASSERT_EQ(e1.above.size(), 1u);
  const int64_t before = psd::shapesBuilt();
  psd::Planes band(200, 100, 3, 0, 0);
  psd::withFX(p.layer(1), e1, band, *p.job, "norm", 1, false, [](psd::Planes&, const std::string&, float) {});
  EXPECT_EQ(psd::shapesBuilt(), before);
  // No effects: a margin of 3.
  psd::Shape s1 = *psd::shape(p.layer(1), *p.job);
  EXPECT_EQ(s1.x0, 27);
  EXPECT_EQ(s1.w, 26);
  EXPECT_EQ(s1.y0, 17);
  // Size 10 with offset (3, -4): ceil(16 + 7 + 3) = 26.
  psd::FX f{"DrSh"};
  f.size = 10, f.dx = 3, f.dy = -4;
  EXPECT_EQ(std::ceil(1.6 * f.size + std::abs(f.dx) + std::abs(f.dy) + 3), 26);
  Desc off = shadow(5, 10);
  off.item("lagl", "UntF", Bytes().raw("#Ang").f64(180 - 53.130102).b);
  Lay far{20, 100, 40, 120, {0, 200, 0}, lfx2({{"DrSh", off}})};
  Parsed q(document(200, 100, {back, far}));
  const auto s2 = psd::shape(q.layer(1), *q.job);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->x0, 100 - 26);
  EXPECT_EQ(s2->w, 20 + 2 * 26);
  EXPECT_EQ(s2->y0, 0);  // clipped to the picture
  // Cache keys: below under 0, above under 100.
  psd::Effects e2 = psd::effects(p.layer(2), *p.job);
  psd::withFX(p.layer(2), e2, band, *p.job, "norm", 1, false, [](psd::Planes&, const std::string&, float) {});
  const auto s3 = psd::shape(p.layer(2), *p.job);
  std::vector<int> keys;
  for (const auto& [k, m] : s3->fx) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<int>{0, 100}));
}

TEST(PsdFx, LayersDrawnWithTheirEffects) {
  const Lay white{0, 0, 60, 80, {255, 255, 255}};
  {
    // 50 % layer with a black shadow at 75 %: 37.5 % black where the shadow
    // is full; the content at 50 %.
    Lay ly{10, 10, 30, 30, {0, 0, 255}, lfx2({{"DrSh", shadow(12, 0, 75)}})};
    ly.opacity = 128;
    const auto pic = draw(document(80, 60, {white, ly}));
    const double k = 0.75 * 128 / 255.0;
    EXPECT_NEAR(pixel(pic, 33, 36)[0], 255 * (1 - k), 1);  // shadow only
    EXPECT_NEAR(pixel(pic, 15, 15)[0], 255 * (1 - 128 / 255.0), 1);  // content only, knocked out
    EXPECT_EQ(pixel(pic, 60, 50), (std::array<int, 3>{255, 255, 255}));
  }
  {
    // Fill 0: only the stroke, at its own opacity times the layer's.
    Lay ly{10, 10, 30, 30, {0, 0, 255},
           lfx2({{"FrFX", [] {
                    Desc s = effect(255, 0, 0, 80);
                    px(s, "Sz  ", 3);
                    return s;
                  }()}}) +
               psdtest::block("iOpa", Bytes().u8(0).zeros(3).b)};
    const auto pic = draw(document(80, 60, {white, ly}));
    EXPECT_EQ(pixel(pic, 20, 20), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(pixel(pic, 9, 20), (std::array<int, 3>{255, 51, 51}));
    EXPECT_EQ(pixel(pic, 20, 31), (std::array<int, 3>{255, 51, 51}));
    EXPECT_EQ(pixel(pic, 20, 34), (std::array<int, 3>{255, 255, 255}));
  }
  {
    // A multiply layer and its normal shadow are composed apart, then
    // multiplied onto the grey below.
    const Lay grey{0, 0, 60, 80, {128, 128, 128}};
    Lay ly{10, 10, 30, 30, {128, 128, 255}, lfx2({{"DrSh", shadow(12, 0, 100, 255, 0, 0)}})};
    ly.blend = "mul ";
    const auto pic = draw(document(80, 60, {grey, ly}));
    EXPECT_EQ(pixel(pic, 33, 36), (std::array<int, 3>{128, 0, 0}));
    EXPECT_EQ(pixel(pic, 15, 15), (std::array<int, 3>{64, 64, 128}));
    EXPECT_EQ(pixel(pic, 60, 50), (std::array<int, 3>{128, 128, 128}));
  }
}

TEST(PsdFx, HeldDocumentReusesShapesAndHostileNumbersDraw) {
  const Lay white{0, 0, 60, 80, {255, 255, 255}};
  Lay a{10, 10, 30, 30, {0, 0, 255}, lfx2({{"DrSh", shadow(6, 4)}, {"OrGl", effect(255, 255, 0, 100)}})};
  Lay b{30, 40, 50, 70, {0, 255, 0}, lfx2({{"IrSh", shadow(3, 2)}})};
  const std::string bytes = document(80, 60, {white, a, b});
  const psd::Doc doc = psd::parse(at(bytes), bytes.size());
  psd::Keep keep;
  const int64_t start = psd::shapesBuilt();
  const auto first = draw(bytes, 1 << 20, &keep, {}, &doc);
  EXPECT_EQ(psd::shapesBuilt() - start, 2);
  EXPECT_EQ(keep.shapes.size(), 2u);
  const auto second = draw(bytes, 1 << 20, &keep, {{doc.flat[2]->key(), false}}, &doc);
  EXPECT_EQ(psd::shapesBuilt() - start, 2);
  EXPECT_NE(pixel(first, 45, 35), pixel(second, 45, 35));
  // NaN, infinite and huge effect numbers: drawn all the same.
  Desc wild = effect(0, 0, 0, 1e300);
  wild.dbl("Dstn", 1e300).dbl("blur", INFINITY).dbl("Ckmt", NAN).dbl("lagl", -1e300);
  wild.flag("uglg", false);
  Desc stroke = effect(1, 2, 3, NAN);
  stroke.dbl("Sz  ", 1e300);
  Lay w{10, 10, 30, 30, {0, 0, 255}, lfx2({{"DrSh", wild}, {"IrGl", wild}, {"FrFX", stroke}})};
  const auto pic = draw(document(80, 60, {white, w}));
  EXPECT_EQ(pic.w, 80);
}

TEST(PsdFx, EffectsPastTheBudgetAreLeftOutAndNoted) {
  // Ten whole-picture colour fills with a shadow each. While made, a shape
  // with one mask needs 5 bytes a sample; once made it holds its mask's
  // bytes. (The 80 fills at 4000 x 3000 of bench/psd_page_speed.sh meet the
  // real budget.)
  const int W = 200, H = 100;
  auto fills = [&](bool knocked) {
    psdtest::Doc d;
    d.W = W, d.H = H;
    std::vector<psdtest::Record> recs;
    std::string data;
    for (int k = 0; k < 10; ++k) {
      psdtest::Record r;
      Desc fill;
      fill.obj("Clr ", rgbC(255, 255, 255));
      Desc sh = k ? shadow(10, 4, 50) : shadow(10, 4, 50, 255, 0, 0);
      sh.flag("layerConceals", knocked);
      r.blocks = psdtest::block("SoCo", Bytes().u32(16).raw(fill.bytes()).b) + lfx2({{"DrSh", sh}});
      for (int id : {-1, 0, 1, 2}) {
        r.chans.push_back({id, 2});
        data += Bytes().u16(0).b;
      }
      recs.push_back(r);
    }
    d.hasLayers = true;
    d.layers = psdtest::layerInfo(10, recs, data);
    return d.bytes();
  };
  // Shown shadows: each mask holds most of the picture, and the third
  // leaves too little room for a fourth.
  const std::string shown = fills(false);
  psd::setFxBudget(int64_t(7) * W * H + 1);
  int64_t before = psd::shapesBuilt();
  const auto pic = draw(shown);
  EXPECT_EQ(psd::shapesBuilt() - before, 3);
  EXPECT_EQ(pic.left, std::vector<std::string>{"layer effects"});
  // Knocked out by fills that cover them, the shadows hold nothing: all
  // ten are made under a budget that takes one at a time.
  psd::setFxBudget(int64_t(5) * W * H + 1);
  before = psd::shapesBuilt();
  const auto hidden = draw(fills(true));
  EXPECT_EQ(psd::shapesBuilt() - before, 10);
  EXPECT_TRUE(hidden.left.empty());
  EXPECT_EQ(pixel(hidden, 100, 50), (std::array<int, 3>{255, 255, 255}));
  psd::setFxBudget(0);
  before = psd::shapesBuilt();
  const auto all = draw(shown);
  EXPECT_EQ(psd::shapesBuilt() - before, 10);
  EXPECT_TRUE(all.left.empty());
}

TEST(PsdFx, BandsDrawnAtOnceShareTheShape) {
  // A tall layer over many bands: one shape, and the shadow unbroken from
  // band to band.
  Lay tall{20, 500, 980, 600, {0, 0, 255}, lfx2({{"DrSh", shadow(20, 8, 100)}})};
  const std::string bytes = document(2000, 1000, {tall});
  const int64_t before = psd::shapesBuilt();
  const auto pic = draw(bytes);
  EXPECT_EQ(psd::shapesBuilt() - before, 1);
  const uint8_t* first = pic.img.get() + (static_cast<std::size_t>(100) * pic.w + 605) * 4;
  for (int y = 100; y < 960; ++y) {
    const uint8_t* q = pic.img.get() + (static_cast<std::size_t>(y) * pic.w + 605) * 4;
    ASSERT_EQ(q[3], first[3]) << y;
  }
}

// Adjustments through the renderer: the layer's opacity times its fill,
// its mask, and its blend mode.
TEST(PsdTone, ThroughOpacityFillMaskAndModeInTheRenderer) {
  const Lay back{0, 0, 1, 4, {40, 120, 200}};
  struct Case {
    unsigned opacity, fill;
    std::string blend;
  };
  for (const Case& c : {Case{255, 255, "norm"}, Case{128, 255, "norm"}, Case{255, 64, "norm"}, Case{200, 100, "mul "}}) {
    SCOPED_TRACE(c.blend + " " + std::to_string(c.opacity) + " " + std::to_string(c.fill));
    // Invert, masked to the two left columns (the mask's default hides).
    Lay inv{0, 0, 0, 0, {0, 0, 0}, psdtest::block("nvrt", "") + psdtest::block("iOpa", Bytes().u8(c.fill).zeros(3).b)};
    inv.opacity = c.opacity, inv.blend = c.blend;
    inv.mask = Bytes().u32(0).u32(0).u32(1).u32(2).u8(0).u8(0).zeros(2).b;
    inv.maskData = "\xff\xff";
    const auto pic = draw(document(4, 1, {back, inv}));
    const double e = c.opacity / 255.0 * (c.fill / 255.0);
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) {
        const double o = back.rgb[k] / 255.0, n = 1 - o, b = c.blend == "mul " ? o * n : n;
        const double want = x < 2 ? o + (b - o) * e : o;
        EXPECT_NEAR(pixel(pic, x, 0)[k], want * 255, 1.01) << x << " " << k;
      }
    EXPECT_TRUE(pic.left.empty());
  }
}

}  // namespace
