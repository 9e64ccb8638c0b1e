// Layer effects: effect records from the style descriptor, the layer's
// shape, effect masks by distance transform, box blur and pixel formulas,
// and the layer drawn between the effects below and above it.
#include "psd/fx.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "platform/core/queues.h"
#include "platform/pictures/blend.h"
#include "psd/blending.h"
#include "psd/content.h"

namespace psd {

namespace {

std::atomic<int64_t> g_built{0};
std::atomic<int64_t> g_budget{FX_BUDGET};

// A number of the descriptor; missing, another kind or not finite gives def.
float num(const Dict& d, const char* k, float def) {
  const auto v = numAt(d, k);
  if (!v || !std::isfinite(*v)) return def;
  return static_cast<float>(std::clamp(*v, -1e30, 1e30));
}

bool off(const Dict& e) {
  const auto en = flagAt(e, "enab"), pr = flagAt(e, "present");
  return (en && !*en) || (pr && !*pr);
}

bool enabledIn(const Dict& d, const std::string& k) {
  auto it = d.find(k);
  if (it == d.end()) return false;
  if (const auto* e = std::get_if<Dict>(&it->second.v)) return flagAt(*e, "enab").value_or(false);
  if (const auto* l = std::get_if<List>(&it->second.v))
    for (const Value& v : *l)
      if (const auto* e = std::get_if<Dict>(&v.v); e && flagAt(*e, "enab").value_or(false)) return true;
  return false;
}

// Whole samples, halves away from zero; what is not a number stays put.
int whole(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::round(v), -1e9f, 1e9f));
}

// The one-dimensional squared distance transform of f[0 .. n-1] into d.
void dt1(const double* f, double* d, int n, std::vector<int>& v, std::vector<double>& z) {
  int k = 0;
  v[0] = 0, z[0] = -1e12, z[1] = 1e12;
  for (int q = 1; q < n; ++q) {
    const double fq = f[q] + double(q) * q;
    for (;;) {
      const int p = v[k];
      const double s = (fq - (f[p] + double(p) * p)) / (2.0 * q - 2.0 * p);
      if (s <= z[k]) {
        if (k == 0) {
          v[0] = q, z[0] = -1e12, z[1] = 1e12;
          break;
        }
        --k;
        continue;
      }
      ++k;
      v[k] = q, z[k] = s, z[k + 1] = 1e12;
      break;
    }
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const double t = q - v[k];
    d[q] = t * t + f[v[k]];
  }
}

// Calls fn(begin, end) over pieces of [0, n): one piece when the work (in
// samples) is small, else one a core.
void pieces(std::size_t n, std::size_t work, const std::function<void(std::size_t, std::size_t)>& fn) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t k = work < (std::size_t(1) << 20) ? 1 : std::min(n, cores);
  if (k <= 1) {
    if (n) fn(0, n);
    return;
  }
  platform::parallelFor(k, [&](std::size_t i) { fn(n * i / k, n * (i + 1) / k); });
}

// Softening by d: linear fall-off when precise, else blur.
std::vector<float> soften(std::vector<float> R, int w, int h, float d, bool precise, float outside) {
  if (!(d >= 0.5f)) return R;
  if (precise) return fade(std::move(R), w, h, d);
  return blur(std::move(R), w, h, d, outside);
}

}  // namespace

int64_t shapesBuilt() { return g_built.load(); }

void setFxBudget(int64_t bytes) { g_budget = bytes > 0 ? bytes : FX_BUDGET; }

const std::map<std::string, std::string>& FXMODE() {
  static const std::map<std::string, std::string> t = [] {
    std::map<std::string, std::string> m;
    for (const platform::BlendName& b : platform::BLEND_NAMES)
      if (!b.psdFx.empty()) m.emplace(b.psdFx, b.psdKey);
    return m;
  }();
  return t;
}

