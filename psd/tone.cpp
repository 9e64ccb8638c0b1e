// Adjustment layers: the ten drawn kinds read from their tagged blocks into
// colour functions of tables and numbers, applied to the planes below.
#include "psd/tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "psd/blending.h"
#include "psd/content.h"

namespace psd {

namespace {

// Floor for divisors, and the size up to which saturation, alpha or strength counts as zero.
constexpr float TINY = 0.000001f;

// The clamp comes before the scaling and the added half rounds to the nearest entry: 0.5 gives
// 511.5 + 0.5 = 512, and 1 or more gives 1023, the last index.
inline int at1024(float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 1023 + 0.5f); }
inline int at256(float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); }

// The bits are copied, not converted, so 0x3F800000 becomes 1.0.
float f32(Rd& r) {
  const uint32_t u = r.u32();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// With n = 4, 0.6 falls in step floor(2.4) = 2 and comes out as 2/3. The min() keeps 1.0 in the
// last step, and n below 2 is refused because n - 1 is the divisor.
std::optional<ToneFn> posterize(Rd& r) {
  const int n = static_cast<int>(r.u16());
  if (n < 2) return std::nullopt;
  return ToneFn([n](float& a, float& b, float& c) {
    for (float* v : {&a, &b, &c}) *v = static_cast<float>(std::min(static_cast<int>(std::floor(*v * n)), n - 1)) / (n - 1);
  });
}

// The level is stored on a 0 to 255 scale, so 128 becomes 0.502; a luma equal to the level turns
// white.
std::optional<ToneFn> threshold(Rd& r) {
  const float t = static_cast<float>(r.u16()) / 255;
  return ToneFn([t](float& a, float& b, float& c) {
    const float y = 0.299f * a + 0.587f * b + 0.114f * c;
    a = b = c = y >= t ? 1.0f : 0.0f;
  });
}

std::optional<ToneFn> levels(Rd& r) {
  if (r.u16() != 2) return std::nullopt;
  struct Rec {
    float inLo, inHi, outLo, outHi, gamma;
  };
  Rec rec[4];
  for (Rec& x : rec) {
    x.inLo = static_cast<float>(r.u16()), x.inHi = static_cast<float>(r.u16());
    x.outLo = static_cast<float>(r.u16()), x.outHi = static_cast<float>(r.u16());
    x.gamma = static_cast<float>(r.u16());
  }
  // An input range narrower than 1 is not divided by, which leaves a steep step at inLo. Gamma is
  // in hundredths: 100 leaves s alone, 200 gives the exponent 0.5 and lifts 0.25 to 0.5.
  auto apply = [](const Rec& x, float v) {
    float s = 255 * v - x.inLo;
    if (x.inHi - x.inLo >= 1) s /= x.inHi - x.inLo;
    s = std::clamp(s, 0.0f, 1.0f);
    s = std::pow(s, 100 / std::max(x.gamma, 1.0f));
    return (x.outLo + s * (x.outHi - x.outLo)) / 255;
  };
  std::vector<std::array<float, 1024>> t(3);
  // The component's own record runs first and record 0, shared by the three components, runs on
  // its result; swapping them changes the picture.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 1024; ++i) t[k][i] = apply(rec[0], apply(rec[k + 1], i / 1023.0f));
  return lutTone(std::move(t));
}

// One curve: 256 bytes with the map flag, else 2 to 19 points.
bool curveOf(Rd& r, bool map, std::array<float, 256>& out) {
  if (map) {
    for (int i = 0; i < 256; ++i) out[i] = static_cast<float>(r.u8()) / 255;
    return true;
  }
  const unsigned n = r.u16();
  if (n < 2 || n > 19) return false;
  std::vector<std::pair<float, float>> pts;
  for (unsigned i = 0; i < n; ++i) {
    // The output comes before the input in the data. The two initialisers run left to right, so
    // their order here is the reading order.
    const float y = static_cast<float>(r.u16()) / 255, x = static_cast<float>(r.u16()) / 255;
    pts.emplace_back(x, y);
  }
  out = spline(std::move(pts));
  return true;
}

std::optional<ToneFn> curves(Rd& r) {
  const bool map = r.u8() != 0;
  const unsigned version = r.u16();
  const uint32_t value = r.u32();
  if (version != 1 && version != 4) return std::nullopt;
  std::vector<int> present;
  // In version 1 the value is a bit mask, in version 4 a count: 5 means curves 0 and 2 in the
  // first, curves 0 to 4 in the second. The cap of 32 keeps the indexes inside cur.
  if (version == 1) {
    for (int b = 0; b < 32; ++b)
      if (value >> b & 1) present.push_back(b);
  } else {
    for (uint32_t b = 0; b < std::min<uint32_t>(value, 32); ++b) present.push_back(static_cast<int>(b));
  }
  std::array<float, 256> id{};
  for (int i = 0; i < 256; ++i) id[i] = i / 255.0f;
  // Curves that the data leaves out stay the identity, so the final lookup needs no test for them.
  std::array<std::array<float, 256>, 32> cur;
  cur.fill(id);
  // A bad curve in this list fails the whole adjustment; the tagged list after it is read
  // leniently and can replace curves by channel number.
  for (int c : present)
    if (!curveOf(r, map, cur[c])) return std::nullopt;
  if (r.has(4) && r.key() == "Crv ") {
    try {
      if (r.u16() == 4) {
        const uint32_t count = r.u32();
        if (count <= 31)
          for (uint32_t e = 0; e < count; ++e) {
            const unsigned ch = r.u16();
            // Read into a local first, so an entry that breaks off midway leaves its channel's
            // earlier curve whole. An entry for channel 32 or above is still read, to reach the
            // next one.
            std::array<float, 256> c{};
            if (!curveOf(r, map, c)) break;
            if (ch < 32) cur[ch] = c;
          }
      }
    } catch (const Bad&) {
      // Entries read so far stand.
    }
  }
  std::vector<std::array<float, 1024>> t(3);
  // The component's curve is applied first, then curve 0 on its result, each through the nearest
  // of 256 entries.
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 1024; ++j) t[k][j] = cur[0][at256(cur[k + 1][at256(j / 1023.0f)])];
  return lutTone(std::move(t));
}

