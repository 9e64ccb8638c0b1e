// Blurs: Gaussian (three box passes), along a line and toward a centre.
#include "platform/pictures/picture.h"

#include <vector>

#include "platform/pictures/picture_nodes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

using namespace detail;

namespace {

// Three box passes approximating a Gaussian (the sizes of Kovesi's
// construction), on premultiplied pixels with float sums.
void boxSizes(double sigma, int out[3]) {
  double wIdeal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int wl = int(std::floor(wIdeal));
  if (wl % 2 == 0) --wl;
  int wu = wl + 2;
  double mIdeal = (12 * sigma * sigma - 3 * wl * wl - 12 * wl - 9) / (-4.0 * wl - 4);
  int m = int(std::round(mIdeal));
  for (int i = 0; i < 3; ++i) out[i] = (i < m ? wl : wu) / 2;
}

// sum / (2r + 1), rounded, with a multiply: sum * inv >> 32 == sum / div
// for every sum a box of bytes can reach.
struct Divide {
  uint32_t div;
  uint64_t inv;
  explicit Divide(int r) : Divide(uint32_t(2 * r + 1), true) {}
  Divide(uint32_t d, bool) : div(d), inv((uint64_t(1) << 32) / d + 1) {}
  uint32_t operator()(uint32_t sum) const { return uint32_t((uint64_t(sum + div / 2) * inv) >> 32); }
};

#if defined(__SSE2__)
// The first 16-byte boundary of a buffer sized 4 words beyond its need.
inline __m128i* aligned(std::vector<uint32_t>& v) {
  return reinterpret_cast<__m128i*>((reinterpret_cast<uintptr_t>(v.data()) + 15) & ~uintptr_t(15));
}
// The four channels of a pixel as 32-bit lanes, and back.
inline __m128i widen(uint32_t p) {
  const __m128i z = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), z), z);
}
inline uint32_t narrow(__m128i v) { return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v))); }
// The same division on four sums at once (inv < 2^32 for every r > 0).
struct Divide4 {
  __m128i half, inv, odd;
  explicit Divide4(const Divide& d)
      : half(_mm_set1_epi32(int(d.div / 2))), inv(_mm_set1_epi32(int(uint32_t(d.inv)))), odd(_mm_set_epi32(-1, 0, -1, 0)) {}
  __m128i operator()(__m128i sum) const {
    const __m128i s = _mm_add_epi32(sum, half);
    const __m128i lo = _mm_mul_epu32(s, inv), hi = _mm_mul_epu32(_mm_srli_epi64(s, 32), inv);
    return _mm_or_si128(_mm_srli_epi64(lo, 32), _mm_and_si128(hi, odd));
  }
};
#endif

// One box pass of radius r over n pixels from `in` to `out` (which may not
// be the same), clear beyond both ends; pixels `step` apart in both, or
// `outStep` apart in out.
void boxLine(const uint32_t* in, uint32_t* out, int n, int r, std::ptrdiff_t step = 1, std::ptrdiff_t outStep = 0) {
  if (!outStep) outStep = step;
  const Divide dv(r);
#if defined(__SSE2__)
  const Divide4 dv4(dv);
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i <= std::min(r, n - 1); ++i) sum = _mm_add_epi32(sum, widen(in[i * step]));
  for (int x = 0; x < n; ++x) {
    out[x * outStep] = narrow(dv4(sum));
    if (x + r + 1 < n) sum = _mm_add_epi32(sum, widen(in[(x + r + 1) * step]));
    if (x - r >= 0) sum = _mm_sub_epi32(sum, widen(in[(x - r) * step]));
  }
#else
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  auto add = [&](uint32_t p) { s0 += p & 255, s1 += (p >> 8) & 255, s2 += (p >> 16) & 255, s3 += p >> 24; };
  auto sub = [&](uint32_t p) { s0 -= p & 255, s1 -= (p >> 8) & 255, s2 -= (p >> 16) & 255, s3 -= p >> 24; };
  for (int i = 0; i <= std::min(r, n - 1); ++i) add(in[i * step]);
  for (int x = 0; x < n; ++x) {
    out[x * outStep] = dv(s0) | dv(s1) << 8 | dv(s2) << 16 | dv(s3) << 24;
    if (x + r + 1 < n) add(in[(x + r + 1) * step]);
    if (x - r >= 0) sub(in[(x - r) * step]);
  }
