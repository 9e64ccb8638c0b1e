// Picture recipes evaluated with cairo. Each node renders only the part of
// its extent that its caller asks for (the region of interest), bounded by
// the space's frame and margin, so no buffer outgrows the frame.
#include "platform/pictures/picture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/pictures/cairo_lib.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

using geometry::Affine;
using geometry::Point;
using geometry::Rect;
using detail::C;

namespace {

// Whole-pixel boxes in picture coordinates (y up), x0 <= x < x1.
struct IBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int w() const { return x1 - x0; }
  int h() const { return y1 - y0; }
  IBox meet(const IBox& o) const {
    IBox r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    return r.empty() ? IBox{} : r;
  }
  IBox join(const IBox& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  IBox grown(int d) const { return empty() ? *this : IBox{x0 - d, y0 - d, x1 + d, y1 + d}; }
  bool contains(const IBox& o) const { return o.empty() || (o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1); }
  bool operator==(const IBox&) const = default;
};

// Far beyond any space, near enough that ints never overflow.
constexpr double FAR = 1 << 28;
int clampInt(double v) { return int(std::clamp(v, -FAR, FAR)); }

IBox outer(const Rect& r) {
  if (r.isNull || !(r.width() > 0) || !(r.height() > 0)) return {};
  // Edges within a millionth of a pixel of a whole one count as on it; a
  // thinner rectangle still covers one pixel.
  IBox b{clampInt(std::floor(r.x0 + 1e-6)), clampInt(std::floor(r.y0 + 1e-6)), clampInt(std::ceil(r.x1 - 1e-6)),
         clampInt(std::ceil(r.y1 - 1e-6))};
  b.x1 = std::max(b.x1, b.x0 + 1);
  b.y1 = std::max(b.y1, b.y0 + 1);
  return b;
}
Rect asRect(const IBox& b) { return b.empty() ? Rect::null() : Rect::make(b.x0, b.y0, b.w(), b.h()); }

Rect mapRect(const Affine& m, const Rect& r) {
  if (r.isNull) return r;
  if (r.isInfinite()) return r;
  Rect out = Rect::null();
  for (Point p : {Point{r.x0, r.y0}, Point{r.x1, r.y0}, Point{r.x0, r.y1}, Point{r.x1, r.y1}}) out.add(m.apply(p));
  return out;
}

}  // namespace

// Pixels over a box; no bitmap means transparent. `opaque`: every pixel of
// the box is (bitmaps without alpha are). `mine`: a buffer made for this
// evaluation that nothing else holds, so its caller may write into it.
struct PixelBox {
  Bitmap bmp;
  IBox box;
  bool opaque = false, mine = false;
  bool none() const { return !bmp || box.empty(); }
};

namespace {

struct Ctx {
  IBox world;
};

// Frames make and drop many frame-sized buffers; fresh memory for each
// costs a page fault per page, so dropped buffers are kept for the next
// (up to a bound) and cleared on reuse.
class Pool {
 public:
  // A zeroed buffer of at least n bytes; `cap` is what it really holds.
  uint8_t* take(std::size_t n, std::size_t& cap, bool clear) {
    uint8_t* p = nullptr;
    {
      std::lock_guard lk(m_);
      // The smallest kept buffer that holds n bytes, unless it is far larger.
      auto it = free_.lower_bound(n);
      if (it != free_.end() && it->first <= 2 * n + (1 << 20)) {
        p = it->second;
        cap = it->first;
        free_.erase(it);
        idle_ -= cap;
      }
    }
    if (p) {
      if (clear) std::memset(p, 0, n);
      return p;
    }
    // Boxes change size a little from frame to frame: sizes rounded up to
    // eighths of their power of two let the next frame reuse them.
    cap = n;
    if (n > (1 << 16)) {
      std::size_t step = std::size_t(1) << (std::bit_width(n) - 4);
      cap = (n + step - 1) / step * step;
    }
    return static_cast<uint8_t*>(std::calloc(cap, 1));
  }
  void give(uint8_t* p, std::size_t n) {
    // Buffers of very large films are few a frame and their page faults a
    // small share of its work: they go back to the system.
    if (n <= LIMIT / 8) {
      std::lock_guard lk(m_);
      if (idle_ + n <= LIMIT) {
        free_.emplace(n, p);
        idle_ += n;
        return;
      }
    }
    std::free(p);
  }