std::optional<ToneFn> hueSat(Rd& r) {
  r.u16();
  const bool colorize = r.u8() != 0;
  r.skip(1);
  const float cH = static_cast<float>(r.i16()), cS = static_cast<float>(r.i16()), cL = static_cast<float>(r.i16());
  const float mH = static_cast<float>(r.i16()), mS = static_cast<float>(r.i16()), mL = static_cast<float>(r.i16());
  struct Range {
    std::array<float, 4> at;
    float h, s, l;
  };
  std::vector<Range> ranges;
  // Running out of data here keeps the complete ranges, while a Bad from the reads above it passes
  // on to adjuster() and drops the adjustment.
  try {
    for (int k = 0; k < 6; ++k) {
      Range g{};
      for (float& v : g.at) v = static_cast<float>(r.i16());
      g.h = static_cast<float>(r.i16()), g.s = static_cast<float>(r.i16()), g.l = static_cast<float>(r.i16());
      // Ranges that change nothing are left out, which spares their weight for each pixel.
      if (g.h != 0 || g.s != 0 || g.l != 0) ranges.push_back(g);
    }
  } catch (const Bad&) {
    // The ranges read so far stand.
  }
  return ToneFn([=](float& R, float& G, float& B) {
    const HSL c = hsl(R, G, B);
    float h, s, dh = 0, ds = 0, t;
    if (colorize) {
      // Colorize sets hue and saturation outright, with dh and ds left at 0: a hue of -30 becomes
      // 330 / 360 = 0.917. The pixel contributes its lightness alone.
      h = (cH < 0 ? cH + 360 : cH) / 360, s = cS / 100, t = cL;
    } else {
      h = c.h, s = c.s, dh = mH, ds = mS, t = mL;
      for (const Range& g : ranges) {
        // Weighed by the pixel's original hue, not the shifted one, so overlapping ranges add up
        // whatever their order.
        const float w = rangeWeight(g.at, c.h * 360);
        if (w <= 0) continue;
        dh += g.h * w, ds += g.s * w, t += g.l * w;
      }
    }
    // Saturation is scaled, not shifted: ds = 50 takes 0.4 to 0.6, and ds = -100 gives 0, which
    // ends in the grey branch.
    const float s2 = std::min((1 + ds / 100) * s, 1.0f);
    std::array<float, 3> o;
    if (!(s2 > TINY)) {
      o = {c.l, c.l, c.l};
    } else {
      float h2 = h + dh / 360;
      // Wraps the hue into one turn in either direction: 0.9 moved by 90 degrees is 1.15 and
      // becomes 0.15.
      h2 -= std::floor(h2);
      o = rgb(h2, s2, c.l);
    }
    // Negative lightness scales towards black, positive closes part of the gap to white: 0.8
    // becomes 0.4 at -50 and 0.9 at +50.
    const float T = t / 100;
    for (float& v : o) {
      if (T < 0) v *= 1 + T;
      else if (T > 0) v += (1 - v) * T;
    }
    R = o[0], G = o[1], B = o[2];
  });
}