#endif
}

// out[x] = the mean of in[x .. x + 2r], for n outputs (in holds n + 2r).
void boxWindow(const uint32_t* in, uint32_t* out, int n, int r) {
  const Divide dv(r);
#if defined(__SSE2__)
  const Divide4 dv4(dv);
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 2 * r; ++i) sum = _mm_add_epi32(sum, widen(in[i]));
  for (int x = 0; x < n; ++x) {
    sum = _mm_add_epi32(sum, widen(in[x + 2 * r]));
    out[x] = narrow(dv4(sum));
    sum = _mm_sub_epi32(sum, widen(in[x]));
  }
#else
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (int i = 0; i < 2 * r; ++i) {
    const uint32_t p = in[i];
    s0 += p & 255, s1 += (p >> 8) & 255, s2 += (p >> 16) & 255, s3 += p >> 24;
  }
  for (int x = 0; x < n; ++x) {
    const uint32_t p = in[x + 2 * r];
    s0 += p & 255, s1 += (p >> 8) & 255, s2 += (p >> 16) & 255, s3 += p >> 24;
    out[x] = dv(s0) | dv(s1) << 8 | dv(s2) << 16 | dv(s3) << 24;
    const uint32_t q = in[x];
    s0 -= q & 255, s1 -= (q >> 8) & 255, s2 -= (q >> 16) & 255, s3 -= q >> 24;
  }
#endif
}

// Three box passes of radii r[0..2] (none where a radius is 0) over n
// pixels from `in` to `out`, `inStep` and `outStep` apart, clear beyond both
// ends. The passes sum without dividing and the result is divided once,
// where every sum stays exact.
void boxes3(const uint32_t* in, uint32_t* out, int n, const int r[3], std::ptrdiff_t inStep, std::ptrdiff_t outStep) {
  uint32_t D = 1;
  for (int k = 0; k < 3; ++k)
    if (r[k] > 0) D *= uint32_t(2 * r[k] + 1);
  if (D == 1) {
    for (int i = 0; i < n; ++i) out[i * outStep] = in[i * inStep];
    return;
  }
#if defined(__SSE2__)
  if (D < 4096) {
    // Four channels of sums per pixel, 16-byte aligned.
    thread_local std::vector<uint32_t> A, B;
    A.resize(std::size_t(n) * 4 + 4);
    B.resize(std::size_t(n) * 4 + 4);
    __m128i *a = aligned(A), *b = aligned(B);
    for (int i = 0; i < n; ++i) a[i] = widen(in[i * inStep]);
    for (int k = 0; k < 3; ++k) {
      const int R = r[k];
      if (R <= 0) continue;
      __m128i sum = _mm_setzero_si128();
      for (int i = 0; i <= std::min(R, n - 1); ++i) sum = _mm_add_epi32(sum, a[i]);
      // Where both ends of the window are inside, one add of a difference
      // a pixel: the chain of sums waits on one add, not two.
      const int lo = std::min(R, n), hi = std::max(lo, n - R - 1);
      int x = 0;
      for (; x < lo; ++x) {
        b[x] = sum;
        if (x + R + 1 < n) sum = _mm_add_epi32(sum, a[x + R + 1]);
      }
      for (; x < hi; ++x) {
        b[x] = sum;
        sum = _mm_add_epi32(sum, _mm_sub_epi32(a[x + R + 1], a[x - R]));
      }
      for (; x < n; ++x) {
        b[x] = sum;
        if (x + R + 1 < n) sum = _mm_add_epi32(sum, a[x + R + 1]);
        sum = _mm_sub_epi32(sum, a[x - R]);
      }
      std::swap(a, b);
    }
    const Divide4 dv(Divide(D, true));
    for (int i = 0; i < n; ++i) out[i * outStep] = narrow(dv(a[i]));
    return;
  }
#endif
  thread_local std::vector<uint32_t> T1, T2;
  T1.resize(std::size_t(n));
  T2.resize(std::size_t(n));
  for (int i = 0; i < n; ++i) T1[std::size_t(i)] = in[i * inStep];
  uint32_t *a = T1.data(), *b = T2.data();
  for (int k = 0; k < 3; ++k) {
    if (r[k] <= 0) continue;
    boxLine(a, b, n, r[k]);
    std::swap(a, b);
  }
  for (int i = 0; i < n; ++i) out[i * outStep] = a[i];
}