 private:
  static constexpr std::size_t LIMIT = std::size_t(1) << 30;
  std::mutex m_;
  std::multimap<std::size_t, uint8_t*> free_;
  std::size_t idle_ = 0;
};
Pool& pool() {
  static Pool* p = new Pool();  // lives as long as any bitmap may
  return *p;
}

// clear false: the caller writes every pixel itself.
std::optional<Bitmap> blank(const IBox& b, bool clear = true) {
  if (b.empty() || int64_t(b.w()) * b.h() > (int64_t(1) << 31) / 4) return std::nullopt;
  const std::size_t n = std::size_t(b.w()) * b.h() * 4;
  std::size_t cap = 0;
  uint8_t* px = pool().take(n, cap, clear);
  if (!px) return std::nullopt;
  return Bitmap::wrap(px, b.w(), b.h(), [px, cap] { pool().give(px, cap); });
}

cairo_surface_t* S(const Bitmap& b) { return static_cast<cairo_surface_t*>(b.surface()); }

// Film coordinates of `box` (y up) to device pixels of its bitmap (y down).
Affine toDevice(const IBox& box) { return {1, 0, 0, -1, double(-box.x0), double(box.y1)}; }
Affine fromDevice(const IBox& box) { return {1, 0, 0, -1, double(box.x0), double(box.y1)}; }

void setMatrix(cairo_t* cr, const Affine& m) {
  cairo_matrix_t cm{m.a, m.b, m.c, m.d, m.tx, m.ty};
  C().cairo_set_matrix(cr, &cm);
}

bool wholeShift(const Affine& m) {
  return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == std::round(m.tx) && m.ty == std::round(m.ty);
}

// Paints src onto dst (both in film coordinates) through `m`.
void paint(const PixelBox& dst, const PixelBox& src, cairo_operator_t op, double alpha = 1,
           const Affine& m = Affine{}, cairo_extend_t extend = CAIRO_EXTEND_NONE) {
  // Shrunk to less than half, every source pixel has to count (two by two
  // samples would alias); otherwise bilinear is enough and much faster.
  const bool shrunk = std::fabs(m.det()) < 0.25;
  if (src.none() || dst.none()) return;
  cairo_t* cr = C().cairo_create(S(dst.bmp));
  setMatrix(cr, fromDevice(src.box).concat(m).concat(toDevice(dst.box)));
  C().cairo_set_source_surface(cr, S(src.bmp), 0, 0);
  cairo_pattern_t* pat = C().cairo_get_source(cr);
  C().cairo_pattern_set_extend(pat, extend);
  C().cairo_pattern_set_filter(pat, wholeShift(m) ? CAIRO_FILTER_NEAREST : shrunk ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
  C().cairo_identity_matrix(cr);
  C().cairo_set_operator(cr, op);
  if (alpha >= 1)
    C().cairo_paint(cr);
  else
    C().cairo_paint_with_alpha(cr, std::max(alpha, 0.0));
  C().cairo_destroy(cr);
}

PixelBox copyOut(const PixelBox& src, const IBox& box) {
  PixelBox out{{}, box.meet(src.box)};
  if (src.none() || out.box.empty()) return {};
  if (out.box == src.box) return src;
  auto b = blank(out.box, false);
  if (!b) return {};
  out.bmp = *b;
  paint(out, src, CAIRO_OPERATOR_SOURCE);
  out.opaque = src.opaque;
  out.mine = true;
  return out;
}

cairo_pattern_t* gradientPattern(bool radial, Point p0, Point p1, double r0, double r1, const Picture::RGBA& c0,
                                 const Picture::RGBA& c1, bool lumaAsAlpha) {
  cairo_pattern_t* p = radial ? C().cairo_pattern_create_radial(p0.x, p0.y, r0, p0.x, p0.y, r1)
                              : C().cairo_pattern_create_linear(p0.x, p0.y, p1.x, p1.y);
  auto stop = [&](double at, const Picture::RGBA& c) {
    if (lumaAsAlpha) {
      double l = (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) * c[3];
      C().cairo_pattern_add_color_stop_rgba(p, at, 0, 0, 0, std::clamp(l, 0.0, 1.0));
    } else {
      C().cairo_pattern_add_color_stop_rgba(p, at, c[0], c[1], c[2], c[3]);
    }
  };
  stop(0, c0);
  stop(1, c1);
  C().cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  return p;
}

// A pattern defined in film coordinates, placed for painting into `box`.
void placePattern(cairo_pattern_t* p, const IBox& box) {
  Affine inv = toDevice(box).inverted();  // device to film
  cairo_matrix_t cm{inv.a, inv.b, inv.c, inv.d, inv.tx, inv.ty};
  C().cairo_pattern_set_matrix(p, &cm);
}

}  // namespace

struct Picture::Node {
  Rect extent;
  explicit Node(Rect e) : extent(e) {}
  virtual ~Node() = default;
  // The pixels of the extent within `want` (which lies within the world).
  virtual PixelBox eval(const Ctx& c, const IBox& want) const = 0;
  PixelBox at(const Ctx& c, const IBox& want) const {
    IBox w = want.meet(c.world);
    if (!extent.isInfinite()) w = w.meet(outer(extent));
    if (w.empty()) return {};
    return eval(c, w);
  }
};

namespace {

using NodeP = std::shared_ptr<const Picture::Node>;

struct EmptyNode : Picture::Node {
  EmptyNode() : Node(Rect::null()) {}
  PixelBox eval(const Ctx&, const IBox&) const override { return {}; }
};

// True when no pixel of the bitmap lets anything through.
bool allOpaque(const Bitmap& b) {
  if (!b.alpha()) return true;
  const uint8_t* d = b.data();
  for (int y = 0; y < b.height(); ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(d + std::size_t(y) * b.stride());
    uint32_t all = 0xff000000u;
    for (int x = 0; x < b.width(); ++x) all &= row[x];
    if (all != 0xff000000u) return false;
  }
  return true;
}

// The pixels with an alpha channel: the drawing library scales pictures
// with alpha several times faster than pictures without.
Bitmap withAlpha(const Bitmap& b) {
  if (b.alpha()) return b;
  auto out = Bitmap::make(b.width(), b.height(), true);
  if (!out) return b;
  const uint8_t* s = b.data();
  uint8_t* d = out->data();
  for (int y = 0; y < b.height(); ++y) {
    const uint32_t* from = reinterpret_cast<const uint32_t*>(s + std::size_t(y) * b.stride());
    uint32_t* to = reinterpret_cast<uint32_t*>(d + std::size_t(y) * out->stride());
    for (int x = 0; x < b.width(); ++x) to[x] = from[x] | 0xff000000u;
  }
  out->changed();
  return *out;
}

struct BitmapNode : Picture::Node {
  Bitmap bmp;
  IBox box;
  bool opaque;
  BitmapNode(const Bitmap& b, int x, int y)
      : Node(Rect::make(x, y, b.width(), b.height())), bmp(withAlpha(b)), box{x, y, x + b.width(), y + b.height()},
        opaque(allOpaque(b)) {}
  // Held bitmaps are read by many frames at once: each reads its own view.
  PixelBox eval(const Ctx&, const IBox& want) const override { return copyOut({bmp.view(), box, opaque, false}, want); }
};

struct ColourNode : Picture::Node {
  double r, g, b, a;
  ColourNode(double r_, double g_, double b_, double a_) : Node(Rect::infinite()), r(r_), g(g_), b(b_), a(a_) {}
  PixelBox eval(const Ctx&, const IBox& want) const override {
    if (a <= 0) return {};
    auto bm = blank(want, false);
    if (!bm) return {};
    cairo_t* cr = C().cairo_create(S(*bm));
    C().cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    C().cairo_set_source_rgba(cr, r, g, b, a);
    C().cairo_paint(cr);
    C().cairo_destroy(cr);
    return {*bm, want, a >= 1, true};
  }
};

struct GradientNode : Picture::Node {
  bool radial;
  Point p0, p1;
  double r0, r1;
  Picture::RGBA c0, c1;
  GradientNode(bool rad, Point a, Point b, double ra, double rb, Picture::RGBA ca, Picture::RGBA cb)
      : Node(Rect::infinite()), radial(rad), p0(a), p1(b), r0(ra), r1(rb), c0(ca), c1(cb) {}
  cairo_pattern_t* pattern(const IBox& box, bool luma) const {
    cairo_pattern_t* p = gradientPattern(radial, p0, p1, r0, r1, c0, c1, luma);
    placePattern(p, box);
    return p;
  }
  PixelBox eval(const Ctx&, const IBox& want) const override {
    auto bm = blank(want, false);
    if (!bm) return {};
    cairo_t* cr = C().cairo_create(S(*bm));
    cairo_pattern_t* p = pattern(want, false);
    C().cairo_set_source(cr, p);
    C().cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    C().cairo_paint(cr);
    C().cairo_pattern_destroy(p);
    C().cairo_destroy(cr);
    return {*bm, want, false, true};
  }
};

struct CropNode : Picture::Node {
  NodeP in;
  IBox box;
  CropNode(NodeP i, const Rect& r) : Node(i->extent.intersected(r)), in(std::move(i)), box(outer(r)) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override { return copyOut(in->at(c, want.meet(box)), want.meet(box)); }
};

// Nearest-pixel sampling through the inverse transform, in doubles.
void sampled(const PixelBox& dst, const PixelBox& src, const Affine& inv) {
  const uint8_t* s = src.bmp.data();
  uint8_t* d = dst.bmp.data();
  const bool opaque = !src.bmp.alpha();
  for (int y = dst.box.y0; y < dst.box.y1; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(d + std::size_t(dst.box.y1 - 1 - y) * dst.bmp.stride());
    for (int x = dst.box.x0; x < dst.box.x1; ++x) {
      Point q = inv.apply({x + 0.5, y + 0.5});
      double fx = std::floor(q.x), fy = std::floor(q.y);
      if (!(fx >= src.box.x0 && fx < src.box.x1 && fy >= src.box.y0 && fy < src.box.y1)) continue;
      uint32_t p = reinterpret_cast<const uint32_t*>(s + std::size_t(src.box.y1 - 1 - int(fy)) * src.bmp.stride())[int(fx) - src.box.x0];
      row[x - dst.box.x0] = opaque ? p | 0xff000000u : p;
    }
  }
  dst.bmp.changed();
}

struct TransformNode : Picture::Node {
  NodeP in;
  Affine m;
  TransformNode(NodeP i, const Affine& a) : Node(mapRect(a, i->extent)), in(std::move(i)), m(a) {}
  // The world seen from the input's side: the frame and margin mapped back,
  // so a picture shrunk into the frame is read whole, not cut at the frame's
  // size in its own pixels. An input without bounds (a colour, a gradient,
  // an edge-clamped picture) shrunk hard would need more pixels than it is
  // worth: it keeps to the frame's own box as before.
  Ctx inner(const Ctx& c, const Affine& inv) const {
    IBox w = outer(mapRect(inv, asRect(c.world))).grown(2);
    const int64_t area = int64_t(w.w()) * w.h(), frame = int64_t(c.world.w()) * c.world.h();
    if (in->extent.isInfinite() && area > 4 * frame) w = w.meet(c.world);
    return Ctx{w};
  }
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    auto inv = m.inverse();
    if (!inv) return {};
    IBox need = outer(mapRect(*inv, asRect(want))).grown(2);
    PixelBox src = in->at(inner(c, *inv), need);
    if (src.none()) return {};
    if (wholeShift(m)) {  // a move by whole pixels needs no new pixels
      PixelBox moved{src.bmp, {src.box.x0 + int(m.tx), src.box.y0 + int(m.ty), src.box.x1 + int(m.tx), src.box.y1 + int(m.ty)}};
      return copyOut(moved, want);
    }
    IBox box = outer(mapRect(m, asRect(src.box))).meet(want);
    if (box.empty()) return {};
    auto bm = blank(box);
    if (!bm) return {};
    PixelBox out{*bm, box, false, true};
    const double big = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
    if (big > 1024 || std::fabs(m.det()) < 1e-6)
      sampled(out, src, *inv);  // beyond the drawing library's fixed-point range
    else
      paint(out, src, CAIRO_OPERATOR_SOURCE, 1, m);
    return out;
  }
};

std::optional<PixelBox> over(const PixelBox& p, const IBox& box);
uint32_t* rowOf(const PixelBox& p, int y);

struct ClampNode : Picture::Node {
  NodeP in;
  explicit ClampNode(NodeP i) : Node(i->extent.isNull ? Rect::null() : Rect::infinite()), in(std::move(i)) {}
  // The part of the input that `want` reads: each of its pixels clamped
  // into the input's extent within the world.
  IBox need(const Ctx& c, const IBox& want) const {
    IBox avail = outer(in->extent).meet(c.world);
    if (avail.empty() || want.empty()) return {};
    return {std::clamp(want.x0, avail.x0, avail.x1 - 1), std::clamp(want.y0, avail.y0, avail.y1 - 1),
            std::clamp(want.x1, avail.x0 + 1, avail.x1), std::clamp(want.y1, avail.y0 + 1, avail.y1)};
  }
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    if (in->extent.isInfinite()) return in->at(c, want);
    PixelBox src = in->at(c, need(c, want));
    if (src.none()) return {};
    if (src.box.contains(want)) return copyOut(src, want);
    auto a = over(src, src.box);
    auto bm = blank(want, false);
    if (!a || !bm) return {};
    PixelBox out{*bm, want, a->opaque, true};
    // Rows and columns beyond the edges repeat the edge pixels.
    const IBox& sb = a->box;
    for (int y = want.y0; y < want.y1; ++y) {
      const uint32_t* s = rowOf(*a, std::clamp(y, sb.y0, sb.y1 - 1));
      uint32_t* d = rowOf(out, y);
      for (int x = want.x0; x < want.x1;) {
        if (x < sb.x0) {
          d[x - want.x0] = s[0];
          ++x;
        } else if (x >= sb.x1) {
          d[x - want.x0] = s[sb.w() - 1];
          ++x;
        } else {
          int end = std::min(want.x1, sb.x1);
          std::memcpy(d + (x - want.x0), s + (x - sb.x0), std::size_t(end - x) * 4);
          x = end;
        }
      }
    }
    out.bmp.changed();
    return out;
  }
};