std::optional<ToneFn> exposure(Rd& r) {
  if (r.u16() != 1) return std::nullopt;
  const float e = f32(r), off = f32(r), gam = f32(r);
  const float k = std::exp2(e);
  // A large exposure overflows exp2() to infinity; it is refused before it can fill the table.
  if (!std::isfinite(k) || !std::isfinite(off)) return std::nullopt;
  // std::max() returns its first argument when that is NaN, so a NaN gamma gets through here and
  // is caught by the next check. The floor keeps the exponent 1 / g at 100 or less.
  const float g = std::max(gam, 0.01f);
  if (!std::isfinite(g)) return std::nullopt;
  std::array<float, 1024> t{};
  for (int i = 0; i < 1024; ++i) {
    // Gain and offset work in linear light. Negative results are cut to 0 first, because pow() of
    // a negative base with a fractional exponent is NaN.
    const float v = std::pow(std::max(toLinear(i / 1023.0f) * k + off, 0.0f), 1 / g);
    t[i] = fromLinear(std::clamp(v, 0.0f, 1.0f));
  }
  return lutTone({t, t, t});
}

std::optional<ToneFn> gradientMap(Rd& r) {
  if (r.u16() != 1) return std::nullopt;
  const bool reverse = r.u8() != 0;
  r.u8();
  r.uni();
  const unsigned n = r.u16();
  if (n < 1 || n > 100) return std::nullopt;
  struct Stop {
    float loc, mid;
    std::array<float, 3> c;
  };
  std::vector<Stop> stops;
  for (unsigned i = 0; i < n; ++i) {
    // Locations run from 0 to 4096 and larger ones are cut, so 2048 becomes 0.5.
    const float loc = static_cast<float>(std::min<uint32_t>(r.u32(), 4096)) / 4096;
    const float mid = static_cast<float>(std::min<uint32_t>(r.u32(), 100)) / 100;
    const unsigned space = r.u16();
    float v[4];
    for (float& x : v) x = static_cast<float>(r.u16()) / 65535;
    r.skip(2);
    std::array<float, 3> c{};
    if (space == 2) {
      c = {v[0] * v[3], v[1] * v[3], v[2] * v[3]};
    } else if (space == 8) {
      // Undoes the division by 65535 to get back the stored number, which counts darkness up to
      // 10000: 2500 gives a grey of 0.75.
      const float g = 1 - v[0] * 65535 / 10000;
      c = {g, g, g};
    } else if (space == 1) {
      // Hue, saturation, brightness.
      const float h = v[0] * 6, s = v[1], b = v[2];
      // A full hue of 65535 gives h = 6, past the table. The clamp puts it in sector 5 with f = 1,
      // where q equals p, and so yields the same colour as hue 0.
      const int sector = std::clamp(static_cast<int>(std::floor(h)), 0, 5);
      const float f = h - sector, p = b * (1 - s), q = b * (1 - f * s), t = b * (1 - (1 - f) * s);
      const float tab[6][3] = {{b, t, p}, {q, b, p}, {p, b, t}, {p, q, b}, {t, p, b}, {b, p, q}};
      c = {tab[sector][0], tab[sector][1], tab[sector][2]};
    } else {
      c = {v[0], v[1], v[2]};
    }
    stops.push_back({loc, mid, c});
  }
  // Stable, so stops at the same location keep their order in the data.
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.loc < b.loc; });
  // Shared, so that copying the ToneFn does not copy the table.
  auto table = std::make_shared<std::array<std::array<float, 3>, 1024>>();
  for (int i = 0; i < 1024; ++i) {
    float p = i / 1023.0f;
    if (reverse) p = 1 - p;
    std::array<float, 3>& out = (*table)[i];
    // Outside the stops the end colours run on flat; a single stop is caught by these two branches
    // for each p.
    if (p < stops.front().loc) {
      out = stops.front().c;
    } else if (p >= stops.back().loc) {
      out = stops.back().c;
    } else {
      std::size_t j = 0;
      while (j + 1 < stops.size() && stops[j + 1].loc < p) ++j;
      const std::size_t c = std::min(j + 1, stops.size() - 1);
      const float f = (p - stops[j].loc) / std::max(stops[c].loc - stops[j].loc, TINY);
      // The midpoint belongs to the right-hand stop of the pair and is kept off 0 and 1, since m
      // and 1 - m are both divisors.
      const float m = std::clamp(stops[c].mid, 0.01f, 0.99f);
      // Bends the position so that the midpoint lands on half: with m = 0.25, f = 0.25 gives 0.5
      // and f = 0.625 gives 0.75.
      const float g = f < m ? f * 0.5f / m : 0.5f + (f - m) * 0.5f / (1 - m);
      // Halfway between the straight ramp and the smoothstep curve: 0.25 becomes 0.203, while 0,
      // 0.5 and 1 stay put.
      const float g2 = g + ((3 - 2 * g) * g * g - g) * 0.5f;
      for (int k = 0; k < 3; ++k) out[k] = stops[j].c[k] + (stops[c].c[k] - stops[j].c[k]) * g2;
    }
  }
  return ToneFn([table](float& R, float& G, float& B) {
    const auto& c = (*table)[at1024(0.299f * R + 0.587f * G + 0.114f * B)];
    R = c[0], G = c[1], B = c[2];
  });
}