namespace {

// The effects only noted, never drawn: the descriptor's key and the note.
struct NotDrawn {
  const char* key;
  const char* note;
};
constexpr NotDrawn NOT_DRAWN[] = {{"ebbl", "Bevel and Emboss"},
                                  {"ChFX", "Satin"},
                                  {"GrFl", "Gradient Overlay"},
                                  {"gradientFillMulti", "Gradient Overlay"},
                                  {"patternFill", "Pattern Overlay"}};

// The one reading of a layer's style: the effects drawn, and the notes of
// what is not drawn in `left`, for the picture and the report alike. scale:
// output pixels per document pixel; most: the picture's longer side.
Effects readEffects(const Layer& ly, const Doc& doc, int nc, float scale, float most, std::set<std::string>& left) {
  Effects out;
  if (!ly.effects) {
    left.insert("layer effects");
    return out;
  }
  const Dict& d = *ly.effects;
  // Sizes and distances beyond the picture's longer side change nothing
  // more but would make margins and masks without bound.
  auto capped = [&](float v) { return std::clamp(v, -most, most); };
  auto read = [&](const Dict& e, const std::string& key) -> std::optional<FX> {
    if (off(e)) return std::nullopt;
    FX fx;
    fx.key = key;
    const std::string* md = textAt(e, "Md  ");
    auto m = FXMODE().find(md ? *md : "Nrml");
    fx.mode = m == FXMODE().end() ? "norm" : m->second;
    fx.op = num(e, "Opct", 100) / 100;
    std::optional<std::vector<float>> c;
    if (dictAt(e, "Clr ")) c = colour(e, doc);
    if (!c || static_cast<int>(c->size()) != nc) {
      left.insert("gradient strokes and glows");
      return std::nullopt;
    }
    fx.color = *c;
    return fx;
  };
  auto angled = [&](const Dict& e, FX& fx) {
    float angle = doc.angle;
    if (auto u = flagAt(e, "uglg"); u && !*u) angle = num(e, "lagl", 120);
    if (!std::isfinite(angle)) angle = 120;
    angle = std::fmod(angle, 360.0f);
    const float th = angle * 3.1415925f / 180.0f;
    const float dist = capped(num(e, "Dstn", 0) * scale);
    fx.dx = -std::cos(th) * dist;
    fx.dy = std::sin(th) * dist;
  };
  auto sized = [&](const Dict& e, FX& fx) {
    fx.size = capped(num(e, "blur", 0) * scale);
    fx.spread = num(e, "Ckmt", 0) / 100;
  };
  for (const Dict* e : instances(d, "DrSh", "dropShadowMulti"))
    if (auto fx = read(*e, "DrSh")) {
      angled(*e, *fx);
      sized(*e, *fx);
      fx->knock = flagAt(*e, "layerConceals").value_or(true);
      out.below.push_back(*fx);
    }
  for (const Dict* e : instances(d, "OrGl", "outerGlowMulti"))
    if (auto fx = read(*e, "OrGl")) {
      sized(*e, *fx);
      const std::string* t = textAt(*e, "GlwT");
      fx->precise = t && *t == "PrBL";
      out.below.push_back(*fx);
    }
  for (const Dict* e : instances(d, "SoFi", "solidFillMulti"))
    if (auto fx = read(*e, "SoFi")) out.above.push_back(*fx);
  for (const Dict* e : instances(d, "IrGl", "innerGlowMulti"))
    if (auto fx = read(*e, "IrGl")) {
      sized(*e, *fx);
      const std::string* t = textAt(*e, "GlwT");
      fx->precise = t && *t == "PrBL";
      const std::string* src = textAt(*e, "glwS");
      fx->center = src && *src == "SrcC";
      out.above.push_back(*fx);
    }
  for (const Dict* e : instances(d, "IrSh", "innerShadowMulti"))
    if (auto fx = read(*e, "IrSh")) {
      angled(*e, *fx);
      sized(*e, *fx);
      out.above.push_back(*fx);
    }
  for (const Dict* e : instances(d, "FrFX", "frameFXMulti")) {
    if (auto en = flagAt(*e, "enab"); en && !*en) continue;
    const std::string* paint = textAt(*e, "PntT");
    if (paint && *paint != "SClr") {
      left.insert("gradient strokes and glows");
      continue;
    }
    if (auto fx = read(*e, "FrFX")) {
      fx->size = capped(num(*e, "Sz  ", 3) * scale);
      const std::string* st = textAt(*e, "Styl");
      fx->style = st ? *st : "OutF";
      out.above.push_back(*fx);
    }
  }
  for (const auto& [key, note] : NOT_DRAWN)
    if (enabledIn(d, key)) left.insert(note);
  return out;
}

}  // namespace

Effects effects(const Layer& ly, Job& job) {
  const Grid& g = job.g;
  const float scale = static_cast<float>(g.W2) / static_cast<float>(std::max(job.d.W, 1));
  const float most = static_cast<float>(std::max({g.W2, g.H2, 1}));
  return readEffects(ly, job.d, job.nc, scale, most, job.left);
}