cairo_operator_t modeOp(Picture::Mode m) { return cairo_operator_t(CAIRO_OPERATOR_MULTIPLY + int(m)); }

struct OverNode : Picture::Node {
  NodeP top, under;
  cairo_operator_t op;
  OverNode(NodeP t, NodeP u, cairo_operator_t o)
      : Node(t->extent.united(u->extent)), top(std::move(t)), under(std::move(u)), op(o) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    PixelBox a = top->at(c, want);
    if (op == CAIRO_OPERATOR_OVER && a.opaque && !a.none() && a.box.contains(want)) return a;  // nothing shows through
    PixelBox b = under->at(c, want);
    if (a.none()) return b;
    if (b.none() && op == CAIRO_OPERATOR_OVER) return a;
    IBox box = a.box.join(b.box);
    if (op == CAIRO_OPERATOR_OVER && a.opaque && a.box.contains(b.box)) return a;
    // An under picture of our own over the whole box is drawn on in place.
    if (b.mine && b.bmp.alpha() && b.box == box) {
      paint(b, a, op);
      b.opaque = b.opaque && op == CAIRO_OPERATOR_OVER;
      return b;
    }
    // Painting the source clears what it does not cover.
    auto bm = blank(box, b.none());
    if (!bm) return {};
    PixelBox out{*bm, box, false, true};
    paint(out, b, CAIRO_OPERATOR_SOURCE);
    paint(out, a, op);
    out.opaque = op == CAIRO_OPERATOR_OVER && ((a.opaque && a.box == box) || (b.opaque && b.box == box));
    return out;
  }
};

