// Images: every image is handed to the page's picture jar, and the SVG gets
// an <image> element naming the picture by its content key.
#include <cstdio>

#include "pdf/num.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"

namespace pdf {

using platform::PDFObject;
using platform::PDFScanner;

namespace {
PDFToSVG& me(void* i) { return *static_cast<PDFToSVG*>(i); }

void opBI(PDFScanner&, void* i) {
  if (me(i).hiddenDepth == 0) ++me(i).images;
}

void opEI(PDFScanner& s, void* i) {
  PDFObject st;
  if (s.popStream(st)) me(i).image(st, s, true);
}

std::string g6(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}
}  // namespace

void PDFToSVG::registerImageOps(platform::PDFOperatorTable& t) {
  t.set("BI", opBI);
  t.set("EI", opEI);
}

void PDFToSVG::image(const PDFObject& stream, PDFScanner& s, bool inl) {
  if (hiddenDepth > 0) return;
  PDFObject dict = stream.dict();
  auto im = dict.get("ImageMask").boolean();
  bool mask = im ? *im : dict.get("IM").boolean().value_or(false);
  if (mask && !gs.fill) return;  // a stencil painted in no colour
  ++images;
  if (!jar) return;

  Affine m = gs.ctm.then(flip);
  Rect box;
  bool first = true;
  for (Pt c : {Pt{0, 0}, Pt{1, 0}, Pt{1, 1}, Pt{0, 1}}) {
    Pt p = m.apply(c);
    if (first) box = Rect{p.x, p.y, p.x, p.y, false};
    box.x0 = std::min(box.x0, p.x), box.y0 = std::min(box.y0, p.y);
    box.x1 = std::max(box.x1, p.x), box.y1 = std::max(box.y1, p.y);
    first = false;
  }
  if (gs.clipBox && !gs.clipBox->grown(0.5).meets(box)) return;
  // Images under a soft mask take their own way here once soft masks exist.

  auto cuts = cutting(box);
  const Path* area = nullptr;
  if (!cuts.empty()) {
    area = &region(cuts);
    if (area->empty()) return;
  }

  // CMYK blending groups hand their colour space to the jar here once they exist.
  auto got = jar->add(stream, &s.contentStream(), gs.fill, inl, PDFObject());
  std::string key;
  int W = 1, H = 1;
  if (got) {
    key = got->key, W = got->w, H = got->h;
  } else {
    ++jar->missing;
  }
  Affine t = Affine{1.0 / W, 0, 0, -1.0 / H, 0, 1}.then(m);
  std::string el = "<image data-pic=\"" + key + "\" width=\"" + std::to_string(W) + "\" height=\"" +
                   std::to_string(H) + "\" transform=\"matrix(" + g6(t.a) + " " + g6(t.b) + " " + g6(t.c) + " " +
                   g6(t.d) + " " + g6(t.e) + " " + g6(t.f) + ")\"";
  if (gs.ca < 1) el += " opacity=\"" + num(gs.ca) + "\"";
  if (gs.blend) el += " style=\"mix-blend-mode:" + *gs.blend + "\"";
  if (area) {
    Rect b = bounds(*area);
    el += " data-cbox=\"" + num(b.x0) + " " + num(b.y0) + " " + num(b.x1 - b.x0) + " " + num(b.y1 - b.y0) + "\"";
    bool plainRects = true;
    for (const auto& c : cuts) plainRects = plainRects && c->rect;
    if (!plainRects) el += " data-clip=\"" + svgD(*area) + "\"";
  }
  out.push_back(el + "/>");
  if (got) ++pics;
}

}  // namespace pdf