std::optional<ToneFn> blackWhite(Rd& r) {
  if (r.u32() != 16) return std::nullopt;
  const Dict d = desc(r, 0);
  // Weights are percentages, and an absent one counts as 0.
  auto weight = [&](const char* k) {
    const auto v = intAt(d, k);
    return v ? static_cast<float>(*v) / 100 : 0.0f;
  };
  // red, yellow, green, cyan, blue, magenta
  const float wR = weight("Rd  "), wY = weight("Yllw"), wG = weight("Grn "), wC = weight("Cyn "), wB = weight("Bl  "),
              wM = weight("Mgnt");
  bool tinted = false;
  HSL tint;
  if (flagAt(d, "useTint").value_or(false))
    if (const Dict* t = dictAt(d, "tintColor")) {
      auto num = [&](const char* k) -> std::optional<double> {
        auto it = t->find(k);
        if (it == t->end()) return std::nullopt;
        if (auto* x = std::get_if<double>(&it->second.v)) return *x;
        return std::nullopt;
      };
      const auto r0 = num("Rd  "), g0 = num("Grn "), b0 = num("Bl  ");
      // The tint needs its three components as doubles; lacking one, the result stays plain grey.
      if (r0 && g0 && b0) {
        tinted = true;
        tint = hsl(static_cast<float>(*r0 / 255), static_cast<float>(*g0 / 255), static_cast<float>(*b0 / 255));
      }
    }
  return ToneFn([=](float& R, float& G, float& B) {
    float mx, mid, mn, p, s;
    // Splits the colour into its grey part mn, the excess of the two larger components weighted by
    // their mixed colour, and the excess of the largest weighted by its own. For (0.8, 0.5, 0.2)
    // with red 0.4 and yellow 0.6 that is 0.2 + 0.3 * 0.4 + 0.3 * 0.6 = 0.5.
    if (R >= G && R >= B) {
      p = wR, s = G >= B ? wY : wM, mx = R, mid = std::max(G, B), mn = std::min(G, B);
    } else if (G >= B) {
      p = wG, s = R >= B ? wY : wC, mx = G, mid = std::max(R, B), mn = std::min(R, B);
    } else {
      p = wB, s = R <= G ? wC : wM, mx = B, mid = std::max(R, G), mn = std::min(R, G);
    }
    const float grey = std::clamp(mn + (mx - mid) * p + (mid - mn) * s, 0.0f, 1.0f);
    if (tinted && tint.s > TINY) {
      const auto c = rgb(tint.h, tint.s, grey);
      R = c[0], G = c[1], B = c[2];
    } else {
      R = G = B = grey;
    }
  });
}

}  // namespace

// Callers pass three tables, as indexes 0 to 2 are read without a test. Copies of the function
// share them.
ToneFn lutTone(std::vector<std::array<float, 1024>> tables) {
  auto t = std::make_shared<std::vector<std::array<float, 1024>>>(std::move(tables));
  return [t](float& r, float& g, float& b) {
    const auto& T = *t;
    r = T[0][at1024(r)], g = T[1][at1024(g)], b = T[2][at1024(b)];
  };
}

