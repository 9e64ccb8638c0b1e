#pragma once
// The insides of pictures: the nodes and their drawing (picture_nodes.cpp),
// shared with the files of blurs, masks and transitions (picture_blur.cpp,
// picture_masks.cpp, picture_transitions.cpp). For .cpp files of
// platform/pictures/ only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/pictures/cairo_lib.h"
#include "platform/pictures/picture.h"

namespace platform::detail {

using geometry::Affine;
using geometry::Point;
using geometry::Rect;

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
inline int clampInt(double v) { return int(std::clamp(v, -FAR, FAR)); }

inline IBox outer(const Rect& r) {
  if (r.isNull || !(r.width() > 0) || !(r.height() > 0)) return {};
  // Edges within a millionth of a pixel of a whole one count as on it; a
  // thinner rectangle still covers one pixel.
  IBox b{clampInt(std::floor(r.x0 + 1e-6)), clampInt(std::floor(r.y0 + 1e-6)), clampInt(std::ceil(r.x1 - 1e-6)),
         clampInt(std::ceil(r.y1 - 1e-6))};
  b.x1 = std::max(b.x1, b.x0 + 1);
  b.y1 = std::max(b.y1, b.y0 + 1);
  return b;
}
inline Rect asRect(const IBox& b) { return b.empty() ? Rect::null() : Rect::make(b.x0, b.y0, b.w(), b.h()); }

inline Rect mapRect(const Affine& m, const Rect& r) {
  if (r.isNull) return r;
  if (r.isInfinite()) return r;
  Rect out = Rect::null();
  for (Point p : {Point{r.x0, r.y0}, Point{r.x1, r.y0}, Point{r.x0, r.y1}, Point{r.x1, r.y1}}) out.add(m.apply(p));
  return out;
}

struct Ctx {
  IBox world;
};

}  // namespace platform::detail

namespace platform {

// Pixels over a box; no bitmap means transparent. `opaque`: every pixel of
// the box is (bitmaps without alpha are). `mine`: a buffer made for this
// evaluation that nothing else holds, so its caller may write into it.
struct PixelBox {
  Bitmap bmp;
  detail::IBox box;
  bool opaque = false, mine = false;
  bool none() const { return !bmp || box.empty(); }
};

struct Picture::Node {
  geometry::Rect extent;
  explicit Node(geometry::Rect e) : extent(e) {}
  virtual ~Node() = default;
  // The pixels of the extent within `want` (which lies within the world).
  virtual PixelBox eval(const detail::Ctx& c, const detail::IBox& want) const = 0;
  PixelBox at(const detail::Ctx& c, const detail::IBox& want) const {
    detail::IBox w = want.meet(c.world);
    if (!extent.isInfinite()) w = w.meet(detail::outer(extent));
    if (w.empty()) return {};
    return eval(c, w);
  }
};

}  // namespace platform

namespace platform::detail {

using NodeP = std::shared_ptr<const Picture::Node>;

// clear false: the caller writes every pixel itself.
std::optional<Bitmap> blank(const IBox& b, bool clear = true);

inline cairo_surface_t* S(const Bitmap& b) { return static_cast<cairo_surface_t*>(b.surface()); }

// Film coordinates of `box` (y up) to device pixels of its bitmap (y down).
inline Affine toDevice(const IBox& box) { return {1, 0, 0, -1, double(-box.x0), double(box.y1)}; }
inline Affine fromDevice(const IBox& box) { return {1, 0, 0, -1, double(box.x0), double(box.y1)}; }

inline void setMatrix(cairo_t* cr, const Affine& m) {
  cairo_matrix_t cm{m.a, m.b, m.c, m.d, m.tx, m.ty};
  C().cairo_set_matrix(cr, &cm);
}

inline bool wholeShift(const Affine& m) {
  return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == std::round(m.tx) && m.ty == std::round(m.ty);
}

// Paints src onto dst (both in film coordinates) through `m`.
void paint(const PixelBox& dst, const PixelBox& src, cairo_operator_t op, double alpha = 1, const Affine& m = Affine{},
           cairo_extend_t extend = CAIRO_EXTEND_NONE);

PixelBox copyOut(const PixelBox& src, const IBox& box);

// The pixels over exactly `box`, premultiplied with alpha (a copy when the
// source covers another box or has no alpha channel).
std::optional<PixelBox> over(const PixelBox& p, const IBox& box);

inline uint32_t* rowOf(const PixelBox& p, int y) {  // y: film row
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

struct CropNode : Picture::Node {
  NodeP in;
  IBox box;
  CropNode(NodeP i, const Rect& r) : Node(i->extent.intersected(r)), in(std::move(i)), box(outer(r)) {}
  PixelBox eval(const Ctx& c, const IBox& want) const override { return copyOut(in->at(c, want.meet(box)), want.meet(box)); }
};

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
  PixelBox eval(const Ctx& c, const IBox& want) const override;
};

}  // namespace platform::detail
