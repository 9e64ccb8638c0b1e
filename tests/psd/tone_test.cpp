// Adjustment layers: each kind read from its block and checked over a grid
// of colours against the formulas written out again, the edge cases, and
// the function laid over planes through strength, coverage and mode.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "psd/blending.h"
#include "psd/tone.h"
#include "tests/support/psd_bytes.h"

namespace {

using psd::Layer;
using psdtest::Bytes;
using C3 = std::array<double, 3>;

// Holds one adjustment layer together with what it is read from. The job is handed doc and a
// pointer into bytes, so both are declared before it and are destroyed only after it.
struct Adj {
  psd::Doc doc;
  std::string bytes;
  Layer layer;
  std::unique_ptr<psd::Job> job;
  Adj(const std::string& key, const std::string& data, int mode = 3) : bytes(data) {
    // Four channels go with mode 4 and three with every other mode. The four-pixel row matches the
    // planes in the last test.
    doc.mode = mode, doc.W = 4, doc.H = 1, doc.nch = mode == 4 ? 4 : 3;
    doc.n = static_cast<int64_t>(bytes.size());
    // The block is the whole byte string, so it starts at 0 and its length is the document's size,
    // which is 0 for invert.
    layer.kind = "adjust", layer.adjKey = key, layer.adjAt = 0, layer.adjLen = doc.n;
    layer.adj = "Some";
    job = std::make_unique<psd::Job>(doc, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     psd::Grid(4, 1, 4, 1, false), [](const Layer&) { return true; });
  }
  std::optional<psd::ToneFn> fn() { return psd::adjuster(layer, *job); }
};

// The function changes its three arguments in place. They are narrowed to float first, so results
// carry float rounding even where the expected value is a double.
C3 run(const psd::ToneFn& f, C3 c) {
  float r = static_cast<float>(c[0]), g = static_cast<float>(c[1]), b = static_cast<float>(c[2]);
  f(r, g, b);
  return {r, g, b};
}

// 150 colours, among them black, mid grey and white, where hue is undefined, and ties between
// channels. Red 0.49 and 0.5 fall on either side of a posterize step.
std::vector<C3> grid() {
  std::vector<C3> out;
  for (double r : {0.0, 0.2, 0.49, 0.5, 0.77, 1.0})
    for (double g : {0.0, 0.31, 0.5, 0.9, 1.0})
      for (double b : {0.0, 0.12, 0.5, 0.66, 1.0}) out.push_back({r, g, b});
  return out;
}

// The formulas in double precision.
C3 refHsl(C3 c) {
  const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), d = mx - mn, L = (mx + mn) / 2;
  // Greys leave here with hue and saturation 0, before anything is divided by d. Black and white
  // leave here too, so neither saturation divisor below can be zero.
  if (d <= 1e-6) return {0, 0, L};
  const double S = L > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  // Hue counts in sixths of a turn, and the 6 keeps it from going negative. For (0.8, 0.2, 0.4), d
  // is 0.6 and hue is -1/3 + 6 = 5.667, returned as 0.944.
  double H = c[0] == mx ? (c[1] - c[2]) / d + (c[1] < c[2] ? 6 : 0) : c[1] == mx ? (c[2] - c[0]) / d + 2 : (c[0] - c[1]) / d + 4;
  return {H / 6, S, L};
}
C3 refRgb(double H, double S, double L) {
  if (S <= 1e-6) return {L, L, L};
  // q and p are the highest and lowest channel. Hue 1/3, saturation 1, lightness 0.25 gives q =
  // 0.5 and p = 0, so the result is (0, 0.5, 0).
  const double q = L < 0.5 ? L * (1 + S) : L + S - L * S, p = 2 * L - q;
  auto f = [&](double t) {
    // One turn of correction is enough, because H lies in 0..1 and is shifted by a third at most.
    t = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    return t < 1.0 / 6 ? p + (q - p) * 6 * t : t < 0.5 ? q : t < 2.0 / 3 ? p + (q - p) * (2.0 / 3 - t) * 6 : p;
  };
  return {f(H + 1.0 / 3), f(H), f(H - 1.0 / 3)};
}
// The sRGB transfer curve, straight near black and a power above it; 0.5 becomes about 0.214.
double lin(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double unlin(double x) {
  // Clamping first keeps a negative value away from pow and turns anything above 1 into white.
  x = std::clamp(x, 0.0, 1.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}
// Values through a 1024-entry table.
double q1024(double v) { return std::floor(std::clamp(v, 0.0, 1.0) * 1023 + 0.5) / 1023; }

// Each record is input black, input white, output black, output white and gamma times 100. The
// first record is the composite, the next three are red, green and blue.
std::string levelsBlock(const std::array<std::array<unsigned, 5>, 4>& recs) {
  Bytes b;
  b.u16(2);
  for (const auto& r : recs)
    for (unsigned v : r) b.u16(v);
  return b.b;
}

// Each triple is hue in degrees, then saturation and lightness in percent. Negative values are
// stored as 16-bit two's complement, so -60 is written as 65476.
std::string hueBlock(bool colorize, std::array<int, 3> col, std::array<int, 3> master,
                     const std::vector<std::array<int, 7>>& ranges = {}) {
  Bytes b;
  b.u16(2).u8(colorize).u8(0);
  for (int v : col) b.u16(static_cast<uint16_t>(v));
  for (int v : master) b.u16(static_cast<uint16_t>(v));
  for (const auto& r : ranges)
    for (int v : r) b.u16(static_cast<uint16_t>(v));
  return b.b;
}

std::string exposureBlock(float e, float off, float g) { return Bytes().u16(1).f32(e).f32(off).f32(g).b; }

// A stop is its location (4096 is the far end), its midpoint in percent, a colour space (0 for
// RGB, 1 for hue, saturation, brightness) and four 16-bit components.
std::string gradientBlock(const std::vector<std::array<unsigned, 7>>& stops, bool reverse = false) {
  Bytes b;
  b.u16(1).u8(reverse).u8(0).uni("G").u16(static_cast<unsigned>(stops.size()));
  for (const auto& s : stops) b.u32(s[0]).u32(s[1]).u16(s[2]).u16(s[3]).u16(s[4]).u16(s[5]).u16(s[6]).u16(0);
  return b.b;
}

// Weights are percentages in the order red, yellow, green, cyan, blue, magenta. The tint colour
// runs 0..255 and is written even when the tint is off.
std::string bwBlock(std::array<int, 6> w, bool tint = false, C3 tc = {}) {
  psdtest::Desc d;
  const char* keys[6] = {"Rd  ", "Yllw", "Grn ", "Cyn ", "Bl  ", "Mgnt"};
  for (int k = 0; k < 6; ++k) d.lng(keys[k], w[k]);
  d.flag("useTint", tint);
  psdtest::Desc c;
  c.cls = "RGBC";
  c.dbl("Rd  ", tc[0]).dbl("Grn ", tc[1]).dbl("Bl  ", tc[2]);
  d.obj("tintColor", c);
  return Bytes().u32(16).raw(d.bytes()).b;
}

// One bit is set for each curve that follows, the lowest for the composite and the next for red.
// Points are stored output first, so {40, 0} lifts input 0 to 40.
std::string curvesPoints(const std::vector<std::vector<std::pair<unsigned, unsigned>>>& curves, uint32_t bits) {
  Bytes b;
  b.u8(0).u16(1).u32(bits);
  for (const auto& c : curves) {
    b.u16(static_cast<unsigned>(c.size()));
    for (auto [out, in] : c) b.u16(out).u16(in);
  }
  return b.b;
}

TEST(PsdTone, EveryKindOverAGridAgainstTheFormulas) {
  // tol is an absolute limit per channel. It is wider for the kinds whose reference goes through a
  // table, where rounding to entries adds error.
  struct Case {
    const char* name;
    std::string key, data;
    std::function<C3(C3)> ref;
    double tol;
  };
  const std::vector<Case> cases = {
      {"invert", "nvrt", "", [](C3 c) { return C3{1 - c[0], 1 - c[1], 1 - c[2]}; }, 1e-6},
      {"posterize 4", "post", Bytes().u16(4).b,
       [](C3 c) {
         // Without the cap an input of 1 would land on a fifth level: floor(4) is 4, cut to 3.
         // 0.49 gives floor(1.96) = 1, so 1/3.
         for (auto& v : c) v = std::min(std::floor(v * 4), 3.0) / 3;
         return c;
       },
       1e-6},
      {"threshold 100", "thrs", Bytes().u16(100).b,
       [](C3 c) {
         const double y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
         const double v = y >= 100 / 255.0 ? 1 : 0;
         return C3{v, v, v};
       },
       1e-6},
      {"levels", "levl", levelsBlock({{{10, 240, 5, 250, 130}, {0, 200, 0, 255, 100}, {30, 255, 20, 255, 80}, {0, 255, 0, 128, 100}}}),
       [](C3 c) {
         // Stretches the input range to 0..1, applies gamma as the power 100 / gamma, then maps
         // onto the output range. The stretch is skipped when the range is narrower than 1.
         auto rec = [](std::array<double, 5> r, double v) {
           double s = 255 * v - r[0];
           if (r[1] - r[0] >= 1) s /= r[1] - r[0];
           s = std::pow(std::clamp(s, 0.0, 1.0), 100 / std::max(r[4], 1.0));
           return (r[2] + s * (r[3] - r[2])) / 255;
         };
         const std::array<std::array<double, 5>, 4> R = {
             {{10, 240, 5, 250, 130}, {0, 200, 0, 255, 100}, {30, 255, 20, 255, 80}, {0, 255, 0, 128, 100}}};
         C3 o;
         // The channel's own record runs first and the composite works on its result. Red 0.5
         // becomes about 0.638 through 0..200, then about 0.72 through the composite.
         for (int k = 0; k < 3; ++k) o[k] = rec(R[0], rec(R[k + 1], q1024(c[k])));
         return o;
       },
       2e-3},
      {"hue/saturation master", "hue2", hueBlock(false, {0, 0, 0}, {40, -30, 20}),
       [](C3 c) {
         const C3 h = refHsl(c);
         // Saturation -30 scales by 0.7. Greys have no hue to turn, so they bypass refRgb;
         // lightness +20 then moves each channel a fifth of the way to white, 0.5 to 0.6.
         const double s = std::min(0.7 * h[1], 1.0);
         C3 o = s <= 1e-6 ? C3{h[2], h[2], h[2]} : refRgb(std::fmod(h[0] + 40 / 360.0, 1.0), s, h[2]);
         for (auto& v : o) v += (1 - v) * 0.2;
         return o;
       },
       1e-4},
      {"colorize", "hue2", hueBlock(true, {-60, 50, -25}, {0, 0, 0}),
       [](C3 c) {
         // Only the lightness of the input survives; hue -60 is taken as 300 degrees. Lightness
         // -25 scales the finished colour by 0.75, towards black.
         const C3 h = refHsl(c);
         C3 o = refRgb(300 / 360.0, 0.5, h[2]);
         for (auto& v : o) v *= 0.75;
         return o;
       },
       1e-4},
      {"exposure", "expA", exposureBlock(0.5f, 0.02f, 1.2f),
       [](C3 c) {
         // Gain and offset act on linear light, then gamma, then the way back to sRGB. The floor
         // at 0 matters because a fractional power of a negative number is NaN.
         C3 o;
         for (int k = 0; k < 3; ++k)
           o[k] = unlin(std::clamp(std::pow(std::max(lin(q1024(c[k])) * std::pow(2, 0.5) + 0.02, 0.0), 1 / 1.2), 0.0, 1.0));
         return o;
       },
       2e-3},
      {"gradient map", "grdm",
       gradientBlock({{0, 50, 0, 65535, 0, 0, 0}, {4096, 30, 0, 0, 0, 65535, 0}}),
       [](C3 c) {
         const double p = q1024(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
         // The midpoint comes from the stop that ends the segment, here 30 percent: p = 0.3 is an
         // even mix and p = 0.15 gives g = 0.25.
         const double m = 0.3, g = p < m ? p * 0.5 / m : 0.5 + (p - m) * 0.5 / (1 - m);
         // Goes halfway from the straight ramp to the smooth curve 3g² - 2g³: g = 0.25 has 0.156
         // on the curve and ends at 0.203.
         const double g2 = g + ((3 - 2 * g) * g * g - g) * 0.5;
         return C3{1 - g2, 0, g2};
       },
       2e-3},
      {"black and white", "blwh", bwBlock({40, 60, 40, 60, 20, 80}),
       [](C3 c) {
         const double r = c[0], g = c[1], b = c[2];
         double mx, mid, mn, p, s;
         // p is the weight of the strongest primary, s that of the secondary it forms with the
         // runner-up. (0.77, 0.5, 0.12) is red, then yellow: 0.12 + 0.27 * 0.4 + 0.38 * 0.6 =
         // 0.456.
         if (r >= g && r >= b) p = 0.4, s = g >= b ? 0.6 : 0.8, mx = r, mid = std::max(g, b), mn = std::min(g, b);
         else if (g >= b) p = 0.4, s = r >= b ? 0.6 : 0.6, mx = g, mid = std::max(r, b), mn = std::min(r, b);
         else p = 0.2, s = r <= g ? 0.6 : 0.8, mx = b, mid = std::max(r, g), mn = std::min(r, g);
         const double v = std::clamp(mn + (mx - mid) * p + (mid - mn) * s, 0.0, 1.0);
         return C3{v, v, v};
       },
       1e-5},
      {"curves", "curv", curvesPoints({{{0, 0}, {255, 255}}, {{40, 0}, {200, 255}}}, 0b11),
       [](C3 c) {
         // Red: a straight line from 40 to 200; composite: identity.
         auto at = [](double v) { return std::floor(std::clamp(v, 0.0, 1.0) * 255 + 0.5) / 255; };
         // Red is rounded to a 255-step table on the way in and again after its curve: 0.5 reads
         // as 128/255, gives 120.3 and settles at 120/255.
         return C3{at((40 + 160 * at(c[0])) / 255), at(c[1]), at(c[2])};
       },
       2.5e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adj a(c.key, c.data);
    auto fn = a.fn();
    ASSERT_TRUE(fn);
    for (const C3& col : grid()) {
      const C3 got = run(*fn, col), want = c.ref(col);
      // A miss returns from the whole test, so later cases do not run; the trace names the kind
      // and the message gives the input colour.
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], want[k], c.tol) << col[0] << " " << col[1] << " " << col[2];
    }
  }
}

TEST(PsdTone, EdgeCases) {
  // An empty result means the layer yields no function, which keeps a refusal apart from a colour.
  // The layer and its bytes live until the function has run.
  auto one = [](const std::string& key, const std::string& data, C3 in, int mode = 3) -> std::optional<C3> {
    Adj a(key, data, mode);
    auto fn = a.fn();
    if (!fn) return std::nullopt;
    return run(*fn, in);
  };
  // Levels 0..255 to 0..255 at gamma 1: unchanged up to the table.
  const auto lv = one("levl", levelsBlock({{{0, 255, 0, 255, 100}, {0, 255, 0, 255, 100}, {0, 255, 0, 255, 100}, {0, 255, 0, 255, 100}}}), {0.3, 0.61, 0.9});
  ASSERT_TRUE(lv);
  EXPECT_NEAR((*lv)[1], 0.61, 0.001);
  // Two levels split at exactly one half, and the top input is capped to the last level.
  EXPECT_EQ(*one("post", Bytes().u16(2).b, {0.49, 0.5, 1.0}), (C3{0, 1, 1}));
  // With a single level, the division by levels minus one would be by zero, so no function may
  // come back.
  EXPECT_FALSE(one("post", Bytes().u16(1).b, {0.5, 0.5, 0.5}));
  // A luminance equal to the threshold counts as white.
  EXPECT_EQ(*one("thrs", Bytes().u16(128).b, {128 / 255.0, 128 / 255.0, 128 / 255.0}), (C3{1, 1, 1}));
  // Curves of 20 points are not drawn.
  std::vector<std::pair<unsigned, unsigned>> many;
  for (unsigned k = 0; k < 20; ++k) many.push_back({k * 13, k * 13});
  EXPECT_FALSE(one("curv", curvesPoints({many}, 1), {0.5, 0.5, 0.5}));
  EXPECT_TRUE(one("curv", curvesPoints({{{0, 0}, {255, 255}}}, 1), {0.5, 0.5, 0.5}));
  // Master saturation -100: grey at the pixel's own lightness.
  const auto grey = *one("hue2", hueBlock(false, {0, 0, 0}, {0, -100, 0}), {0.8, 0.2, 0.4});
  // Lightness is (0.8 + 0.2) / 2 = 0.5, whereas weighted luminance would be about 0.40, so the two
  // cannot be confused here.
  EXPECT_NEAR(grey[0], 0.5, 1e-6);
  EXPECT_NEAR(grey[1], 0.5, 1e-6);
  // Exposure 1 doubles the linear value: 0.5 becomes about 0.686.
  EXPECT_NEAR((*one("expA", exposureBlock(1, 0, 1), {0.5, 0.5, 0.5}))[0], 0.686, 0.002);
  // One stop paints its colour everywhere.
  EXPECT_EQ(*one("grdm", gradientBlock({{2048, 50, 0, 0, 65535, 0, 0}}), {0.1, 0.9, 0.3}), (C3{0, 1, 0}));
  // Gradient stops in hue, saturation, brightness: hue 1/3, full
  // saturation, brightness 1/2 is a dark green.
  const auto hsb = *one("grdm", gradientBlock({{0, 50, 1, 21845, 65535, 32768, 0}}), {0.5, 0.5, 0.5});
  EXPECT_NEAR(hsb[0], 0, 1e-4);
  EXPECT_NEAR(hsb[1], 0.5, 1e-4);
  EXPECT_NEAR(hsb[2], 0, 1e-4);
  // Black and white at 100 everywhere: the largest component.
  EXPECT_EQ(*one("blwh", bwBlock({100, 100, 100, 100, 100, 100}), {0.2, 0.7, 0.4}), (C3{0.7f, 0.7f, 0.7f}));
  // A tint keeps hue and saturation, lightness from the grey.
  const auto tinted = *one("blwh", bwBlock({100, 100, 100, 100, 100, 100}, true, {255, 0, 0}), {0.2, 0.7, 0.4});
  // The grey 0.7 becomes the lightness of a fully saturated red: q = 1 and p = 0.4, hence (1, 0.4,
  // 0.4).
  EXPECT_NEAR(tinted[0], 1.0, 1e-5);
  EXPECT_NEAR(tinted[1], 0.4, 1e-5);
  // Not drawn: CMYK documents, other keys, wrong versions, too little data.
  EXPECT_FALSE(one("nvrt", "", {0.5, 0.5, 0.5}, 4));
  EXPECT_FALSE(one("selc", Bytes().u16(1).b, {0.5, 0.5, 0.5}));
  EXPECT_FALSE(one("levl", Bytes().u16(1).b, {0.5, 0.5, 0.5}));
  // The version is right here but the records break off after one value.
  EXPECT_FALSE(one("levl", Bytes().u16(2).u16(0).b, {0.5, 0.5, 0.5}));
  // Two to the power 1000 is beyond the range of float; the NaN offset below must be refused as
  // well.
  EXPECT_FALSE(one("expA", exposureBlock(1000, 0, 1), {0.5, 0.5, 0.5}));
  EXPECT_FALSE(one("expA", exposureBlock(0, NAN, 1), {0.5, 0.5, 0.5}));
}

TEST(PsdTone, SharedFunctions) {
  // Colorize hue -60 is hue 300 (magenta).
  const auto m = psd::rgb(300 / 360.0f, 1, 0.5f);
  EXPECT_NEAR(m[0], 1, 1e-6);
  EXPECT_NEAR(m[1], 0, 1e-6);
  EXPECT_NEAR(m[2], 1, 1e-6);
  // The round trip back to RGB must also hold for greys, where both sides report hue 0.
  for (const C3& c : grid()) {
    const auto h = psd::hsl(float(c[0]), float(c[1]), float(c[2]));
    const C3 r = refHsl(c);
    EXPECT_NEAR(h.h, r[0], 1e-5);
    EXPECT_NEAR(h.s, r[1], 1e-5);
    EXPECT_NEAR(h.l, r[2], 1e-5);
    const auto back = psd::rgb(h.h, h.s, h.l);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c[k], 1e-5);
  }
  EXPECT_NEAR(psd::fromLinear(psd::toLinear(0.5f)), 0.5f, 1e-6);
  // A red range: ramps 315..345 and 15..45 around 0, which wraps.
  const std::array<float, 4> red = {315, 345, 15, 45};
  struct W {
    float hue, w;
  };
  // Hue 330 is halfway up the first ramp, (330 - 315) / 30, and 30 is halfway down the second. 350
  // and 14 lie on the full-weight stretch on either side of the wrap.
  for (const W& c : {W{0, 1}, W{330, 0.5f}, W{30, 0.5f}, W{90, 0}, W{350, 1}, W{14, 1}})
    EXPECT_NEAR(psd::rangeWeight(red, c.hue), c.w, 1e-5) << c.hue;
  // A natural spline through three points passes through them.
  const auto sp = psd::spline({{0, 0}, {128 / 255.0f, 64 / 255.0f}, {1, 1}});
  EXPECT_NEAR(sp[128], 64 / 255.0, 1e-5);
  EXPECT_NEAR(sp[0], 0, 1e-6);
  EXPECT_NEAR(sp[255], 1, 1e-6);
  // The middle point lies below the diagonal, so the curve must sag below it at a quarter of the
  // way too.
  EXPECT_LT(sp[64], 64 / 255.0);
}

TEST(PsdTone, LaidOverPlanesThroughStrengthAndMode) {
  Adj a("nvrt", "");
  auto fn = a.fn();
  ASSERT_TRUE(fn);
  const C3 back = {0.2, 0.6, 0.9};
  for (const std::string mode : {"norm", "mul ", "lum "})
    for (float op : {0.0f, 0.35f, 1.0f}) {
      SCOPED_TRACE(mode + " " + std::to_string(op));
      psd::Planes p(4, 1, 3, 0, 0);
      const float alpha[4] = {1, 0.5f, 0, 0.25f};
      for (int x = 0; x < 4; ++x) {
        p.a[x] = alpha[x];
        // Planes hold colour multiplied by alpha, so the expected values are compared after
        // dividing it out again.
        for (int k = 0; k < 3; ++k) p.c[k][x] = float(back[k]) * alpha[x];
      }
      psd::tone(*fn, a.layer, p, *a.job, mode, op);
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(p.a[x], alpha[x]);  // alpha never changes
        // A fully transparent pixel has no colour to recover, and dividing by its alpha would be
        // by zero.
        if (alpha[x] == 0) continue;
        C3 n = {1 - back[0], 1 - back[1], 1 - back[2]}, b = n;
        if (mode == "mul ")
          for (int k = 0; k < 3; ++k) b[k] = back[k] * n[k];
        if (mode == "lum ") {
          const float o3[3] = {float(back[0]), float(back[1]), float(back[2])};
          const float n3[3] = {float(n[0]), float(n[1]), float(n[2])};
          float out[3];
          // The library's own blend supplies the expected colour, so for this mode the test covers
          // how the result is laid over, not the blend formula.
          psd::nonSep("lum ", o3, n3, out);
          b = {out[0], out[1], out[2]};
        }
        // Strength mixes the backdrop with the blended colour, whatever the pixel's alpha: red 0.2
        // inverted in normal mode at 0.35 is 0.2 + 0.6 * 0.35 = 0.41.
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(p.c[k][x] / alpha[x], back[k] + (b[k] - back[k]) * op, 1e-5) << x;
      }
    }
}

}  // namespace