std::vector<std::string> fxLeft(const Layer& ly, const Doc& doc) {
  if (!ly.fx) return {};
  std::set<std::string> left;
  readEffects(ly, doc, doc.planes(), 1, static_cast<float>(std::max({doc.W, doc.H, 1})), left);
  return {left.begin(), left.end()};
}

// ---------------------------------------------------------------- masks

std::vector<float> edt(const std::vector<uint8_t>& in, int w, int h) {
  const std::size_t W = static_cast<std::size_t>(std::max(w, 0)), H = static_cast<std::size_t>(std::max(h, 0));
  std::vector<float> out(W * H);
  if (W == 0 || H == 0) return out;
  // Columns: on a two-valued input the squared distance transform of a
  // column is the square of the distance to its nearest true sample, found
  // by one scan down and one up, over whole rows at a time. Those distances
  // are whole numbers below 2^24, exact as floats: they are kept in the
  // output itself (infinite for a column without a true sample, which then
  // counts 1e12), and each row is replaced by its answer.
  constexpr uint32_t NONE = UINT32_MAX;
  constexpr float FAR = std::numeric_limits<float>::infinity();
  pieces(W, W * H, [&](std::size_t c0, std::size_t c1) {
    std::vector<uint32_t> run(c1 - c0, NONE);
    uint32_t* u = run.data() - c0;
    for (std::size_t y = 0; y < H; ++y) {
      const uint8_t* I = in.data() + y * W;
      float* R = out.data() + y * W;
      for (std::size_t x = c0; x < c1; ++x) {
        u[x] = I[x] ? 0 : u[x] == NONE ? NONE : u[x] + 1;
        R[x] = u[x] == NONE ? FAR : static_cast<float>(u[x]);
      }
    }
    std::fill(run.begin(), run.end(), NONE);
    for (std::size_t y = H; y-- > 0;) {
      const uint8_t* I = in.data() + y * W;
      float* R = out.data() + y * W;
      for (std::size_t x = c0; x < c1; ++x) {
        u[x] = I[x] ? 0 : u[x] == NONE ? NONE : u[x] + 1;
        if (u[x] != NONE) R[x] = std::min(R[x], static_cast<float>(u[x]));
      }
    }
  });
  // Rows: the lower envelope of parabolas, in double precision.
  pieces(H, W * H, [&](std::size_t y0, std::size_t y1) {
    std::vector<int> v(W + 1);
    std::vector<double> z(W + 2), f(W), r(W);
    for (std::size_t y = y0; y < y1; ++y) {
      float* o = out.data() + y * W;
      for (std::size_t x = 0; x < W; ++x) f[x] = o[x] == FAR ? 1e12 : double(o[x]) * o[x];
      dt1(f.data(), r.data(), static_cast<int>(W), v, z);
      for (std::size_t x = 0; x < W; ++x) o[x] = static_cast<float>(std::sqrt(r[x]));
    }
  });
  return out;
}

void box(float* m, std::size_t start, std::size_t stride, int n, int r, float outside, std::vector<float>& scratch) {
  if (n <= 0) return;
  scratch.resize(static_cast<std::size_t>(n));
  float* x = m + start;
  auto X = [&](int i) { return x[static_cast<std::size_t>(i) * stride]; };
  double sum = double(r) * outside;
  for (int i = 0; i < std::min(r, n); ++i) sum += X(i);
  if (n < r) sum += double(r - n) * outside;
  const double inv = 1.0 / (2.0 * r + 1);
  float* o = scratch.data();
  // Three stretches, so that the middle one needs no test of the edges.
  const int a = std::min(n, std::max(0, std::min(r, n - r))), b = std::max(a, n - r);
  int i = 0;
  for (; i < a; ++i) {
    sum += i + r < n ? X(i + r) : outside;
    o[i] = static_cast<float>(sum * inv);
    sum -= outside;
  }
  if (stride == 1) {
    for (; i < b; ++i) {
      sum += x[i + r];
      o[i] = static_cast<float>(sum * inv);
      sum -= x[i - r];
    }
  }
  for (; i < n; ++i) {
    sum += int64_t(i) + r < n ? X(i + r) : outside;
    o[i] = static_cast<float>(sum * inv);
    sum -= i - r >= 0 ? X(i - r) : outside;
  }
  if (stride == 1) std::copy(o, o + n, x);
  else
    for (int k = 0; k < n; ++k) x[static_cast<std::size_t>(k) * stride] = o[k];
}

