// Images: every image is handed to the page's picture jar, and the SVG gets
// an <image> element naming the picture by its content key.
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"

namespace pdf {

using platform::PDFObject;
using platform::PDFScanner;

namespace ops {

// Draws nothing and leaves the scanner alone; the picture data arrives with EI.
void beginImage(PDFToSVG&, PageState& st, PDFScanner&) {
  if (st.hiddenDepth == 0) st.device.countImage();
}

// Without a stream to pop, nothing is drawn. Passing true for inl keeps an inline image off the
// softImage path.
void endImage(PDFToSVG& p, PageState&, PDFScanner& s) {
  PDFObject st;
  if (s.popStream(st)) p.image(st, s, true);
}

}  // namespace ops

void PDFToSVG::image(const PDFObject& stream, PDFScanner& s, bool inl) {
  if (hiddenDepth > 0) return;
  PDFObject dict = stream.dict();
  // IM, the short key of inline images, counts only when ImageMask holds no boolean, so an
  // explicit false there wins.
  auto im = dict.get("ImageMask").boolean();
  bool mask = im ? *im : dict.get("IM").boolean().value_or(false);
  if (mask && !gs.fill) return;  // a stencil painted in no colour
  device.countImage();
  if (!jar) return;

  Affine m = gs.ctm.concat(flip);
  Rect box;
  // All four corners are needed, because a rotated or skewed matrix can put the extremes at any of
  // them.
  for (Point c : {Point{0, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}}) box.add(m.apply(c));
  if (gs.clip.active() && !gs.clip.box.grown(0.5).intersects(box)) return;
  if (gs.smask && !inl && softImage(stream)) return;

  auto cuts = cutting(box);
  const Path* area = nullptr;
  if (!cuts.empty()) {
    area = &region(cuts);
    if (area->empty()) return;
  }

  // When the jar returns nothing, the element is still written with an empty key and size 1 by 1,
  // and counted as missing.
  auto got = jar->add(stream, &s.contentStream(), gs.fill, inl, gs.kg ? gs.kg->o : PDFObject());
  std::string key;
  int W = 1, H = 1;
  if (got) {
    key = got->key, W = got->w, H = got->h;
  } else {
    ++jar->missing;
  }
  svg::Image el;
  el.key = key;
  el.width = W, el.height = H;
  // Maps pixels with y down to the unit square with y up: at 200 by 100, pixel (0, 0) goes to (0,
  // 1) and (200, 100) to (1, 0).
  el.transform = Affine{1.0 / W, 0, 0, -1.0 / H, 0, 1}.concat(m);
  el.opacity = gs.ca;
  el.blend = gs.blend;
  if (area) {
    el.clipBox = area->bounds();
    bool plainRects = true;
    // Rectangles alone are expressed by clipBox; a single other clip makes the full path
    // necessary.
    for (const auto& c : cuts) plainRects = plainRects && c->rect;
    if (!plainRects) el.clip = *area;
  }
  device.image(el);
  if (got) ++pics;
}

}  // namespace pdf