// The pixels over exactly `box`, premultiplied with alpha (a copy when the
// source covers another box or has no alpha channel).
std::optional<PixelBox> over(const PixelBox& p, const IBox& box) {
  if (!p.none() && p.box == box && p.bmp.alpha()) return p;
  auto bm = blank(box, p.none());
  if (!bm) return std::nullopt;
  PixelBox out{*bm, box, p.opaque && p.box == box, true};
  paint(out, p, CAIRO_OPERATOR_SOURCE);
  return out;
}

uint32_t* rowOf(const PixelBox& p, int y) {  // y: film row
  return reinterpret_cast<uint32_t*>(p.bmp.data() + std::size_t(p.box.y1 - 1 - y) * p.bmp.stride());
}

// a + (b - a) * k / 256 per channel, premultiplied, two channels at once.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t k) {
  const uint32_t m = 0x00ff00ff;
  uint32_t ag = (a >> 8) & m, ar = a & m, bg = (b >> 8) & m, br = b & m;
  uint32_t rg = ((ag * (256 - k) + bg * k + 0x00800080) >> 8) & m;
  uint32_t rr = ((ar * (256 - k) + br * k + 0x00800080) >> 8) & m;
  return (rg << 8) | rr;
}

struct FadeNode : Picture::Node {
  NodeP in;
  double k;
  FadeNode(NodeP i, double a) : Node(i->extent), in(std::move(i)), k(a) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    if (k <= 0) return {};
    PixelBox src = in->at(c, want);
    if (src.none()) return {};
    auto a = over(src, src.box);
    auto bm = blank(src.box, false);
    if (!a || !bm) return {};
    PixelBox out{*bm, src.box, false, true};
    const uint32_t kk = uint32_t(std::lround(std::clamp(k, 0.0, 1.0) * 256));
    for (int y = out.box.y0; y < out.box.y1; ++y) {
      const uint32_t* s = rowOf(*a, y);
      uint32_t* d = rowOf(out, y);
      for (int x = 0; x < out.box.w(); ++x) d[x] = lerp(0, s[x], kk);
    }
    out.bmp.changed();
    return out;
  }
};