// boxes3 on four lines at once (pixel i of line u at in[u * inLine + i *
// inStep]), four chains of sums side by side.
void boxes3x4(const uint32_t* in, std::ptrdiff_t inLine, std::ptrdiff_t inStep, uint32_t* out, std::ptrdiff_t outLine,
              std::ptrdiff_t outStep, int n, const int r[3]) {
  uint32_t D = 1;
  for (int k = 0; k < 3; ++k)
    if (r[k] > 0) D *= uint32_t(2 * r[k] + 1);
#if defined(__SSE2__)
  if (D > 1 && D < 4096) {
    thread_local std::vector<uint32_t> A, B;
    A.resize(std::size_t(n) * 16 + 4);
    B.resize(std::size_t(n) * 16 + 4);
    __m128i *a = aligned(A), *b = aligned(B);
    const __m128i z = _mm_setzero_si128();
    for (int i = 0; i < n; ++i) {
      const uint32_t* p = in + i * inStep;
      const __m128i v = _mm_setr_epi32(int(p[0]), int(p[inLine]), int(p[2 * inLine]), int(p[3 * inLine]));
      const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
      a[4 * i] = _mm_unpacklo_epi16(lo, z);
      a[4 * i + 1] = _mm_unpackhi_epi16(lo, z);
      a[4 * i + 2] = _mm_unpacklo_epi16(hi, z);
      a[4 * i + 3] = _mm_unpackhi_epi16(hi, z);
    }
    for (int k = 0; k < 3; ++k) {
      const int R = r[k];
      if (R <= 0) continue;
      __m128i s0 = z, s1 = z, s2 = z, s3 = z;
      auto add = [&](const __m128i* q) {
        s0 = _mm_add_epi32(s0, q[0]), s1 = _mm_add_epi32(s1, q[1]), s2 = _mm_add_epi32(s2, q[2]), s3 = _mm_add_epi32(s3, q[3]);
      };
      auto sub = [&](const __m128i* q) {
        s0 = _mm_sub_epi32(s0, q[0]), s1 = _mm_sub_epi32(s1, q[1]), s2 = _mm_sub_epi32(s2, q[2]), s3 = _mm_sub_epi32(s3, q[3]);
      };
      for (int i = 0; i <= std::min(R, n - 1); ++i) add(a + 4 * i);
      for (int x = 0; x < n; ++x) {
        b[4 * x] = s0, b[4 * x + 1] = s1, b[4 * x + 2] = s2, b[4 * x + 3] = s3;
        if (x + R + 1 < n) add(a + 4 * (x + R + 1));
        if (x - R >= 0) sub(a + 4 * (x - R));
      }
      std::swap(a, b);
    }
    const Divide4 dv(Divide(D, true));
    for (int i = 0; i < n; ++i) {
      const __m128i v = _mm_packus_epi16(_mm_packs_epi32(dv(a[4 * i]), dv(a[4 * i + 1])),
                                         _mm_packs_epi32(dv(a[4 * i + 2]), dv(a[4 * i + 3])));
      uint32_t px[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px), v);
      uint32_t* o = out + i * outStep;
      o[0] = px[0], o[outLine] = px[1], o[2 * outLine] = px[2], o[3 * outLine] = px[3];
    }
    return;
  }
#endif
  for (int u = 0; u < 4; ++u) boxes3(in + u * inLine, out + u * outLine, n, r, inStep, outStep);
}

