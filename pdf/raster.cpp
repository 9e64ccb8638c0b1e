// The raster fallback: drawing that flat SVG cannot express is written as a
// one-page PDF that draws just that piece with the document's own objects,
// handed to the picture jar, and placed as an <image> element.
#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "pdf/num.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/mini.h"

namespace pdf {

namespace {
std::string xy(Point p) { return fixed(p.x, 3) + " " + fixed(p.y, 3); }
std::string g6(double v) { return general(v, 6); }
}  // namespace

std::string PDFToSVG::matrixText(const Affine& m) {
  return g6(m.a) + " " + g6(m.b) + " " + g6(m.c) + " " + g6(m.d) + " " + g6(m.tx) + " " + g6(m.ty) + " cm ";
}

std::string PDFToSVG::pdfOps(const Path& p, const Affine& m) {
  std::string o;
  Point cur;
  for (const auto& e : p.elements()) {
    switch (e.op) {
      case Path::Op::move:
        o += xy(m.apply(e.pts[0])) + " m ";
        cur = e.pts[0];
        break;
      case Path::Op::line:
        o += xy(m.apply(e.pts[0])) + " l ";
        cur = e.pts[0];
        break;
      case Path::Op::quad: {
        Point q = e.pts[0], end = e.pts[1];
        Point c1 = cur + (q - cur) * (2.0 / 3), c2 = end + (q - end) * (2.0 / 3);
        o += xy(m.apply(c1)) + " " + xy(m.apply(c2)) + " " + xy(m.apply(end)) + " c ";
        cur = end;
        break;
      }
      case Path::Op::cubic:
        o += xy(m.apply(e.pts[0])) + " " + xy(m.apply(e.pts[1])) + " " + xy(m.apply(e.pts[2])) + " c ";
        cur = e.pts[2];
        break;
      case Path::Op::close: o += "h "; break;
    }
  }
  return o;
}

pictures::Pics::Mini& PDFToSVG::pieceWriter() {
  // A failed copy or file leaves the writer unusable: the next piece starts anew.
  if (!pieceMini || pieceMini->bad) pieceMini = std::make_shared<pictures::Pics::Mini>();
  return *pieceMini;
}

bool PDFToSVG::rasterRoom(long long pixels) {
  if (rasterPics < MAX_RASTER_PICS && rasterPixels + pixels <= MAX_RASTER_PIXELS) {
    ++rasterPics;
    rasterPixels += pixels;
    return true;
  }
  if (!rasterFull) {
    rasterFull = true;
    app::log("PDF import: page " + std::to_string(pageNumber) + " reached its raster bound (" +
             std::to_string(MAX_RASTER_PICS) + " pictures, " + std::to_string(MAX_RASTER_PIXELS / 1000000) +
             " million pixels); the rest is drawn without its soft masks and blending");
  }
  return false;
}

bool PDFToSVG::raster(const Path& area, pictures::Pics::Mini& mini, const std::vector<std::string>& res,
                      const std::function<std::string(const Affine&)>& body, bool inPage, const std::string& name,
                      bool own) {
  if (!jar) return false;
  Rect B = area.bounds().intersected(pageBox.grown(1));
  if (B.isNull || B.width() <= 0.05 || B.height() <= 0.05) return false;
  double w = B.width(), h = B.height();
  double s = std::min({std::sqrt(16'000'000 / (w * h)), 4096 / std::max(w, h), 300.0 / 72});
  int W = std::max(1, int(std::ceil(w * s))), H = std::max(1, int(std::ceil(h * s)));

  Affine M{s, 0, 0, -s, -B.x0 * s, H + B.y0 * s};
  Affine T = flip.concat(M);
  std::string content = "q " + pdfOps(area, M) + "W n ";
  std::string ext = "/GS1 << /ca " + g6(gs.ca) + " /CA " + g6(gs.CA) + " >>";
  Affine SM;
  if (gs.smask) {
    SM = gs.smask->ctm.concat(T);
    ext += " /GS0 " + mini.val(gs.smask->o, 0, false);
    content += matrixText(SM) + "/GS0 gs ";
  }
  Affine C = inPage ? Affine{} : gs.ctm.concat(T);
  auto SMi = SM.inverse();
  if (!SMi) return false;
  content += "/GS1 gs " + matrixText(C.concat(*SMi)) + body(M) + " Q";
  std::string group;
  if (own && gs.kg) group = mini.val(gs.kg->o, 0, false);
  if (mini.bad) return false;
  if (!rasterRoom(int64_t(W) * H)) return false;

  std::vector<std::string> resources{"/ExtGState << " + ext + " >>"};
  resources.insert(resources.end(), res.begin(), res.end());
  std::string pdf = mini.page(content, resources, W, H, group);
  if (pdf.empty()) return false;
  std::string key = jar->addPDF(pdf, W, H);

  svg::Image el;
  el.key = key;
  el.name = name;
  el.width = W, el.height = H;
  el.transform = Affine{1 / s, 0, 0, 1 / s, B.x0, B.y0};
  el.blend = gs.blend;
  device.image(el);
  ++pics;
  return true;
}

}  // namespace pdf