std::vector<float> blur(std::vector<float> m, int w, int h, float size, float outside) {
  if (w <= 0 || h <= 0) return m;
  const double sigma = std::max(double(size) / 2.6, 0.5);
  const double rr = (std::sqrt(4 * sigma * sigma + 1) - 1) * 0.5 + 0.5;
  const int r = static_cast<int>(std::clamp(rr, 1.0, 1e9));
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  // Box passes along rows and along columns commute (beyond the edges both
  // see the outside value), so the three row passes run while a row is at
  // hand, then the three column passes run over whole rows at once, with a
  // running sum per column; large masks in strips of rows, then of columns,
  // on every core.
  pieces(H, W * H, [&](std::size_t y0, std::size_t y1) {
    std::vector<float> scratch;
    for (std::size_t y = y0; y < y1; ++y)
      for (int pass = 0; pass < 3; ++pass) box(m.data(), y * W, 1, w, r, outside, scratch);
  });
  const double inv = 1.0 / (2.0 * r + 1);
  const int ringRows = r < h ? r + 1 : 0;
  pieces(W, W * H, [&](std::size_t c0, std::size_t c1) {
    // In place: the input rows still needed once overwritten (r + 1 of
    // them) wait in a ring.
    const std::size_t n = c1 - c0;
    std::vector<double> sum(n);
    std::vector<float> ring(static_cast<std::size_t>(ringRows) * n);
    auto row = [&](int y) { return m.data() + static_cast<std::size_t>(y) * W + c0; };
    for (int pass = 0; pass < 3; ++pass) {
      std::fill(sum.begin(), sum.end(), double(r) * outside + (h < r ? double(r - h) * outside : 0.0));
      for (int y = 0; y < std::min(r, h); ++y) {
        const float* R = row(y);
        for (std::size_t x = 0; x < n; ++x) sum[x] += R[x];
      }
      for (int y = 0; y < h; ++y) {
        float* O = row(y);
        const float* A = int64_t(y) + r < h ? row(y + r) : nullptr;
        if (ringRows) std::copy(O, O + n, ring.begin() + static_cast<std::ptrdiff_t>((y % ringRows) * n));
        const float* B = y - r >= 0 ? ring.data() + static_cast<std::size_t>((y - r) % ringRows) * n : nullptr;
        double* S = sum.data();
        if (A && B) {
          for (std::size_t x = 0; x < n; ++x) {
            const double t = S[x] + A[x];
            O[x] = static_cast<float>(t * inv);
            S[x] = t - B[x];
          }
        } else {
          for (std::size_t x = 0; x < n; ++x) {
            const double t = S[x] + (A ? A[x] : outside);
            O[x] = static_cast<float>(t * inv);
            S[x] = t - (B ? B[x] : outside);
          }
        }
      }
    }
  });
  return m;
}

std::vector<float> shift(const std::vector<float>& m, int w, int h, float dx, float dy, float outside) {
  std::vector<float> out(m.size(), outside);
  const int ix = whole(dx), iy = whole(dy);
  const int xs = std::clamp(ix, 0, w), xe = std::clamp(w + ix, 0, w);
  for (int y = std::clamp(iy, 0, h); y < std::clamp(h + iy, 0, h); ++y)
    if (xs < xe)
      std::copy(m.begin() + static_cast<std::ptrdiff_t>(int64_t(y - iy) * w + (xs - ix)),
                m.begin() + static_cast<std::ptrdiff_t>(int64_t(y - iy) * w + (xe - ix)),
                out.begin() + static_cast<std::ptrdiff_t>(int64_t(y) * w + xs));
  return out;
}

namespace {
std::vector<float> dist(const std::vector<float>& m, int w, int h, bool inside) {
  std::vector<uint8_t> b(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) b[i] = (m[i] >= 0.5f) == inside;
  return edt(b, w, h);
}
}  // namespace

std::vector<float> grow(std::vector<float> m, int w, int h, float g) {
  const std::vector<float> d = dist(m, w, h, true);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::max(m[i], std::clamp(g + 0.5f - d[i], 0.0f, 1.0f));
  return m;
}

std::vector<float> fade(std::vector<float> m, int w, int h, float r) {
  const std::vector<float> d = dist(m, w, h, true);
  const float k = std::max(r, 1.0f);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::max(m[i], std::max(1 - d[i] / k, 0.0f));
  return m;
}

