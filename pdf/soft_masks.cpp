// Soft masks and blended groups: what lies under them is drawn through the
// raster fallback, with the document's own mask and group, as a picture.
#include <algorithm>
#include <cmath>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/mini.h"

namespace pdf {

using platform::PDFObject;

namespace {

std::array<double, 3> rgbOf(const std::optional<std::string>& colour) {
  return pictures::Pics::rgb(colour.value_or("#000000"));
}

}  // namespace

// A false return means nothing was drawn here, and gs is left as it was apart from the advanced
// clipN. A gradient paint is turned down at once unless softAny is set, because the callback below
// can write only flat colours.
bool PDFToSVG::softPaint(bool F, bool S, bool E) {
  if (!softAny && ((F && gs.fillGrad) || (S && gs.strokeGrad))) return false;
  const Path& p = built();
  const Affine& m = gs.ctm;
  // The square root of the determinant is the mean scale of the matrix. With a ctm scaling by 2
  // both ways, k is 2 and a line width of 3 becomes w = 6. The floor of 0.25 keeps a zero-width
  // line from vanishing.
  double k = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
  double w = S ? std::max(0.25, k * gs.lw) : 0;
  std::vector<ClipRef> list = gs.clip.list;
  // The added clip reaches w plus one unit past the path's bounds, although a straight stroke
  // covers only w / 2 on each side.
  list.push_back(std::make_shared<PClip>(++clipN, rectSub(p.bounds().grown(1 + w)), false));
  const Path& area = region(list);
  if (budget.exhausted()) return false;
  // An empty region shows nothing, so this counts as done, with no image counted.
  if (area.empty()) return true;
  pictures::Pics::Mini& mini = pieceWriter();
  std::vector<double> dash = gs.dash;
  int cap = gs.cap, join = gs.join;
  auto fill = gs.fill, stroke = gs.stroke;
  bool drawn = raster(
      area, mini, {},
      [&](const Affine& M, platform::PDFContent& b) {
        // The path's points go through M, but width and dashes are plain numbers and must be
        // scaled here. w already holds k, while the dash is still in user units: with k = 2 and s
        // = 3, a dash of 4 is written as 24.
        double s = std::sqrt(std::fabs(M.det()));
        if (F) b.colour(rgbOf(fill), "rg");
        if (S) {
          b.colour(rgbOf(stroke), "RG").fixed(w * s, 3).op("w").integer(cap).op("J").integer(join).op("j");
          // A dash array without a positive entry is not written, which leaves the line solid.
          if (std::any_of(dash.begin(), dash.end(), [](double v) { return v > 0; })) {
            std::vector<double> scaled;
            for (double v : dash) scaled.push_back(v * k * s);
            b.array(scaled, 3).integer(0).op("d");
          }
        }
        b.path(p, M);
        b.op(F && S ? (E ? "B*" : "B") : F ? (E ? "f*" : "f") : "S");
      },
      true, "Soft mask", false);
  if (!drawn) return false;
  device.countImage();
  return true;
}

bool PDFToSVG::softForm(const PDFObject& form, const PDFObject& dict) {
  Affine fm;
  // A Matrix that does not hold exactly six numbers is ignored.
  if (auto m = reals(dict.get("Matrix")); m.size() == 6) fm = {m[0], m[1], m[2], m[3], m[4], m[5]};
  std::vector<ClipRef> list = gs.clip.list;
  if (PDFObject bb = dict.get("BBox"); bb.isArray() && bb.size() == 4)
    list.push_back(std::make_shared<PClip>(++clipN, quad(reals(bb), fm.concat(gs.ctm)), false));
  const Path& area = region(list);
  if (budget.exhausted()) return false;
  if (area.empty()) return true;
  pictures::Pics::Mini& mini = pieceWriter();
  platform::PDFContent res;
  // The name in this resource dictionary must match the one the callback passes to Do.
  res.name("XObject").beginDict().name("Fm0").add(mini.value(form)).endDict();
  bool drawn = raster(
      area, mini, res, [](const Affine&, platform::PDFContent& b) { b.name("Fm0").op("Do"); }, false,
      gs.smask ? "Soft mask" : "Blended art", true);
  if (!drawn) return false;
  device.countImage();
  return true;
}

bool PDFToSVG::softImage(const PDFObject& image) {
  std::vector<ClipRef> list = gs.clip.list;
  // PDF paints an image into the unit square of user space, so the ctm alone gives its outline on
  // the page.
  list.push_back(std::make_shared<PClip>(++clipN, quad({0, 0, 1, 1}, gs.ctm), false));
  const Path& area = region(list);
  if (budget.exhausted()) return false;
  if (area.empty()) return true;
  pictures::Pics::Mini& mini = pieceWriter();
  auto n = mini.stream(image, false);
  if (!n || mini.bad) return false;
  bool stencil = image.dict().get("ImageMask").boolean().value_or(false);
  auto fill = gs.fill;
  platform::PDFContent res;
  res.name("XObject").beginDict().name("Im0").ref(*n).endDict();
  return raster(
      area, mini, res,
      [&](const Affine&, platform::PDFContent& b) {
        // A stencil mask has no colours of its own and takes the current fill, which must be set
        // before Do.
        if (stencil) b.colour(rgbOf(fill), "rg");
        b.name("Im0").op("Do");
      },
      false, "Soft mask", !stencil);
}

}  // namespace pdf