// Box passes of radius r along rows (horizontal) or columns, in place, with
// exact integer sums; clear beyond the edges.
void boxPass(Bitmap& b, int r, bool horizontal) {
  if (r <= 0) return;
  uint8_t* d = b.data();
  const int w = b.width(), h = b.height(), st = b.stride();
  thread_local std::vector<uint32_t> line;
  if (horizontal) {
    line.resize(std::size_t(w));
    for (int y = 0; y < h; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(d + std::size_t(y) * st);
      std::memcpy(line.data(), row, std::size_t(w) * 4);
      boxLine(line.data(), row, w, r);
    }
  } else {
    line.resize(std::size_t(h));
    for (int x = 0; x < w; ++x) {
      uint32_t* col = reinterpret_cast<uint32_t*>(d) + x;
      for (int y = 0; y < h; ++y) line[std::size_t(y)] = col[std::size_t(y) * (st / 4)];
      boxLine(line.data(), col, h, r, 1, st / 4);
    }
  }
  b.changed();
}

// Bytes of sums of n taps (n <= 31): each sum / n, rounded, through
// multiplies that are exact for every sum of n bytes (16 bits wide up to 16
// taps).
void meanOfTaps(const uint16_t* sums, uint8_t* out, int count, int n) {
  const uint16_t half = uint16_t(n / 2);
  int i = 0;
  if (n < 2 || n > 16) {
    const uint64_t inv = (uint64_t(1) << 24) / uint64_t(std::max(n, 1)) + 1;
    for (; i < count; ++i) out[i] = uint8_t(((sums[i] + half) * inv) >> 24);
    return;
  }
  const uint32_t inv = (uint32_t(1) << 16) / uint32_t(n) + 1;
#if defined(__SSE2__)
  const __m128i h = _mm_set1_epi16(short(half)), k = _mm_set1_epi16(short(uint16_t(inv)));
  for (; i + 16 <= count; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 8));
    a = _mm_mulhi_epu16(_mm_add_epi16(a, h), k);
    b = _mm_mulhi_epu16(_mm_add_epi16(b, h), k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < count; ++i) out[i] = uint8_t(((sums[i] + half) * inv) >> 16);
}

// The source padded with clear pixels by `pad` on every side.
std::optional<PixelBox> padded(const PixelBox& src, int pad, const IBox& limit) {
  IBox box = src.box.grown(pad).meet(limit);
  if (box.empty()) return std::nullopt;
  auto bm = blank(box, false);
  if (!bm) return std::nullopt;
  PixelBox out{*bm, box};
  paint(out, src, CAIRO_OPERATOR_SOURCE);
  return out;
}

// A node's pixels read a row at a time, premultiplied with alpha, clear
// beyond `box`. A clamped input is read from what it clamps, its edges
// repeated as they are read, so it is never copied out in full.
struct Rows {
  PixelBox px;
  IBox box;
  bool clamp = false;
  bool none() const { return px.none() || box.empty(); }
  // Pixels (x0 .. x0 + n, film row y) into out.
  void line(int y, int x0, int n, uint32_t* out) const {
    const uint32_t fill = px.bmp.alpha() ? 0 : 0xff000000u;
    int x = x0;
    const int end = x0 + n;
    auto zero = [&](int to) {
      if (to > x) std::memset(out + (x - x0), 0, std::size_t(to - x) * 4), x = to;
    };
    if (y < box.y0 || y >= box.y1) return zero(end);
    const IBox& pb = px.box;
    if (!clamp && (y < pb.y0 || y >= pb.y1)) return zero(end);
    const uint32_t* row = rowOf(px, std::clamp(y, pb.y0, pb.y1 - 1));
    const int lo = std::max(box.x0, x0), hi = std::min(box.x1, end);  // where values exist
    zero(std::min(lo, end));
    if (clamp)
      for (; x < std::min(hi, pb.x0); ++x) out[x - x0] = row[0] | fill;
    else
      zero(std::min(std::max(pb.x0, x), hi));
    const int mid = std::min(hi, pb.x1);
    if (mid > x) {
      if (fill)
        for (int i = x; i < mid; ++i) out[i - x0] = row[i - pb.x0] | fill;
      else
        std::memcpy(out + (x - x0), row + (x - pb.x0), std::size_t(mid - x) * 4);
      x = mid;
    }
    if (clamp)
      for (; x < hi; ++x) out[x - x0] = row[pb.w() - 1] | fill;
    zero(end);
  }
};