std::vector<float> fxAlpha(const FX& e, const Shape& s) {
  const std::vector<float>& a = s.a;
  const int w = s.w, h = s.h;
  const float s0 = std::max(e.size, 0.0f);
  const float sp = std::isnan(e.spread) ? 1.0f : std::clamp(e.spread, 0.0f, 1.0f);
  if (e.key == "DrSh" || e.key == "OrGl") {
    // A shadow knocked out by a shape that covers all of it (a fill over
    // the whole picture) shows nothing.
    if (e.key == "DrSh" && e.knock && std::all_of(a.begin(), a.end(), [](float v) { return v >= 1; }))
      return std::vector<float>(a.size(), 0.0f);
    std::vector<float> R = whole(e.dx) == 0 && whole(e.dy) == 0 ? a : shift(a, w, h, e.dx, e.dy, 0);
    const float g = sp * s0;
    if (g >= 0.5f) R = grow(std::move(R), w, h, g);
    R = soften(std::move(R), w, h, s0 - g, e.precise, 0);
    if (e.key == "DrSh" && e.knock)
      for (std::size_t i = 0; i < R.size(); ++i) R[i] *= 1 - a[i];
    return R;
  }
  if (e.key == "SoFi") return a;
  if (e.key == "IrSh" || e.key == "IrGl") {
    std::vector<float> R(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) R[i] = 1 - a[i];
    R = shift(R, w, h, e.dx, e.dy, 1);
    const float g = sp * s0;
    if (g >= 0.5f) R = grow(std::move(R), w, h, g);
    R = soften(std::move(R), w, h, s0 - g, e.precise, 1);
    if (e.center)
      for (float& v : R) v = 1 - v;
    for (std::size_t i = 0; i < R.size(); ++i) R[i] *= a[i];
    return R;
  }
  if (e.key == "FrFX") {
    const std::vector<float> di = dist(a, w, h, false), dO = dist(a, w, h, true);
    float wo = s0, wi = 0;
    if (e.style == "InsF") wo = 0, wi = s0;
    else if (e.style == "CtrF") wo = wi = s0 / 2;
    std::vector<float> R(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      const float u = a[i];
      float v = 0;
      if (wo > 0) v += (1 - u) * std::clamp(wo + 0.5f - dO[i], 0.0f, 1.0f);
      if (wi > 0) v += u * std::clamp(wi + 0.5f - di[i], 0.0f, 1.0f);
      R[i] = std::min(v, 1.0f);
    }
    return R;
  }
  return std::vector<float>(a.size(), 0.0f);
}

// ---------------------------------------------------------------- the layer's shape

namespace {

// The mask as bytes over the box of its samples that are not zero.
FxMask cut(const std::vector<float>& m, int x0, int y0, int w, int h) {
  auto byte = [](float v) { return v < 1 ? static_cast<uint8_t>(std::max(v, 0.0f) * 255 + 0.5f) : uint8_t(255); };
  int bx0 = w, bx1 = 0, by0 = h, by1 = 0;
  for (int y = 0; y < h; ++y) {
    const float* R = m.data() + static_cast<std::size_t>(y) * w;
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
      if (byte(R[x])) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    bx0 = std::min(bx0, first), bx1 = std::max(bx1, last + 1);
    by0 = std::min(by0, y), by1 = y + 1;
  }
  FxMask out;
  if (bx0 >= bx1 || by0 >= by1) return out;
  out.x0 = x0 + bx0, out.y0 = y0 + by0, out.w = bx1 - bx0, out.h = by1 - by0;
  out.v.resize(static_cast<std::size_t>(out.w) * out.h);
  for (int y = 0; y < out.h; ++y) {
    const float* R = m.data() + static_cast<std::size_t>(by0 + y) * w + bx0;
    uint8_t* B = out.v.data() + static_cast<std::size_t>(y) * out.w;
    for (int x = 0; x < out.w; ++x) B[x] = byte(R[x]);
  }
  return out;
}

std::shared_ptr<Shape>* cached(Shapes& cache, const Layer& ly, Job& job) {
  if (auto it = cache.byLayer.find(ly.i); it != cache.byLayer.end()) return &it->second;
  if (job.keep)
    if (auto it = job.keep->shapes.find(ly.i); it != job.keep->shapes.end()) return &it->second;
  return nullptr;
}

}  // namespace

