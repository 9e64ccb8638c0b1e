// The named transitions whose look is the program's own, drawn with cairo
// on the two evaluated pictures.
#include "platform/pictures/picture.h"

#include <functional>

#include "platform/pictures/picture_nodes.h"

namespace platform {

using namespace detail;

namespace {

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

// Adds to the path the strip of points mid + dir * u + perp * w with u in
// [u0, u1] and w in [-L, L], where dir is (-cos a, -sin a) for the angle a
// of (ca, sa).
void strip(cairo_t* cr, Point mid, double ca, double sa, double u0, double u1, double L) {
  const Point dir{-ca, -sa}, perp{sa, -ca};
  const Point q[4] = {mid + dir * u0 + perp * L, mid + dir * u1 + perp * L, mid + dir * u1 + perp * -L,
                      mid + dir * u0 + perp * -L};
  C().cairo_move_to(cr, q[0].x, q[0].y);
  for (int i = 1; i < 4; ++i) C().cairo_line_to(cr, q[i].x, q[i].y);
  C().cairo_close_path(cr);
}
}  // namespace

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
    auto band = [&](double u0, double u1) { strip(cr, mid, ca, sa, u0, u1, span); };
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
      strip(cr, mid, ca, sa, u0, u1, len);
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

}  // namespace platform
