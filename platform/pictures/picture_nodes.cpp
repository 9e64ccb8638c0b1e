// Picture recipes evaluated with cairo. Each node renders only the part of
// its extent that its caller asks for (the region of interest), bounded by
// the space's frame and margin, so no buffer outgrows the frame. Blurs,
// masks and transitions have files of their own.
#include "platform/pictures/picture_nodes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

using namespace detail;

namespace {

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

}  // namespace

namespace detail {

std::optional<Bitmap> blank(const IBox& b, bool clear) {
  if (b.empty() || int64_t(b.w()) * b.h() > (int64_t(1) << 31) / 4) return std::nullopt;
  const std::size_t n = std::size_t(b.w()) * b.h() * 4;
  std::size_t cap = 0;
  uint8_t* px = pool().take(n, cap, clear);
  if (!px) return std::nullopt;
  return Bitmap::wrap(px, b.w(), b.h(), [px, cap] { pool().give(px, cap); });
}

void paint(const PixelBox& dst, const PixelBox& src, cairo_operator_t op, double alpha, const Affine& m,
           cairo_extend_t extend) {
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

std::optional<PixelBox> over(const PixelBox& p, const IBox& box) {
  if (!p.none() && p.box == box && p.bmp.alpha()) return p;
  auto bm = blank(box, p.none());
  if (!bm) return std::nullopt;
  PixelBox out{*bm, box, p.opaque && p.box == box, true};
  paint(out, p, CAIRO_OPERATOR_SOURCE);
  return out;
}

PixelBox ClampNode::eval(const Ctx& c, const IBox& want) const {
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

}  // namespace detail

namespace {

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

// Modes past luminosity (normal, and those only Photoshop has) are no cairo
// operator: they draw source-over.
cairo_operator_t modeOp(Picture::Mode m) {
  if (m > Picture::Mode::luminosity) return CAIRO_OPERATOR_OVER;
  return cairo_operator_t(CAIRO_OPERATOR_MULTIPLY + int(m));
}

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

}  // namespace

Picture::Picture() : n_(std::make_shared<EmptyNode>()) {}
Picture Picture::bitmap(const Bitmap& image, double x, double y) {
  if (!image) return {};
  return Picture(std::make_shared<BitmapNode>(image, clampInt(std::floor(x)), clampInt(std::floor(y))));
}
Picture Picture::colour(double r, double g, double b, double a) {
  return Picture(std::make_shared<ColourNode>(r, g, b, a));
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
Picture Picture::clamped() const {
  if (empty()) return *this;
  return Picture(std::make_shared<ClampNode>(n_));
}
Picture Picture::dissolved(const Picture& to, double t) const {
  if (t <= 0) return *this;
  if (t >= 1) return to;
  return Picture(std::make_shared<DissolveNode>(n_, to.n_, t));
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