std::shared_ptr<Shape> shape(const Layer& ly, Job& job) {
  // Bands drawn at once wait while a shape is made, then share it. Shapes
  // are made one at a time: each works on every core, and one at a time
  // bounds the memory they need while they are made.
  Shapes& cache = *job.shapes;
  {
    std::lock_guard hold(cache.lock);
    if (auto* s = cached(cache, ly, job)) return *s;
  }
  std::lock_guard making(cache.making);
  {
    std::lock_guard hold(cache.lock);
    if (auto* s = cached(cache, ly, job)) return *s;
  }
  const Effects fx = effects(ly, job);
  double reach = 0;
  bool any = false;
  int drawn = 0;
  for (const auto* list : {&fx.below, &fx.above})
    for (const FX& e : *list) {
      any = true;
      drawn += e.op > 0;
      reach =
          std::max(reach, 1.6 * std::max(double(e.size), 0.0) + std::abs(double(e.dx)) + std::abs(double(e.dy)) + 3);
    }
  const Grid& g = job.g;
  const int m = any ? static_cast<int>(std::min(std::ceil(reach), 4e9 / 4)) : 3;
  int x0 = 0, x1 = g.W2, y0 = 0, y1 = g.H2;
  const bool shaped = drawnAsShape(ly, job);
  const bool stored = ly.pixels() && !shaped;
  if (stored && g.W > 0 && g.H > 0) {
    auto cx = [&](int64_t v) { return g.colOf[static_cast<std::size_t>(std::clamp<int64_t>(v, 0, g.W - 1))]; };
    auto cy = [&](int64_t v) { return g.rowOf[static_cast<std::size_t>(std::clamp<int64_t>(v, 0, g.H - 1))]; };
    x0 = cx(ly.l), x1 = cx(ly.r - 1) + 1, y0 = cy(ly.t), y1 = cy(ly.b - 1) + 1;
  }
  const int xs = static_cast<int>(std::max<int64_t>(int64_t(x0) - m, 0)),
            xe = static_cast<int>(std::min<int64_t>(int64_t(x1) + m, g.W2));
  const int ys = static_cast<int>(std::max<int64_t>(int64_t(y0) - m, 0)),
            ye = static_cast<int>(std::min<int64_t>(int64_t(y1) + m, g.H2));
  if (xs >= xe || ys >= ye) return nullptr;
  const int w = xe - xs, h = ye - ys;
  {
    std::lock_guard hold(cache.lock);
    if (cache.bytes + int64_t(4 + drawn) * w * h > g_budget.load()) {
      job.left.insert("layer effects");
      return nullptr;
    }
  }
  ++g_built;
  Job scratch(job.d, job.p, job.g, job.show);
  scratch.nc = job.nc;
  scratch.bare = job.bare;
  // A fill layer's colour covers the whole picture: only its coverage is
  // needed, not planes of its colour.
  const bool fill = !stored && !shaped && ly.solid && static_cast<int>(ly.solid->size()) == job.nc;
  PlanesPtr P = fill ? nullptr : layerPixels(ly, scratch, ys, ye);
  PlanesPtr C = P || fill ? coverage(ly, scratch, ys, ye) : nullptr;
  auto s = std::make_shared<Shape>();
  s->x0 = xs, s->y0 = ys, s->w = w, s->h = h;
  // An uncovered fill is whole everywhere: a shadow it knocks out shows
  // nothing, and needs no alpha made.
  const bool whole = fill && !C;
  bool made = false;
  auto alpha = [&] {
    if (made) return;
    made = true;
    s->a.assign(static_cast<std::size_t>(w) * h, 0.0f);
    if (!P && !fill) return;
    const int px0 = P ? P->x0 : 0, py0 = P ? P->y0 : ys, pw = P ? P->w : g.W2, ph = P ? P->h : ye - ys;
    const std::vector<float> ones(fill ? static_cast<std::size_t>(pw) : 0, 1.0f);
    const int cx0 = std::max(xs, px0), cx1 = std::min(xe, px0 + pw);
    const int cy0 = std::max(ys, py0), cy1 = std::min(ye, py0 + ph);
    for (int y = cy0; y < cy1; ++y) {
      const float* A = P ? P->a.data() + static_cast<std::size_t>(y - py0) * pw : ones.data();
      const float* M = nullptr;
      if (C && y >= C->y0 && y < C->y0 + C->h) M = C->a.data() + static_cast<std::size_t>(y - C->y0) * C->w;
      float* out = s->a.data() + static_cast<std::size_t>(y - ys) * w;
      for (int x = cx0; x < cx1; ++x) {
        float v = std::min(A[x - px0], 1.0f);
        if (C) v *= M && x >= C->x0 && x < C->x0 + C->w ? M[x - C->x0] : 0.0f;
        out[x - xs] = v;
      }
    }
    P.reset(), C.reset();
  };
  // Every mask drawn is made now; an effect at opacity 0 never is.
  int64_t bytes = 0;
  for (const auto* list : {&fx.below, &fx.above})
    for (std::size_t k = 0; k < list->size(); ++k) {
      const FX& e = (*list)[k];
      if (!(e.op > 0)) continue;
      FxMask mask;
      if (!(whole && e.key == "DrSh" && e.knock)) {
        alpha();
        mask = cut(fxAlpha(e, *s), xs, ys, w, h);
      }
      bytes += static_cast<int64_t>(mask.v.size());
      s->fx.emplace(static_cast<int>(k) + (list == &fx.above ? 100 : 0), std::move(mask));
    }
  // The shape's alpha is not needed once its masks are made.
  std::vector<float>().swap(s->a);
  std::lock_guard hold(cache.lock);
  cache.bytes += bytes;
  if (job.keep && job.keep->fits(bytes)) {
    job.keep->shapes[ly.i] = s;
    job.keep->bytes += bytes;
  } else {
    cache.byLayer[ly.i] = s;
  }
  return s;
}