Rows rowsOf(const NodeP& in, const Ctx& c, const IBox& want) {
  if (auto* cl = dynamic_cast<const ClampNode*>(in.get()); cl && !cl->in->extent.isInfinite()) {
    // What the clamped picture's own evaluation would cover.
    IBox w = cl->extent.isNull ? IBox{} : want.meet(c.world);
    if (w.empty()) return {};
    PixelBox s = cl->in->at(c, cl->need(c, w));
    if (s.none()) return {};
    return {s, w, true};
  }
  PixelBox s = in->at(c, want);
  return {s, s.box, false};
}

struct BlurNode : Picture::Node {
  NodeP in;
  double sigma;
  BlurNode(NodeP i, double s) : Node(i->extent.grown(std::ceil(3 * s))), in(std::move(i)), sigma(s) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    const int reach = int(std::ceil(3 * sigma));
    Rows src = rowsOf(in, c, want.grown(reach));
    if (src.none()) return {};
    // The source padded with clear pixels, as far as the output can read.
    const IBox wb = src.box.grown(reach).meet(want.grown(reach));
    if (wb.empty()) return {};
    // Wide blurs lose nothing at a quarter or half of the size: blur there
    // and scale back.
    const int f = sigma >= 12 ? 4 : sigma >= 6 ? 2 : 1;
    int r[3];
    boxSizes(sigma / f, r);
    thread_local std::vector<uint32_t> line, tmp;
    if (f == 1) {
      // Rows: the three passes on each row while it is in cache.
      auto work = blank(wb, false);
      const IBox box = want.meet(wb);
      auto outBm = blank(box, false);
      if (!work || !outBm) return {};
      PixelBox W{*work, wb}, out{*outBm, box, false, true};
      const int w = wb.w(), h = wb.h();
      line.resize(std::size_t(w) * 4);
      int y = wb.y0;
      for (; y + 4 <= wb.y1; y += 4) {
        for (int u = 0; u < 4; ++u) src.line(y + u, wb.x0, w, line.data() + std::size_t(u) * w);
        boxes3x4(line.data(), w, 1, rowOf(W, y), rowOf(W, y + 1) - rowOf(W, y), 1, w, r);
      }
      for (; y < wb.y1; ++y) {
        src.line(y, wb.x0, w, line.data());
        boxes3(line.data(), rowOf(W, y), w, r, 1, 1);
      }
      // Columns: strips narrow enough to stay in cache.
      constexpr int STRIP = 16;
      line.resize(std::size_t(h) * STRIP);
      tmp.resize(std::size_t(h) * STRIP);
      const int st = W.bmp.stride() / 4;
      const uint32_t* wp = reinterpret_cast<const uint32_t*>(W.bmp.data());
      for (int x0 = box.x0 - wb.x0; x0 < box.x1 - wb.x0; x0 += STRIP) {
        const int sw = std::min(STRIP, box.x1 - wb.x0 - x0);
        for (int y = 0; y < h; ++y) std::memcpy(&line[std::size_t(y) * STRIP], wp + std::size_t(y) * st + x0, std::size_t(sw) * 4);
        int i = 0;
        for (; i + 4 <= sw; i += 4) boxes3x4(line.data() + i, 1, STRIP, tmp.data() + i, 1, STRIP, h, r);
        for (; i < sw; ++i) boxes3(line.data() + i, tmp.data() + i, h, r, STRIP, STRIP);
        const uint32_t* a = tmp.data();
        // Device rows of the output within the work box's.
        for (int y = box.y0; y < box.y1; ++y)
          std::memcpy(rowOf(out, y) + (x0 + wb.x0 - box.x0), a + std::size_t(wb.y1 - 1 - y) * STRIP, std::size_t(sw) * 4);
      }
      out.bmp.changed();
      return out;
    }
    const int sw = (wb.w() + f - 1) / f, shh = (wb.h() + f - 1) / f;
    auto small = blank(IBox{0, 0, sw, shh});
    if (!small) return {};
    {
      uint8_t* d = small->data();
      const int dt = small->stride();
      line.resize(std::size_t(wb.w()));
      tmp.assign(std::size_t(sw) * 4, 0);
      for (int y = 0; y < shh; ++y) {
        std::fill(tmp.begin(), tmp.end(), 0);
        const int rows = std::min(y * f + f, wb.h()) - y * f;
        for (int yy = y * f; yy < y * f + rows; ++yy) {
          src.line(wb.y1 - 1 - yy, wb.x0, wb.w(), line.data());
#if defined(__SSE2__)
          for (int x = 0; x < sw; ++x) {
            __m128i* t = reinterpret_cast<__m128i*>(&tmp[std::size_t(x) * 4]);
            __m128i acc = _mm_loadu_si128(t);
            for (int j = x * f; j < std::min(x * f + f, wb.w()); ++j) acc = _mm_add_epi32(acc, widen(line[std::size_t(j)]));
            _mm_storeu_si128(t, acc);
          }
#else
          for (int x = 0; x < wb.w(); ++x) {
            const uint32_t p = line[std::size_t(x)];
            uint32_t* t = &tmp[std::size_t(x / f) * 4];
            t[0] += p & 255, t[1] += (p >> 8) & 255, t[2] += (p >> 16) & 255, t[3] += p >> 24;
          }
#endif
        }
        for (int x = 0; x < sw; ++x) {
          const uint32_t n = uint32_t(rows * (std::min(x * f + f, wb.w()) - x * f));
          for (int k = 0; k < 4; ++k) d[std::size_t(y) * dt + x * 4 + k] = uint8_t((tmp[std::size_t(x) * 4 + k] + n / 2) / n);
        }
      }
      small->changed();
    }
    for (int k = 0; k < 3; ++k) boxPass(*small, r[k], true);
    for (int k = 0; k < 3; ++k) boxPass(*small, r[k], false);
    // Back to full size: the small picture's pixel (x, y) covers f x f
    // pixels from the work box's top left.
    PixelBox sp{*small, IBox{0, 0, sw, shh}};
    IBox box = want.meet(wb);
    auto bm = blank(box);
    if (!bm) return {};
    PixelBox out{*bm, box, false, true};
    Affine m = Affine::scale(f, f).concat(Affine::translate(wb.x0, wb.y1 - shh * f));
    paint(out, sp, CAIRO_OPERATOR_SOURCE, 1, m, CAIRO_EXTEND_PAD);
    return out;
  }
};