struct DissolveNode : Picture::Node {
  NodeP a, b;
  double t;
  DissolveNode(NodeP x, NodeP y, double tt) : Node(x->extent.united(y->extent)), a(std::move(x)), b(std::move(y)), t(tt) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    const uint32_t k = uint32_t(std::lround(std::clamp(t, 0.0, 1.0) * 256));
    // Mixed in 256ths: at none or all of one picture the other is not needed.
    if (k == 0) return a->at(c, want);
    if (k == 256) return b->at(c, want);
    PixelBox pa = a->at(c, want), pb = b->at(c, want);
    IBox box = pa.box.join(pb.box);
    if (box.empty()) return {};
    auto A = over(pa, box), B = over(pb, box);
    auto bm = blank(box, false);
    if (!A || !B || !bm) return {};
    PixelBox out{*bm, box, A->opaque && B->opaque, true};
    for (int y = box.y0; y < box.y1; ++y) {
      const uint32_t *ra = rowOf(*A, y), *rb = rowOf(*B, y);
      uint32_t* d = rowOf(out, y);
      for (int x = 0; x < box.w(); ++x) d[x] = lerp(ra[x], rb[x], k);
    }
    out.bmp.changed();
    return out;
  }
};

// Mask values 0..256 of one row of a gradient, at pixel centres, through a
// table of 1024 steps of the gradient's value.
void gradientRow(const GradientNode& g, bool luma, int y, int x0, int n, std::vector<uint32_t>& out,
                 std::vector<uint32_t>& lut) {
  if (lut.empty()) {
    lut.resize(1025);
    for (int i = 0; i <= 1024; ++i) {
      double t = i / 1024.0, c[4];
      for (int k = 0; k < 4; ++k) c[k] = g.c0[k] + (g.c1[k] - g.c0[k]) * t;
      double v = luma ? (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) * c[3] : c[3];
      lut[std::size_t(i)] = uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 256));
    }
  }
  auto value = [&](double t) { return lut[std::size_t(std::lround(std::clamp(t, 0.0, 1.0) * 1024))]; };
  out.resize(std::size_t(n));
  const double py = y + 0.5;
  if (g.radial) {
    const double span = g.r1 - g.r0, dy = py - g.p0.y;
    for (int i = 0; i < n; ++i) {
      double dx = x0 + i + 0.5 - g.p0.x, d = std::sqrt(dx * dx + dy * dy);
      out[std::size_t(i)] = value(span != 0 ? (d - g.r0) / span : (d >= g.r1 ? 1 : 0));
    }
  } else {
    const double dx = g.p1.x - g.p0.x, dy = g.p1.y - g.p0.y, len2 = dx * dx + dy * dy;
    for (int i = 0; i < n; ++i) {
      double t = len2 > 0 ? ((x0 + i + 0.5 - g.p0.x) * dx + (py - g.p0.y) * dy) / len2 : 0;
      out[std::size_t(i)] = value(t);
    }
  }
}