// ---------------------------------------------------------------- drawing

void drawFX(const FX& e, int number, const Layer& ly, Planes& P, Job& job, float op, bool atop) {
  if (!(e.op > 0)) return;
  std::shared_ptr<Shape> S = shape(ly, job);
  if (!S) return;
  // A shape is complete once shared: its masks are only read.
  auto it = S->fx.find(number);
  if (it == S->fx.end()) return;
  const FxMask& mask = it->second;
  const int ys = std::max(P.y0, mask.y0), ye = std::min(P.y0 + P.h, mask.y0 + mask.h);
  const int xs = std::max(P.x0, mask.x0), xe = std::min(P.x0 + P.w, mask.x0 + mask.w);
  if (ys >= ye || xs >= xe) return;
  Planes E(xe - xs, ye - ys, job.nc, xs, ys);
  const float* t8 = T8();
  const int n = std::min<int>(job.nc, static_cast<int>(e.color.size()));
  for (int k = 0; k < n; ++k) E.blank[k] = 0;
  for (int y = ys; y < ye; ++y) {
    const uint8_t* B = mask.v.data() + static_cast<std::size_t>(y - mask.y0) * mask.w + (xs - mask.x0);
    const std::size_t row = static_cast<std::size_t>(y - ys) * E.w;
    for (int x = 0; x < E.w; ++x) {
      const float al = t8[B[x]] * e.op;
      if (!(al > 0)) continue;
      E.a[row + x] = al;
      for (int k = 0; k < n; ++k) E.c[k][row + x] = e.color[k] * al;
    }
  }
  blend(E, nullptr, P, e.mode, op, atop, job);
}

void withFX(const Layer& ly, const Effects& fx, Planes& P, Job& job, const std::string& mode, float op, bool atop,
            const DrawStep& draw) {
  if (fx.below.empty() && fx.above.empty()) {
    draw(P, mode, op);
    return;
  }
  if (mode == "norm" || mode == "pass") {
    for (std::size_t k = 0; k < fx.below.size(); ++k) drawFX(fx.below[k], static_cast<int>(k), ly, P, job, op, atop);
    draw(P, mode, op);
    for (std::size_t k = 0; k < fx.above.size(); ++k)
      drawFX(fx.above[k], 100 + static_cast<int>(k), ly, P, job, op, atop);
    return;
  }
  Scratch held(job, P, job.nc);
  PlanesPtr apart = Scratch::band(P, job.nc);
  Planes& G = *apart;
  for (std::size_t k = 0; k < fx.below.size(); ++k) drawFX(fx.below[k], static_cast<int>(k), ly, G, job, 1, false);
  draw(G, "norm", 1);
  for (std::size_t k = 0; k < fx.above.size(); ++k)
    drawFX(fx.above[k], 100 + static_cast<int>(k), ly, G, job, 1, false);
  blend(G, nullptr, P, mode, op, atop, job);
}

}  // namespace psd