struct MotionNode : Picture::Node {
  NodeP in;
  double radius, angle;
  MotionNode(NodeP i, double r, double a) : Node(i->extent.grown(std::ceil(r))), in(std::move(i)), radius(r), angle(a) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    const int reach = int(std::ceil(radius));
    const double ca = std::cos(angle), sa = std::sin(angle);
    const int r = int(std::lround(radius));
    if (std::fabs(sa) < 1e-3) {
      // Along rows: each output row straight from its source row.
      Rows src = rowsOf(in, c, want.grown(reach));
      if (src.none()) return {};
      const IBox box = want.meet(src.box.grown(reach));
      auto bm = blank(box, false);
      if (box.empty() || !bm) return {};
      PixelBox out{*bm, box, false, true};
      const int n = box.w() + 2 * reach;
      thread_local std::vector<uint32_t> line;
      line.resize(std::size_t(n));
      for (int y = box.y0; y < box.y1; ++y) {
        src.line(y, box.x0 - reach, n, line.data());
        // The window of output x is line[x + reach - r .. x + reach + r].
        boxWindow(line.data() + (reach - r), rowOf(out, y), box.w(), r);
      }
      out.bmp.changed();
      return out;
    }
    PixelBox src = in->at(c, want.grown(reach));
    if (src.none()) return {};
    auto work = padded(src, reach, want.grown(reach));
    if (!work) return {};
    if (std::fabs(ca) < 1e-3) {
      boxPass(work->bmp, r, false);
    } else {
      // Taps along the line, nearest pixels, summed in 16 bits.
      const int n = std::min(2 * r + 1, 31);
      const int w = work->box.w(), h = work->box.h(), st = work->bmp.stride();
      const uint8_t* s = work->bmp.data();
      thread_local std::vector<uint16_t> acc;
      acc.assign(std::size_t(w) * h * 4, 0);
      for (int i = 0; i < n; ++i) {
        double f = n == 1 ? 0 : (double(i) / (n - 1) * 2 - 1) * radius;
        int dx = int(std::lround(f * ca)), dy = -int(std::lround(f * sa));  // device rows run down
        for (int y = 0; y < h; ++y) {
          int sy = y + dy;
          if (sy < 0 || sy >= h) continue;
          const uint8_t* row = s + std::size_t(sy) * st;
          uint16_t* a = &acc[std::size_t(y) * w * 4];
          int x0 = std::max(0, -dx), x1 = std::min(w, w - dx);
          for (int x = x0; x < x1; ++x)
            for (int k = 0; k < 4; ++k) a[x * 4 + k] += row[(x + dx) * 4 + k];
        }
      }
      auto out = blank(work->box);
      if (!out) return {};
      uint8_t* d = out->data();
      for (int y = 0; y < h; ++y) meanOfTaps(&acc[std::size_t(y) * w * 4], d + std::size_t(y) * out->stride(), w * 4, n);
      out->changed();
      work->bmp = *out;
    }
    return copyOut(*work, want);
  }
};