std::array<float, 256> spline(std::vector<std::pair<float, float>> pts) {
  std::array<float, 256> out{};
  std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t n = pts.size();
  // One point or none gives the identity table.
  if (n < 2) {
    for (int i = 0; i < 256; ++i) out[i] = i / 255.0f;
    return out;
  }
  // During the forward pass d and u hold elimination factors and right-hand sides; after the
  // backward pass d holds the second derivatives. The zeros at both ends make the spline natural.
  std::vector<float> x(n), y(n), d(n, 0.0f), u(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) x[i] = pts[i].first, y[i] = pts[i].second;
  auto delta = [&](std::size_t i) { return (y[i + 1] - y[i]) / std::max(x[i + 1] - x[i], TINY); };
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const float span = std::max(x[i + 1] - x[i - 1], TINY);
    const float sig = (x[i] - x[i - 1]) / span;
    const float p = sig * d[i - 1] + 2;
    d[i] = (sig - 1) / p;
    u[i] = (6 * (delta(i) - delta(i - 1)) / span - sig * u[i - 1]) / p;
  }
  // Starts at n - 2, since d[n - 1] must stay 0; the test before the decrement lets the unsigned
  // index stop after 0.
  for (std::size_t i = n - 1; i-- > 0;) d[i] = d[i] * d[i + 1] + u[i];
  for (int i = 0; i < 256; ++i) {
    const float X = i / 255.0f;
    float v;
    if (X <= x[0]) {
      v = y[0];
    } else if (X >= x[n - 1]) {
      v = y[n - 1];
    } else {
      // k stops at n - 2 at the latest, so k + 1 is a valid point.
      std::size_t k = 0;
      while (k + 2 < n && X > x[k + 1]) ++k;
      const float h = std::max(x[k + 1] - x[k], TINY);
      const float a = (x[k + 1] - X) / h, b = (X - x[k]) / h;
      // A straight line between the two points plus a cubic term that vanishes at both, so the
      // curve meets its points. With two points d is 0 and the line remains.
      v = a * y[k] + b * y[k + 1] + ((a * a * a - a) * d[k] + (b * b * b - b) * d[k + 1]) * h * h / 6;
    }
    // The spline can overshoot between points that are themselves in range.
    out[i] = std::clamp(v, 0.0f, 1.0f);
  }
  return out;
}

HSL hsl(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn, L = (mx + mn) / 2;
  if (d <= TINY) return {0, 0, L};
  const float S = L > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float H;
  // The added 6 keeps the hue from going negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, a hue of
  // 0.917.
  if (r == mx) H = (g - b) / d + (g < b ? 6 : 0);
  else if (g == mx) H = (b - r) / d + 2;
  else H = (r - g) / d + 4;
  return {H / 6, S, L};
}

std::array<float, 3> rgb(float H, float S, float L) {
  if (S <= TINY) return {L, L, L};
  // q is the largest component of the result and p the smallest.
  const float q = L < 0.5f ? L * (1 + S) : L + S - L * S, p = 2 * L - q;
  auto f = [&](float t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
  };
  return {f(H + 1.0f / 3), f(H), f(H - 1.0f / 3)};
}

// The sRGB transfer curve, with its straight piece near black.
float toLinear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

float fromLinear(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
}

// Unrolls a range that crosses 0 degrees: 315, 345, 15, 45 becomes 315, 345, 375, 405. Hue 10 is
// then tested as 370 and weighs 1; hue 330 is halfway up the ramp and weighs 0.5.
float rangeWeight(const std::array<float, 4>& range, float hue) {
  std::array<float, 4> v = range;
  for (int k = 1; k < 4; ++k) {
    // A damaged range could ask for very many turns: jump there at once.
    if (v[k] < v[k - 1]) v[k] += 360 * std::ceil((v[k - 1] - v[k]) / 360);
  }
  if (hue < v[0]) hue += 360;
  if (hue < v[0] || hue > v[3]) return 0;
  if (hue < v[1]) return (hue - v[0]) / std::max(v[1] - v[0], TINY);
  if (hue <= v[2]) return 1;
  return (v[3] - hue) / std::max(v[3] - v[2], TINY);
}