struct MaskNode : Picture::Node {
  NodeP in, mask, bg;
  bool luma;
  MaskNode(NodeP i, NodeP m, NodeP b, bool l)
      : Node(i->extent.intersected(m->extent).united(b->extent)), in(std::move(i)), mask(std::move(m)), bg(std::move(b)), luma(l) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    PixelBox pb = bg->at(c, want);
    // Gradients (cropped or not) give their values straight.
    auto* grad = dynamic_cast<const GradientNode*>(mask.get());
    IBox mbox = want;
    if (auto* crop = dynamic_cast<const CropNode*>(mask.get())) {
      grad = dynamic_cast<const GradientNode*>(crop->in.get());
      mbox = want.meet(crop->box);
    }
    PixelBox pm;
    if (!grad) {
      pm = mask->at(c, want);
      mbox = pm.none() ? IBox{} : pm.box;
    }
    PixelBox pi = in->at(c, want.meet(mbox));
    // Where the mask is present the input replaces the background, even
    // where the input is clear.
    IBox box = pb.box.join(mbox);
    if (box.empty()) return {};
    // A new buffer: never write into a picture's own pixels.
    auto bm = blank(box, pb.none());
    if (!bm) return {};
    PixelBox B{*bm, box, false, true};
    paint(B, pb, CAIRO_OPERATOR_SOURCE);
    if (mbox.empty()) return B;
    auto I = over(pi, mbox);
    std::optional<PixelBox> M;
    if (!grad) M = over(pm, mbox);
    if (!I || (!grad && !M)) return {};
    std::vector<uint32_t> mv, lut;
    // A gradient along x gives every row the same values.
    const bool sameRows = grad && !grad->radial && grad->p0.y == grad->p1.y;
    for (int y = mbox.y0; y < mbox.y1; ++y) {
      uint32_t* d = rowOf(B, y) + (mbox.x0 - box.x0);
      const uint32_t* src = rowOf(*I, y);
      if (grad) {
        if (!sameRows || mv.empty()) gradientRow(*grad, luma, y, mbox.x0, mbox.w(), mv, lut);
        for (int x = 0; x < mbox.w(); ++x) d[x] = lerp(d[x], src[x], mv[std::size_t(x)]);
      } else {
        const uint32_t* m = rowOf(*M, y);
        for (int x = 0; x < mbox.w(); ++x) {
          uint32_t p = m[x], v;
          if (luma)
            v = (54 * ((p >> 16) & 255) + 183 * ((p >> 8) & 255) + 19 * (p & 255) + 128) >> 8;
          else
            v = p >> 24;
          d[x] = lerp(d[x], src[x], v + (v >> 7));
        }
      }
    }
    B.bmp.changed();
    return B;
  }
};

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

// Two pictures over the same box, for the transitions drawn here.
struct Pair {
  PixelBox a, b, out;
};
std::optional<Pair> pair(const Ctx& c, const NodeP& a, const NodeP& b, const IBox& want) {
  Pair p{a->at(c, want), b->at(c, want), {}};
  IBox box = p.a.box.join(p.b.box);
  if (box.empty()) return std::nullopt;
  auto bm = blank(box);
  if (!bm) return std::nullopt;
  p.out = {*bm, box};
  return p;
}

// A transition drawn with cairo on the two evaluated pictures.
struct DrawnNode : Picture::Node {
  NodeP a, b;
  std::function<void(cairo_t*, const Pair&)> draw;
  DrawnNode(NodeP x, NodeP y, Rect e, std::function<void(cairo_t*, const Pair&)> d)
      : Node(e), a(std::move(x)), b(std::move(y)), draw(std::move(d)) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override {
    auto p = pair(c, a, b, want);
    if (!p) return {};
    cairo_t* cr = C().cairo_create(S(p->out.bmp));
    // The drawing works in film coordinates.
    setMatrix(cr, toDevice(p->out.box));
    draw(cr, *p);
    C().cairo_destroy(cr);
    return p->out;
  }
};

// Source-paints `src` in film coordinates through `m` with the current clip.
void source(cairo_t* cr, const PixelBox& dst, const PixelBox& src, const Affine& m = Affine{}) {
  if (src.none()) return;
  C().cairo_save(cr);
  setMatrix(cr, fromDevice(src.box).concat(m).concat(toDevice(dst.box)));
  C().cairo_set_source_surface(cr, S(src.bmp), 0, 0);
  C().cairo_pattern_set_filter(C().cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  C().cairo_paint(cr);
  C().cairo_restore(cr);
}

}  // namespace

Picture::Picture() : n_(std::make_shared<EmptyNode>()) {}
Picture Picture::bitmap(const Bitmap& image, double x, double y) {
  if (!image) return {};
  return Picture(std::make_shared<BitmapNode>(image, clampInt(std::floor(x)), clampInt(std::floor(y))));
}
Picture Picture::colour(double r, double g, double b, double a) {
  return Picture(std::make_shared<ColourNode>(r, g, b, a));
}
Picture Picture::linear(Point p0, Point p1, RGBA c0, RGBA c1) {
  return Picture(std::make_shared<GradientNode>(false, p0, p1, 0, 0, c0, c1));
}
Picture Picture::radial(Point c, double r0, double r1, RGBA c0, RGBA c1) {
  return Picture(std::make_shared<GradientNode>(true, c, c, r0, r1, c0, c1));
}
const Rect& Picture::extent() const { return n_->extent; }
bool Picture::empty() const { return n_->extent.isEmpty() && !n_->extent.isInfinite(); }

