// The raster fallback: drawing that flat SVG cannot express is written as a
// one-page PDF that draws just that piece with the document's own objects,
// handed to the picture jar, and placed as an <image> element.
#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/mini.h"

namespace pdf {

pictures::Pics::Mini& PDFToSVG::pieceWriter() {
  // A failed copy or file leaves the writer unusable: the next piece starts anew.
  if (!pieceMini || pieceMini->bad) pieceMini = std::make_shared<pictures::Pics::Mini>();
  // The reference points into pieceMini, which a later call may replace after a failure, so ask
  // for it afresh for each piece.
  return *pieceMini;
}

bool PDFToSVG::rasterRoom(long long pixels) {
  // Both bounds are checked before either counter moves, so a refused picture costs nothing and a
  // smaller one may still fit. At 4000 by 4000 pixels, sixteen pictures reach the pixel bound
  // exactly.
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

bool PDFToSVG::raster(const Path& area, pictures::Pics::Mini& mini, const platform::PDFContent& res,
                      const std::function<void(const Affine&, platform::PDFContent&)>& body, bool inPage,
                      const std::string& name, bool own) {
  if (!jar) return false;
  Rect B = area.bounds().intersected(pageBox.grown(1));
  if (B.isNull || B.width() <= 0.05 || B.height() <= 0.05) return false;
  double w = B.width(), h = B.height();
  // The tightest of three limits sets the scale: total pixels, longest side, and 300 pixels per 72
  // units. A 100 by 50 box is held by the last and gives 417 by 209 pixels.
  double s = std::min({std::sqrt(16'000'000 / (w * h)), 4096 / std::max(w, h), 300.0 / 72});
  int W = std::max(1, int(std::ceil(w * s))), H = std::max(1, int(std::ceil(h * s)));

  // Page space runs down and PDF space up, so M turns y over: B.y0 lands on H.
  Affine M{s, 0, 0, -s, -B.x0 * s, H + B.y0 * s};
  Affine T = flip.concat(M);
  platform::PDFContent content;
  content.op("q").path(area, M).op("W").op("n");
  platform::PDFContent ext;
  ext.name("GS1").beginDict().name("ca").general(gs.ca, 6).name("CA").general(gs.CA, 6).endDict();
  Affine SM;
  if (gs.smask) {
    // A soft mask is placed by the matrix in force when gs sets it, so GS0 runs under the mask's
    // own matrix, not the current one.
    SM = gs.smask->ctm.concat(T);
    ext.name("GS0").add(mini.value(gs.smask->o));
    content.concat(SM).name("GS0").op("gs");
  }
  Affine C = inPage ? Affine{} : gs.ctm.concat(T);
  auto SMi = SM.inverse();
  if (!SMi) return false;
  // The cm operator multiplies onto the matrix already set, so the mask's inverse is folded in to
  // leave exactly C for the body.
  content.name("GS1").op("gs").concat(C.concat(*SMi));
  body(M, content);
  content.op("Q");
  std::string group;
  if (own && gs.kg) group = mini.value(gs.kg->o).text();
  if (mini.bad) return false;
  if (!rasterRoom(int64_t(W) * H)) return false;

  platform::PDFContent resources;
  resources.name("ExtGState").beginDict().add(ext).endDict().add(res);
  std::string pdf = mini.page(content.text(), {resources.text()}, W, H, group);
  if (pdf.empty()) return false;
  std::string key = jar->addPDF(pdf, W, H, mini.source);

  svg::Image el;
  el.key = key;
  el.name = name;
  el.width = W, el.height = H;
  el.transform = Affine{1 / s, 0, 0, 1 / s, B.x0, B.y0};
  // Opacity is already in the picture through GS1, so only the blend mode goes on the element.
  el.blend = gs.blend;
  device.image(el);
  ++pics;
  return true;
}

}  // namespace pdf