// Each key here has its branch in adjuster(); a new one needs both.
const std::set<std::string>& TONES() {
  static const std::set<std::string> t = {"levl", "curv", "hue2", "hue ", "expA",
                                          "blwh", "nvrt", "thrs", "post", "grdm"};
  return t;
}

std::optional<ToneFn> adjuster(const Layer& ly, Job& job) {
  const Doc& d = job.d;
  if (d.mode != 2 && d.mode != 3) return std::nullopt;
  if (!TONES().count(ly.adjKey) || !job.p || ly.adjAt < 0 || ly.adjAt > d.n) return std::nullopt;
  // The reader ends at the block's end or the document's, whichever comes first, and a negative
  // length counts as 0.
  Rd r{job.p, std::min(ly.adjAt + std::max<int64_t>(ly.adjLen, 0), d.n), ly.adjAt};
  try {
    const std::string& k = ly.adjKey;
    if (k == "nvrt") return ToneFn([](float& a, float& b, float& c) { a = 1 - a, b = 1 - b, c = 1 - c; });
    if (k == "post") return posterize(r);
    if (k == "thrs") return threshold(r);
    if (k == "levl") return levels(r);
    if (k == "curv") return curves(r);
    if (k == "hue2" || k == "hue ") return hueSat(r);
    if (k == "expA") return exposure(r);
    if (k == "grdm") return gradientMap(r);
    if (k == "blwh") return blackWhite(r);
  } catch (const Bad&) {
  }
  return std::nullopt;
}

// The planes hold colour multiplied by alpha, while fn and the blend modes work on straight
// colour, so each pixel is divided by its alpha and multiplied back. Alpha itself stays unchanged.
void tone(const ToneFn& fn, const Layer& ly, Planes& P, Job& job, const std::string& mode, float op) {
  if (!(op > 0) || P.n < 3) return;
  PlanesPtr cov = coverage(ly, job, P.y0, P.y0 + P.h);
  const auto& sepKeys = SEP();
  const bool nonsep = NONSEP().count(mode) > 0;
  auto it = sepKeys.find(mode);
  // 0 stands for a mode that is not in the separable table; unless it is a non-separable one, the
  // new colour then simply replaces the old.
  const int f = it == sepKeys.end() ? 0 : it->second;
  float* C[3] = {P.c[0].data(), P.c[1].data(), P.c[2].data()};
  for (int k = 0; k < 3; ++k) P.blank[k] = 0;
  // Only what was drawn has alpha to change.
  for (int y = std::max(P.y0, P.dy0); y < std::min(P.y0 + P.h, P.dy1); ++y) {
    const float* M = nullptr;
    int mx0 = 0, mx1 = 0;
    if (cov) {
      if (y < cov->y0 || y >= cov->y0 + cov->h) continue;  // outside its band a mask hides
      M = cov->a.data() + static_cast<std::size_t>(y - cov->y0) * cov->w;
      mx0 = cov->x0, mx1 = cov->x0 + cov->w;
    }
    const std::size_t row = static_cast<std::size_t>(y - P.y0) * P.w;
    for (int x = std::max(P.x0, P.dx0); x < std::min(P.x0 + P.w, P.dx1); ++x) {
      const std::size_t o = row + static_cast<std::size_t>(x - P.x0);
      const float A = P.a[o];
      // Skips pixels with next to no alpha, whose division would blow up.
      if (!(A > TINY)) continue;
      float e = op;
      if (M) e *= x >= mx0 && x < mx1 ? M[x - mx0] : 0.0f;
      if (!(e > TINY)) continue;
      const float iA = 1 / A;
      const float o3[3] = {C[0][o] * iA, C[1][o] * iA, C[2][o] * iA};
      float n3[3] = {o3[0], o3[1], o3[2]};
      fn(n3[0], n3[1], n3[2]);
      float b3[3];
      if (nonsep) nonSep(mode, o3, n3, b3);
      else
        for (int k = 0; k < 3; ++k) b3[k] = f ? sep(f, o3[k], n3[k]) : n3[k];
      // A stored 0.2 at alpha 0.5 is 0.4 straight; inverted it is 0.6, at e = 0.5 the mix is 0.5,
      // and 0.25 is stored.
      for (int k = 0; k < 3; ++k) C[k][o] = (o3[k] + (b3[k] - o3[k]) * e) * A;
    }
  }
}

}  // namespace psd