Picture Picture::cropped(const Rect& r) const {
  if (empty()) return *this;
  return Picture(std::make_shared<CropNode>(n_, r));
}
Picture Picture::transformed(const Affine& m) const {
  if (empty() || m == Affine{}) return *this;
  return Picture(std::make_shared<TransformNode>(n_, m));
}
Picture Picture::over(const Picture& under) const {
  if (empty()) return under;
  if (under.empty()) return *this;
  return Picture(std::make_shared<OverNode>(n_, under.n_, CAIRO_OPERATOR_OVER));
}
Picture Picture::blended(Mode mode, const Picture& under) const {
  if (empty()) return under;
  return Picture(std::make_shared<OverNode>(n_, under.n_, modeOp(mode)));
}
Picture Picture::faded(double k) const {
  if (k >= 0.999 || empty()) return *this;
  if (k <= 0) return {};
  return Picture(std::make_shared<FadeNode>(n_, k));
}
Picture Picture::alphaMask(const Picture& mask, const Picture& background) const {
  return Picture(std::make_shared<MaskNode>(n_, mask.n_, background.n_, false));
}
Picture Picture::lumaMask(const Picture& mask, const Picture& background) const {
  return Picture(std::make_shared<MaskNode>(n_, mask.n_, background.n_, true));
}
Picture Picture::clamped() const {
  if (empty()) return *this;
  return Picture(std::make_shared<ClampNode>(n_));
}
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
Picture Picture::dissolved(const Picture& to, double t) const {
  if (t <= 0) return *this;
  if (t >= 1) return to;
  return Picture(std::make_shared<DissolveNode>(n_, to.n_, t));
}

