// Blend modes on premultiplied float planes: the separable functions, the
// non-separable ones on colour triples, and one band blended onto another.
#include "psd/blending.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/pictures/blend.h"

namespace psd {

namespace {

// Alpha or coverage at or below this counts as nothing, which also keeps the divisions by alpha
// finite.
constexpr float EPS = 1e-7f;

// The number of a mode's separable function below (0: the source as it is),
// -1 for the non-separable modes.
constexpr int sepNumber(platform::Blend b) {
  using B = platform::Blend;
  switch (b) {
    case B::normal:
    case B::dissolve:
    case B::passThrough: return 0;
    case B::multiply: return 1;
    case B::screen: return 2;
    case B::overlay: return 3;
    case B::darken: return 4;
    case B::lighten: return 5;
    case B::colorDodge: return 6;
    case B::colorBurn: return 7;
    case B::hardLight: return 8;
    case B::softLight: return 9;
    case B::difference: return 10;
    case B::exclusion: return 11;
    case B::linearBurn: return 12;
    case B::linearDodge: return 13;
    case B::vividLight: return 14;
    case B::linearLight: return 15;
    case B::pinLight: return 16;
    case B::hardMix: return 17;
    case B::subtract: return 18;
    case B::divide: return 19;
    case B::hue:
    case B::saturation:
    case B::color:
    case B::luminosity:
    case B::darkerColor:
    case B::lighterColor: return -1;
  }
  // There is no default case: a mode without a number ends here, and -2 makes the static_assert
  // below stop the build.
  return -2;
}
constexpr bool everyModeNumbered() {
  for (const platform::BlendName& b : platform::BLEND_NAMES)
    if (sepNumber(b.mode) < -1) return false;
  return true;
}
static_assert(everyModeNumbered());

// Function 6 and 7, shared by vivid light.
inline float dodge(float b, float s) {
  // The order matters: a black backdrop stays 0 even under a full source, and only then does s >=
  // 1 catch the division by zero. With b 0.25 and s 0.5 the result is 0.25 / 0.5 = 0.5.
  if (b <= 0) return 0;
  if (s >= 1) return 1;
  return std::min(1.0f, b / (1 - s));
}
inline float burn(float b, float s) {
  // The mirror of dodge: a full backdrop stays 1 even where s is 0. With b 0.75 and s 0.5 the
  // result is 1 - 0.25 / 0.5 = 0.5.
  if (b >= 1) return 1;
  if (s <= 0) return 0;
  return 1 - std::min(1.0f, (1 - b) / s);
}

// b is the backdrop and s the source, both with alpha divided out. F is fixed at compile time, so
// the pixel loops carry no switch on the mode; an F without a branch, such as 0, returns s.
template <int F>
inline float sepT(float b, float s) {
  if constexpr (F == 1) return b * s;
  else if constexpr (F == 2) return b + s - b * s;
  else if constexpr (F == 3) return b <= 0.5f ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
  else if constexpr (F == 4) return std::min(b, s);
  else if constexpr (F == 5) return std::max(b, s);
  else if constexpr (F == 6) return dodge(b, s);
  else if constexpr (F == 7) return burn(b, s);
  else if constexpr (F == 8) {
    if (s <= 0.5f) return 2 * b * s;
    // The upper half is a screen with the source stretched back to 0..1: s 0.75 gives t 0.5, and
    // over b 0.5 the result is 0.75.
    const float t = 2 * s - 1;
    return t + b - t * b;
  } else if constexpr (F == 9) {
    // Both halves give exactly b at s = 0.5, so there is no step where they meet.
    if (s <= 0.5f) return (1 - 2 * s) * b * b + 2 * b * s;
    return (2 * s - 1) * std::sqrt(b) + 2 * b * (1 - s);
  } else if constexpr (F == 10) return std::abs(b - s);
  else if constexpr (F == 11) return b + s - 2 * b * s;
  else if constexpr (F == 12) return std::max(0.0f, b + s - 1);
  else if constexpr (F == 13) return std::min(1.0f, b + s);
  else if constexpr (F == 14) return s <= 0.5f ? burn(b, 2 * s) : dodge(b, 2 * (s - 0.5f));
  else if constexpr (F == 15) return std::min(1.0f, std::max(0.0f, b + 2 * s - 1));
  else if constexpr (F == 16) return s <= 0.5f ? std::min(b, 2 * s) : std::max(b, 2 * s - 1);
  else if constexpr (F == 17) return b + s >= 1 ? 1.0f : 0.0f;
  else if constexpr (F == 18) return std::max(0.0f, b - s);
  else if constexpr (F == 19) {
    // Division by zero is settled here: anything above 0 becomes 1, and 0 over 0 stays 0.
    if (s <= 0) return b > 0 ? 1.0f : 0.0f;
    return std::min(1.0f, b / s);
  } else return s;
}

// The rectangle, in output coordinates, where src meets dst (and the mask).
struct Meet {
  // The ends are exclusive; when the areas do not meet, an end is at or before its start and the
  // pixel loops do not run.
  int xs = 0, xe = 0, ys = 0, ye = 0;
};
Meet meet(const Planes& s, const Planes& d, const Planes* m) {
  // Outside what was drawn into the source its alpha is 0: nothing draws.
  Meet r{std::max({s.x0, s.dx0, d.x0}), std::min({s.x0 + s.w, s.dx1, d.x0 + d.w}), std::max({s.y0, s.dy0, d.y0}),
         std::min({s.y0 + s.h, s.dy1, d.y0 + d.h})};
  if (m) {
    // Outside its band a mask hides.
    r.xs = std::max(r.xs, m->x0), r.xe = std::min(r.xe, m->x0 + m->w);
    r.ys = std::max(r.ys, m->y0), r.ye = std::min(r.ye, m->y0 + m->h);
  }
  return r;
}

// Calls px(K, L, si, di) for every source pixel that draws, then sets the
// destination alpha.
template <class Px>
void eachPixel(const Planes& src, const Planes* mask, Planes& dst, float op, bool atop, Px&& px) {
  const Meet r = meet(src, dst, mask);
  // Clipped, only colour already there changes.
  if (!atop) dst.drew(r.xs, r.xe, r.ys, r.ye);
  for (int y = r.ys; y < r.ye; ++y) {
    const std::size_t so = src.at(r.xs, y), dOff = dst.at(r.xs, y);
    const float* SA = src.a.data() + so;
    float* DA = dst.a.data() + dOff;
    const float* MA = mask ? mask->a.data() + mask->at(r.xs, y) : nullptr;
    for (int i = 0; i < r.xe - r.xs; ++i) {
      const float A = SA[i];
      // Written as a negated test so that a NaN alpha is skipped too.
      if (!(A > EPS)) continue;
      // K is the coverage really laid down: alpha 0.5 at opacity 0.5 under a mask value of 0.5
      // gives 0.125.
      float K = std::min(A, 1.0f) * op;
      if (MA) K *= MA[i];
      if (!(K > EPS)) continue;
      // L is the alpha from before this pixel; px needs it to divide the backdrop colour, so DA[i]
      // is replaced only after px has run.
      const float L = DA[i];
      px(K, L, A, so + i, dOff + i);
      // Coverage adds up as a union: 0.5 over 0.5 gives 0.75, never above 1 while both are within
      // 0..1.
      if (!atop) DA[i] = K + L * (1 - K);
    }
  }
}

template <int F>
void sepBlend(const Planes& src, const Planes* mask, Planes& dst, float op, bool atop) {
  // Only planes present on both sides are blended; further planes of dst keep their values.
  const int n = std::min(src.n, dst.n);
  std::vector<const float*> S(n);
  std::vector<float*> D(n);
  for (int k = 0; k < n; ++k) S[k] = src.c[k].data(), D[k] = dst.c[k].data();
  for (int k = 0; k < n; ++k) dst.blank[k] = 0;
  auto one = [&](const float* Sk, float* Dk, float K, float L, float iA, float iL, std::size_t si, std::size_t di) {
    // Stored colour is premultiplied, while the blend functions need it plain, so both sides are
    // multiplied by the inverse of their alpha.
    const float s = Sk[si] * iA, d = Dk[di], b = d * iL;
    // Three parts: the backdrop left uncovered, the blend where both have colour, and the bare
    // source where the backdrop is empty. Multiply with s, b, K and L all 0.5 starts from d 0.25
    // and gives 0.125 + 0.0625 + 0.125 = 0.3125. Clipped, the last part is left out.
    float v = d * (1 - K) + sepT<F>(b, s) * K * L;
    if (!atop) v += s * K * (1 - L);
    Dk[di] = v;
  };
  if (n == 3) {
    // RGB, the common case, with its planes at hand.
    const float *S0 = S[0], *S1 = S[1], *S2 = S[2];
    float *D0 = D[0], *D1 = D[1], *D2 = D[2];
    eachPixel(src, mask, dst, op, atop, [&](float K, float L, float A, std::size_t si, std::size_t di) {
      // A is the source alpha before clamping and above EPS here, as eachPixel has checked. L may
      // be 0, and then the backdrop colour is taken as 0.
      const float iA = 1 / A, iL = L > EPS ? 1 / L : 0;
      one(S0, D0, K, L, iA, iL, si, di);
      one(S1, D1, K, L, iA, iL, si, di);
      one(S2, D2, K, L, iA, iL, si, di);
    });
    return;
  }
  eachPixel(src, mask, dst, op, atop, [&](float K, float L, float A, std::size_t si, std::size_t di) {
    const float iA = 1 / A, iL = L > EPS ? 1 / L : 0;
    for (int k = 0; k < n; ++k) one(S[k], D[k], K, L, iA, iL, si, di);
  });
}

using SepFn = void (*)(const Planes&, const Planes*, Planes&, float, bool);
template <int... F>
constexpr std::array<SepFn, sizeof...(F)> sepTable(std::integer_sequence<int, F...>) {
  return {&sepBlend<F>...};
}
// The position in the table is the mode's number, so the 20 must stay one above the highest value
// sepNumber returns.
constexpr auto SEP_FNS = sepTable(std::make_integer_sequence<int, 20>{});

// Reads three planes from both sides without checking; blend() makes sure they are there.
void nonSepBlend(const std::string& key, const Planes& src, const Planes* mask, Planes& dst, float op, bool atop) {
  const float* S[3] = {src.c[0].data(), src.c[1].data(), src.c[2].data()};
  float* D[3] = {dst.c[0].data(), dst.c[1].data(), dst.c[2].data()};
  for (int k = 0; k < 3; ++k) dst.blank[k] = 0;
  eachPixel(src, mask, dst, op, atop, [&](float K, float L, float A, std::size_t si, std::size_t di) {
    const float iA = 1 / A, iL = L > EPS ? 1 / L : 0;
    float s[3], b[3], B[3];
    for (int k = 0; k < 3; ++k) s[k] = S[k][si] * iA, b[k] = D[k][di] * iL;
    // Each result channel depends on all three inputs, so both colours are gathered before any
    // plane is written.
    nonSep(key, b, s, B);
    for (int k = 0; k < 3; ++k) {
      float v = D[k][di] * (1 - K) + B[k] * K * L;
      if (!atop) v += s[k] * K * (1 - L);
      D[k][di] = v;
    }
  });
}

}  // namespace

// Built from BLEND_NAMES on the first call and kept; together with NONSEP it splits the known keys
// by the sign of their number.
const std::map<std::string, int>& SEP() {
  static const std::map<std::string, int> t = [] {
    std::map<std::string, int> m;
    for (const platform::BlendName& b : platform::BLEND_NAMES)
      if (sepNumber(b.mode) >= 0) m.emplace(b.psdKey, sepNumber(b.mode));
    return m;
  }();
  return t;
}

const std::set<std::string>& NONSEP() {
  static const std::set<std::string> t = [] {
    std::set<std::string> m;
    for (const platform::BlendName& b : platform::BLEND_NAMES)
      if (sepNumber(b.mode) < 0) m.insert(std::string(b.psdKey));
    return m;
  }();
  return t;
}

// A group's secBlend, where set, takes the place of its own blend. The reference is into the layer
// and must not outlive it.
const std::string& modeOf(const Layer& ly) {
  if (ly.kind == "group" && ly.secBlend) return *ly.secBlend;
  return ly.blend;
}

// The same functions for a single value with the number known only at run time; 0 and unknown
// numbers give the source.
float sep(int f, float b, float s) {
  switch (f) {
    case 1: return sepT<1>(b, s);
    case 2: return sepT<2>(b, s);
    case 3: return sepT<3>(b, s);
    case 4: return sepT<4>(b, s);
    case 5: return sepT<5>(b, s);
    case 6: return sepT<6>(b, s);
    case 7: return sepT<7>(b, s);
    case 8: return sepT<8>(b, s);
    case 9: return sepT<9>(b, s);
    case 10: return sepT<10>(b, s);
    case 11: return sepT<11>(b, s);
    case 12: return sepT<12>(b, s);
    case 13: return sepT<13>(b, s);
    case 14: return sepT<14>(b, s);
    case 15: return sepT<15>(b, s);
    case 16: return sepT<16>(b, s);
    case 17: return sepT<17>(b, s);
    case 18: return sepT<18>(b, s);
    case 19: return sepT<19>(b, s);
    default: return s;
  }
}

// The weights add up to 1, so adding d to all three channels raises the result by exactly d;
// setLum relies on this.
float lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

float sat(const float* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Pulls channels back into range by shrinking their distance from the luminosity, which therefore
// stays the same. For 1.2, 0.5, 0.5 it is 0.71, the factor is 0.29 / 0.49, and the result is about
// 1, 0.586, 0.586. The small floor keeps the divisor above zero when all channels are equal.
void clipC(float* c) {
  const float l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  if (n < 0)
    for (int k = 0; k < 3; ++k) c[k] = l + (c[k] - l) * l / std::max(l - n, 0.000001f);
  if (x > 1)
    for (int k = 0; k < 3; ++k) c[k] = l + (c[k] - l) * (1 - l) / std::max(x - l, 0.000001f);
}

void setLum(float* c, float l) {
  const float d = l - lum(c);
  for (int k = 0; k < 3; ++k) c[k] += d;
  clipC(c);
}

void setSat(float* c, float s) {
  // The swaps sort the indexes, not the values, so every channel keeps its place. With s 0.8, the
  // colour 0.2, 0.6, 0.4 becomes 0, 0.8, 0.4.
  int lo = 0, mid = 1, hi = 2;
  if (c[lo] > c[mid]) std::swap(lo, mid);
  if (c[mid] > c[hi]) std::swap(mid, hi);
  if (c[lo] > c[mid]) std::swap(lo, mid);
  if (c[hi] > c[lo]) {
    // The middle channel comes first because it needs the old highest and lowest values, which are
    // overwritten next.
    c[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
    c[hi] = s;
  } else {
    // Equal channels have no hue to stretch, so the colour becomes black whatever s is; setLum
    // then turns it into a grey.
    c[mid] = c[hi] = 0;
  }
  c[lo] = 0;
}

// Works on plain, not premultiplied, triples. out must not overlap b or s, which are read again
// after out is filled. Keys are four characters long, some ending in a space.
void nonSep(const std::string& key, const float* b, const float* s, float* out) {
  if (key == "dkCl" || key == "lgCl") {
    const float sb = b[0] + b[1] + b[2], ss = s[0] + s[1] + s[2];
    // One whole colour wins by its channel sum, with no mixing of channels; a tie keeps the
    // backdrop.
    const bool back = key == "dkCl" ? sb <= ss : sb >= ss;
    std::copy(back ? b : s, (back ? b : s) + 3, out);
    return;
  }
  if (key == "hue ") {
    std::copy(s, s + 3, out);
    // Saturation goes before luminosity, because setSat changes the luminosity that setLum then
    // puts right.
    setSat(out, sat(b));
    setLum(out, lum(b));
  } else if (key == "sat ") {
    std::copy(b, b + 3, out);
    setSat(out, sat(s));
    setLum(out, lum(b));
  } else if (key == "colr") {
    std::copy(s, s + 3, out);
    setLum(out, lum(b));
  } else if (key == "lum ") {
    std::copy(b, b + 3, out);
    setLum(out, lum(s));
  } else {
    std::copy(s, s + 3, out);
  }
}

void blend(const Planes& src, const Planes* mask, Planes& dst, const std::string& mode, float op, bool atop, Job& job) {
  // Zero, negative and NaN opacity draw nothing, and leave before Dissolve is noted for the job.
  if (!(op > 0)) return;
  if (mode == "diss") job.left.insert("Dissolve (drawn as Normal)");
  const int docMode = job.d.mode;
  const auto& sepKeys = SEP();
  const bool nonsep = NONSEP().count(mode) > 0;
  auto it = sepKeys.find(mode);
  // A key missing from the table is drawn as Normal; that includes a non-separable mode in
  // document modes 2 and 3 when either side has fewer than three planes.
  int f = it == sepKeys.end() ? 0 : it->second;
  if (docMode == 2 || docMode == 3) {
    if (nonsep && src.n >= 3 && dst.n >= 3) return nonSepBlend(mode, src, mask, dst, op, atop);
  } else {
    if (docMode == 9) f = 0;
    if (nonsep) {
      // Without colour triples the nearest separable function stands in, plane by plane: darken,
      // lighten, or the plain source for luminosity. This comes after the reset for mode 9, so the
      // first two still apply there.
      if (mode == "dkCl") f = 4;
      else if (mode == "lgCl") f = 5;
      else if (mode == "lum ") f = 0;
      else return;  // hue, saturation and colour have no meaning here
    }
  }
  // f is within the table here: it is 0, 4, 5 or a number from SEP(), which holds none below 0.
  SEP_FNS[static_cast<std::size_t>(f)](src, mask, dst, op, atop);
}

}  // namespace psd