struct ZoomBlurNode : Picture::Node {
  NodeP in;
  Point centre;
  double amount;
  ZoomBlurNode(NodeP i, Point c, double a) : Node(i->extent), in(std::move(i)), centre(c), amount(a) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    // Taps reach up to `amount` pixels (and a little) beyond the output
    // box: a clamped input gives its edges there, not clear pixels.
    PixelBox src = in->at(c, want.grown(int(std::ceil(amount * 1.1)) + 2));
    if (src.none()) return {};
    const int n = std::clamp(int(std::ceil(amount / 6)), 2, 5);
    const IBox box = src.box.meet(want);
    if (box.empty()) return {};
    double reach = 1;
    for (Point p : {Point{double(box.x0), double(box.y0)}, Point{double(box.x1), double(box.y1)},
                    Point{double(box.x0), double(box.y1)}, Point{double(box.x1), double(box.y0)}})
      reach = std::max(reach, std::hypot(p.x - centre.x, p.y - centre.y));
    auto tap = blank(box, false), outBm = blank(box, false);
    if (!tap || !outBm) return {};
    PixelBox t{*tap, box}, out{*outBm, box, false, true};
    const std::size_t count = std::size_t(box.w()) * box.h() * 4;
    thread_local std::vector<uint16_t> acc;
    acc.assign(count, 0);
    // Each tap scaled toward the centre and summed: the streaks of a zoom.
    for (int i = 0; i < n; ++i) {
      double s = 1 - amount / reach * double(i) / (n - 1);
      Affine m = Affine::translate(-centre.x, -centre.y).concat(Affine::scale(s, s)).concat(Affine::translate(centre.x, centre.y));
      paint(t, src, CAIRO_OPERATOR_SOURCE, 1, m);
      const uint8_t* p = t.bmp.data();
      for (int y = 0; y < box.h(); ++y) {
        const uint8_t* row = p + std::size_t(y) * t.bmp.stride();
        uint16_t* a = &acc[std::size_t(y) * box.w() * 4];
        for (int x = 0; x < box.w() * 4; ++x) a[x] += row[x];
      }
    }
    uint8_t* d = out.bmp.data();
    for (int y = 0; y < box.h(); ++y) {
      uint8_t* row = d + std::size_t(y) * out.bmp.stride();
      const uint16_t* a = &acc[std::size_t(y) * box.w() * 4];
      meanOfTaps(a, row, box.w() * 4, n);
    }
    out.bmp.changed();
    return out;
  }
};

}  // namespace

Picture Picture::blurred(double sigma) const {
  if (empty() || !(sigma > 0.3)) return *this;
  return Picture(std::make_shared<BlurNode>(n_, std::min(sigma, 500.0)));
}
Picture Picture::motionBlurred(double radius, double angle) const {
  if (empty() || !(radius >= 1) || !std::isfinite(angle)) return *this;
  return Picture(std::make_shared<MotionNode>(n_, std::min(radius, 500.0), angle));
}
Picture Picture::zoomBlurred(Point centre, double amount) const {
  if (empty() || !(amount > 0.5)) return *this;
  return Picture(std::make_shared<ZoomBlurNode>(n_, centre, std::min(amount, 1000.0)));
}

}  // namespace platform