Picture Picture::pageCurl(const Picture& to, double t, const Rect& r, double angle, double radius,
                          const Picture& shading) const {
  // The fold runs across the page perpendicular to `angle`; behind it the
  // incoming page, on the curled part the back of this page under the shading.
  const double ca = std::cos(angle), sa = std::sin(angle);
  const double span = std::fabs(r.width() * ca) + std::fabs(r.height() * sa) + 2 * radius;
  const Point mid{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  const double start = -span / 2;
  const double fold = start + std::clamp(t, 0.0, 1.0) * span;  // along -angle, from the far side
  auto shade = shading.n_;
  return Picture(std::make_shared<DrawnNode>(n_, to.n_, extent().united(to.extent()), [=](cairo_t* cr, const Pair& p) {
    source(cr, p.out, p.b);
    auto band = [&](double u0, double u1) {
      // The strip of points q with u in [u0, u1], as a polygon.
      Point dir{-ca, -sa}, perp{sa, -ca};
      double L = span;
      Point pts[4] = {mid + dir * u0 + perp * L, mid + dir * u1 + perp * L, mid + dir * u1 + perp * -L,
                      mid + dir * u0 + perp * -L};
      C().cairo_move_to(cr, pts[0].x, pts[0].y);
      for (int i = 1; i < 4; ++i) C().cairo_line_to(cr, pts[i].x, pts[i].y);
      C().cairo_close_path(cr);
    };
    // The flat part of this page: u above the fold.
    C().cairo_save(cr);
    band(fold, span);
    C().cairo_clip(cr);
    source(cr, p.out, p.a);
    C().cairo_restore(cr);
    // The curled part: this page mirrored about the fold, `radius` deep.
    double depth = std::min(radius * 2, fold - start);
    if (depth > 0) {
      C().cairo_save(cr);
      band(fold - depth, fold);
      C().cairo_clip(cr);
      Point n{-ca, -sa};
      Point f = mid + n * fold;
      // Reflection about the fold line through f with normal n.
      Affine refl{1 - 2 * n.x * n.x, -2 * n.x * n.y, -2 * n.x * n.y, 1 - 2 * n.y * n.y, 0, 0};
      Point fr = refl.apply(f);
      refl.tx = f.x - fr.x;
      refl.ty = f.y - fr.y;
      source(cr, p.out, p.a, refl);
      // The back lies under the shading.
      PixelBox sh = shade->at(Ctx{p.out.box}, p.out.box);
      C().cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      source(cr, p.out, sh);
      C().cairo_restore(cr);
    }
  }));
}

Picture Picture::barsSwipe(const Picture& to, double t, double angle, double width, double offset) const {
  width = std::max(width, 1.0);
  return Picture(std::make_shared<DrawnNode>(n_, to.n_, extent().united(to.extent()), [=](cairo_t* cr, const Pair& p) {
    source(cr, p.out, p.a);
    // Bars across the direction of `angle`; each opens a little after the
    // one before it (`offset` staggers them), uncovering the incoming page.
    const double ca = std::cos(angle), sa = std::sin(angle);
    const IBox& bx = p.out.box;
    const double len = std::hypot(bx.w(), bx.h());
    const Point mid{(bx.x0 + bx.x1) / 2.0, (bx.y0 + bx.y1) / 2.0};
    const int bars = int(std::ceil(len / width)) + 1;
    C().cairo_save(cr);
    for (int i = 0; i < bars; ++i) {
      double u0 = -len / 2 + i * width;
      double stagger = (double(i) / bars) * std::min(offset / 20.0, 0.5);
      double k = std::clamp((t - stagger) / (1 - std::min(offset / 20.0, 0.5)), 0.0, 1.0);
      double u1 = u0 + width * k;
      if (u1 <= u0) continue;
      Point dir{-ca, -sa}, perp{sa, -ca};
      Point q[4] = {mid + dir * u0 + perp * len, mid + dir * u1 + perp * len, mid + dir * u1 + perp * -len,
                    mid + dir * u0 + perp * -len};
      C().cairo_move_to(cr, q[0].x, q[0].y);
      for (int j = 1; j < 4; ++j) C().cairo_line_to(cr, q[j].x, q[j].y);
      C().cairo_close_path(cr);
    }
    C().cairo_clip(cr);
    source(cr, p.out, p.b);
    C().cairo_restore(cr);
  }));
}

Picture Picture::copyMachine(const Picture& to, double t, const Rect& r, double angle, double width) const {
  return Picture(std::make_shared<DrawnNode>(n_, to.n_, extent().united(to.extent()), [=](cairo_t* cr, const Pair& p) {
    // A bright band sweeps along `angle`; behind it the incoming page.
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double span = std::fabs(r.width() * ca) + std::fabs(r.height() * sa);
    const Point mid{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    const double front = -span / 2 - width + std::clamp(t, 0.0, 1.0) * (span + 2 * width);
    Point dir{ca, sa}, perp{-sa, ca};
    const double L = span + 4 * width;
    auto band = [&](double u0, double u1) {
      Point q[4] = {mid + dir * u0 + perp * L, mid + dir * u1 + perp * L, mid + dir * u1 + perp * -L,
                    mid + dir * u0 + perp * -L};
      C().cairo_move_to(cr, q[0].x, q[0].y);
      for (int j = 1; j < 4; ++j) C().cairo_line_to(cr, q[j].x, q[j].y);
      C().cairo_close_path(cr);
    };
    source(cr, p.out, p.a);
    C().cairo_save(cr);
    band(-L, front);
    C().cairo_clip(cr);
    source(cr, p.out, p.b);
    C().cairo_restore(cr);
    C().cairo_save(cr);
    band(front, front + width);
    C().cairo_clip(cr);
    C().cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    C().cairo_paint(cr);
    C().cairo_restore(cr);
  }));
}

Picture Picture::flash(const Picture& to, double t, const Rect& r, Point centre) const {
  // A cross-fade under a white flash that bursts from the centre and fades.
  const double tt = std::clamp(t, 0.0, 1.0);
  const double glow = std::sin(M_PI * tt);
  const double reach = std::max(std::hypot(r.width(), r.height()) * (0.2 + tt), 1.0);
  Picture mixed = dissolved(to, tt * tt * (3 - 2 * tt));
  if (glow < 0.002) return mixed;
  return colour(1, 1, 1).alphaMask(radial(centre, 0, reach, {1, 1, 1, glow}, {1, 1, 1, 0}), mixed);
}

bool Picture::renderInto(const Space& space, uint8_t* bgra, std::size_t stride) const {
  if (!detail::cairoLib() || space.w <= 0 || space.h <= 0) return false;
  Ctx c{IBox{-space.margin, -space.margin, space.w + space.margin, space.h + space.margin}};
  IBox frame{0, 0, space.w, space.h};
  PixelBox px = n_->at(c, frame);
  if (px.none() || px.box != frame)
    for (int y = 0; y < space.h; ++y) std::memset(bgra + std::size_t(y) * stride, 0, std::size_t(space.w) * 4);
  if (px.none()) return true;
  const uint8_t* s = px.bmp.data();
  const bool alpha = px.bmp.alpha();
  for (int y = px.box.y0; y < px.box.y1; ++y) {
    int dy = space.h - 1 - y;         // frame row, y down
    int sy = px.box.y1 - 1 - y;       // source row
    const uint8_t* sr = s + std::size_t(sy) * px.bmp.stride();
    uint8_t* dr = bgra + std::size_t(dy) * stride + std::size_t(px.box.x0) * 4;
    std::memcpy(dr, sr, std::size_t(px.box.w()) * 4);
    if (!alpha)
      for (int x = 0; x < px.box.w(); ++x) dr[x * 4 + 3] = 255;
  }
  return true;
}

Picture Picture::flattened(const Space& space) const {
  if (empty() || !detail::cairoLib()) return {};
  Ctx c{IBox{-space.margin, -space.margin, space.w + space.margin, space.h + space.margin}};
  PixelBox px = n_->at(c, c.world);
  if (px.none()) return {};
  return Picture(std::make_shared<BitmapNode>(px.bmp, px.box.x0, px.box.y0));
}

std::optional<Bitmap> Picture::render(const Space& space) const {
  auto out = Bitmap::make(space.w, space.h, true);
  if (!out) return std::nullopt;
  if (!renderInto(space, out->data(), std::size_t(out->stride()))) return std::nullopt;
  out->changed();
  return out;
}

}  // namespace platform
