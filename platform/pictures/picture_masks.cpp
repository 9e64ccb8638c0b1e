// Gradients, and pictures shown through a mask: a gradient mask gives its
// values straight, without evaluating its pixels.
#include "platform/pictures/picture.h"

#include <vector>

#include "platform/pictures/picture_nodes.h"

namespace platform {

using namespace detail;

namespace {

// Builds gradient pictures and shows one picture over a background through a mask. The Picture
// functions at the end only create nodes; pixels are made when a node's eval runs. A gradient
// draws itself through cairo when its pixels are wanted, but MaskNode looks for a gradient as its
// mask, bare or inside a crop, and takes weights from gradientRow instead. Other masks are
// evaluated and reduced to one weight a pixel, and both paths end in the same row-by-row blend.
cairo_pattern_t* gradientPattern(bool radial, Point p0, Point p1, double r0, double r1, const Picture::RGBA& c0,
                                 const Picture::RGBA& c1, bool lumaAsAlpha) {
  cairo_pattern_t* p = radial ? C().cairo_pattern_create_radial(p0.x, p0.y, r0, p0.x, p0.y, r1)
                              : C().cairo_pattern_create_linear(p0.x, p0.y, p1.x, p1.y);
  auto stop = [&](double at, const Picture::RGBA& c) {
    if (lumaAsAlpha) {
      // Colour stops are not premultiplied, so alpha scales the luma: white at alpha 0.5 gives
      // 0.5.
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
  // Cairo's pattern matrix maps from the drawing space to the pattern's, hence the inverse.
  Affine inv = toDevice(box).inverted();  // device to film
  cairo_matrix_t cm{inv.a, inv.b, inv.c, inv.d, inv.tx, inv.ty};
  C().cairo_pattern_set_matrix(p, &cm);
}

struct GradientNode : Picture::Node {
  bool radial;
  Point p0, p1;
  double r0, r1;
  Picture::RGBA c0, c1;
  GradientNode(bool rad, Point a, Point b, double ra, double rb, Picture::RGBA ca, Picture::RGBA cb)
      : Node(Rect::infinite()), radial(rad), p0(a), p1(b), r0(ra), r1(rb), c0(ca), c1(cb) {}
  // The caller owns the returned pattern and must destroy it.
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
    // The context holds its own reference to the source, so ours can go first.
    C().cairo_pattern_destroy(p);
    C().cairo_destroy(cr);
    return {*bm, want, false, true};
  }
};

// Mask values 0..256 of one row of a gradient, at pixel centres, through a
// table of 1024 steps of the gradient's value.
void gradientRow(const GradientNode& g, bool luma, int y, int x0, int n, std::vector<uint32_t>& out,
                 std::vector<uint32_t>& lut) {
  // The table is built only while empty, so a caller must keep a separate one for each gradient
  // and luma setting.
  if (lut.empty()) {
    lut.resize(1025);
    for (int i = 0; i <= 1024; ++i) {
      double t = i / 1024.0, c[4];
      // Colours are mixed before luma is taken, as luma times alpha is not linear: from clear
      // white to opaque black both ends give 0, but step 512 gives 0.5 * 0.5 = 0.25, stored as 64.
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
      // With r0 = 10 and r1 = 30, a distance of 15 gives 0.25, table entry 256. Equal radii would
      // divide by zero, so they make a hard edge at r1.
      out[std::size_t(i)] = value(span != 0 ? (d - g.r0) / span : (d >= g.r1 ? 1 : 0));
    }
  } else {
    const double dx = g.p1.x - g.p0.x, dy = g.p1.y - g.p0.y, len2 = dx * dx + dy * dy;
    for (int i = 0; i < n; ++i) {
      // Projection onto the axis, 0 at p0 and 1 at p1; coinciding points give c0 everywhere.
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
    // Where the mask has values: all of the wanted box for a bare gradient, less for a crop. A
    // crop of anything else leaves grad null, and the evaluated mask's box replaces this one.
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
    // The background goes in first because the blend below reads it back from d.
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
      // B covers the joined box, so its row is offset to line up with src and the mask values,
      // which start at mbox.x0.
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
          // Stretches 0..255 to the 0..256 weights the gradient table also uses: 127 stays 127,
          // 128 becomes 129 and 255 becomes 256, a full replacement.
          d[x] = lerp(d[x], src[x], v + (v >> 7));
        }
      }
    }
    B.bmp.changed();
    return B;
  }
};

}  // namespace

Picture Picture::linear(Point p0, Point p1, RGBA c0, RGBA c1) {
  return Picture(std::make_shared<GradientNode>(false, p0, p1, 0, 0, c0, c1));
}
Picture Picture::radial(Point c, double r0, double r1, RGBA c0, RGBA c1) {
  // The centre fills both points, as a radial gradient reads only p0.
  return Picture(std::make_shared<GradientNode>(true, c, c, r0, r1, c0, c1));
}
Picture Picture::alphaMask(const Picture& mask, const Picture& background) const {
  return Picture(std::make_shared<MaskNode>(n_, mask.n_, background.n_, false));
}
Picture Picture::lumaMask(const Picture& mask, const Picture& background) const {
  return Picture(std::make_shared<MaskNode>(n_, mask.n_, background.n_, true));
}

}  // namespace platform
