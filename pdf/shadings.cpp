// The sh operator: a shading over the area the clips allow, as one path
// filled with a gradient when SVG can show it, else through the raster
// fallback; and soft masks folded into a gradient fill's stop opacities.
#include <algorithm>
#include <cmath>

#include "pdf/pdf_to_svg.h"
#include "pictures/mini.h"
#include "pictures/pics.h"
#include "platform/pictures/codecs.h"
#include "platform/pictures/pdf_render.h"

namespace pdf {

using platform::PDFObject;
using platform::PDFScanner;

namespace ops {
void shading(PDFToSVG& p, PageState&, PDFScanner& s) { p.shading(s); }
}  // namespace ops

void PDFToSVG::shading(PDFScanner& s) {
  std::string name;
  if (!s.popName(name)) return;
  if (hiddenDepth > 0) return;
  PDFObject sh = s.contentStream().resource("Shading", name);
  if (sh.isNull()) return;
  // A shading may be a stream or a plain dictionary; shade gets the object itself for copying and
  // its dictionary for reading.
  PDFObject dict = sh.isStream() ? sh.dict() : sh.isDict() ? sh : PDFObject();
  if (!dict.isDict()) {
    ++rough;
    return;
  }
  shade(sh, dict, s);
}

void PDFToSVG::shade(const PDFObject& sh, const PDFObject& dict, PDFScanner& s) {
  // Works on a copy, so the shading's own BBox clips this one drawing and does not stay in the
  // graphics state.
  std::vector<ClipRef> list = gs.clip.list;
  auto bb = reals(dict.get("BBox"));
  if (dict.get("BBox").isArray() && bb.size() == 4)
    list.push_back(std::make_shared<PClip>(++clipN, quad(bb, gs.ctm), false));
  const Path& area = region(list);
  if (budget.exhausted() || area.empty()) return;
  Rect box = area.bounds();
  if (box.isNull || box.width() <= 0.01 || box.height() <= 0.01) return;

  // Copies the shading object whole and lets sh draw it under the current matrix. Without a jar
  // raster returns false, so nothing is drawn, yet the drawing still counts as rough.
  auto fallback = [&] {
    ++rough;
    pictures::Pics::Mini& mini = pieceWriter();
    platform::PDFContent res;
    res.name("Shading").beginDict().name("Sh0").add(mini.value(sh)).endDict();
    bool drawn = raster(
        area, mini, res, [](const Affine&, platform::PDFContent& b) { b.name("Sh0").op("sh"); }, false,
        gs.smask ? "Soft mask" : "Gradient", true);
    if (drawn) device.countImage();
  };
  // With a jar, a soft mask goes straight to a picture; without one the mask is passed over and
  // the plain gradient is tried.
  if (gs.smask && jar) return fallback();
  auto g = grad(dict, s, gs.ctm, jar != nullptr);
  if (!g) return fallback();

  std::string D = geometry::Fonts::svgD(area);
  // A shading that directly follows another over the same outline, with equal opacity and blend,
  // may continue its gradient. The joined gradient then replaces the old definition under the same
  // id, so the path already written shows both and no second path is added.
  if (lastShade && device.size() > 0 && lastShade->at == device.size() - 1 && lastShade->d == D &&
      lastShade->ca == gs.ca && lastShade->blend == gs.blend) {
    if (auto J = joined(lastShade->g, *g)) {
      lastShade->g = std::move(*J);
      device.setDef(lastShade->def, gradDef(lastShade->g, lastShade->id, box));
      return;
    }
  }
  std::string id = "g" + std::to_string(++gradN);
  size_t def = device.addDef(gradDef(*g, id, box));
  svg::Look l;
  l.fill = svg::reference(id);
  l.fillOpacity = gs.ca;
  l.blend = gs.blend;
  device.path(D, l);
  // Recorded after the path is written, so that size() - 1 is its index; D and the gradient are
  // moved from here and must not be used later.
  lastShade = Shade{device.size() - 1, def, id, std::move(D), std::move(*g), gs.ca, gs.blend};
}

// Renders the soft mask small, reads its opacity along the gradient's axis and returns the
// gradient with one opacity per stop. It gives nullopt when the mask cannot be expressed that way.
std::optional<Grad> PDFToSVG::maskedGrad(const Grad& g, const Rect& rect, const Path& inside) {
  if (g.radial || !gs.smask || g.stops.empty() || !jar) return std::nullopt;
  Rect R = rect.intersected(pageBox.grown(1));
  if (R.isNull || R.width() <= 0.5 || R.height() <= 0.5) return std::nullopt;
  double w = R.width(), h = R.height();
  // Never enlarges, and holds the longer side to 400 pixels: an 800 by 200 area is sampled at 400
  // by 100.
  double s = std::min(400 / std::max(w, h), 1.0);
  int W = std::max(int(std::ceil(w * s)), 4), H = std::max(int(std::ceil(h * s)), 4);
  // Sampling draws on the same page bound as placed pictures, and the room stays taken if a later
  // step gives up.
  if (!rasterRoom(int64_t(W) * H)) return std::nullopt;

  Affine P{s, 0, 0, -s, -s * R.x0, s * R.y0 + H};
  Affine U = gs.smask->ctm.concat(flip).concat(P);
  auto Ui = U.inverse();
  if (!Ui) return std::nullopt;
  pictures::Pics::Mini& mini = pieceWriter();
  platform::PDFContent ext = mini.value(gs.smask->o);
  if (mini.bad) return std::nullopt;
  platform::PDFContent content, res;
  // The mask is set under its own matrix, which is then undone so that the rectangle below is in
  // pixels. That rectangle fills the whole picture, so the alpha left at each pixel is the mask's
  // value there.
  content.op("q").concat(U).name("GS0").op("gs").concat(*Ui);
  content.integer(1).integer(1).integer(1).op("rg").integer(0).integer(0).integer(W).integer(H).op("re").op("f").op("Q");
  res.name("ExtGState").beginDict().name("GS0").add(ext).endDict();
  std::string pdf = mini.page(content.text(), {res.text()}, W, H, "");
  if (pdf.empty()) return std::nullopt;
  std::vector<uint8_t> alpha;
  if (!platform::PdfRender::alphaOfFirstPage(pdf, W, H, alpha)) return std::nullopt;

  Point d = g.b - g.a;
  double L = std::hypot(d.x, d.y);
  if (L <= 1e-6) return std::nullopt;
  Point n{-d.y / L, d.x / L};
  // Half the area's extent across the axis: for a horizontal gradient n is (0, 1) and this is h /
  // 2.
  double half = (w * std::fabs(n.x) + h * std::fabs(n.y)) / 2;
  Point c{(R.x0 + R.x1) / 2, (R.y0 + R.y1) / 2};
  Outline out(inside);
  auto value = [&](Point q) {
    long col = std::lround((q.x - R.x0) * s), row = std::lround((q.y - R.y0) * s);
    col = std::clamp(col, 0L, long(W) - 1), row = std::clamp(row, 0L, long(H) - 1);
    return alpha[size_t(row) * size_t(W) + size_t(col)] / 255.0;
  };
  std::vector<Grad::Stop> stops;
  std::vector<double> ops;
  for (int k = 0; k <= 24; ++k) {
    double t = k / 24.0;
    Point p = g.a + d * t;
    // Slides the axis point along the normal until it is level with the area's centre, since the
    // axis itself may lie outside the area.
    Point q = p + n * ((c.x - p.x) * n.x + (c.y - p.y) * n.y);
    double lo = INFINITY, hi = -INFINITY, sum = 0;
    int count = 0;
    // Nine probes span 0.8 of the half extent each way: with half at 50 they sit 10 apart, from
    // -40 to 40. Probes outside the outline are skipped.
    for (int f = -4; f <= 4; ++f) {
      Point probe = q + n * (f * 0.2 * half);
      if (!out.contains(probe, false)) continue;
      double v = value(probe);
      lo = std::min(lo, v), hi = std::max(hi, v), sum += v, ++count;
    }
    // With no probe inside, the previous stop's opacity carries on. A spread above 0.14 means the
    // mask varies across the axis, which stops along it cannot show.
    double a;
    if (count == 0) a = ops.empty() ? value(q) : ops.back();
    else if (hi - lo > 0.14) return std::nullopt;
    else a = sum / count;
    ops.push_back(a);
    stops.push_back({t, g.at(t)});
  }
  // A mask that is opaque at every stop also gives nullopt, so the caller cannot tell it from one
  // that did not fit.
  if (std::all_of(ops.begin(), ops.end(), [](double a) { return a > 0.995; })) return std::nullopt;
  Grad r = g;
  r.stops = std::move(stops);
  r.ops = std::move(ops);
  return r;
}

}  // namespace pdf
