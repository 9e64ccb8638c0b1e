// Soft masks and blended groups: what lies under them is drawn through the
// raster fallback, with the document's own mask and group, as a picture.
#include <algorithm>
#include <cmath>

#include "pdf/num.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/mini.h"

namespace pdf {

using platform::PDFObject;

namespace {

std::string colourOps(const std::optional<std::string>& colour, const char* op) {
  auto c = pictures::Pics::rgb(colour.value_or("#000000"));
  return fixed(c[0], 4) + " " + fixed(c[1], 4) + " " + fixed(c[2], 4) + " " + op + " ";
}

}  // namespace

bool PDFToSVG::softPaint(bool F, bool S, bool E) {
  if (!softAny && ((F && gs.fillGrad) || (S && gs.strokeGrad))) return false;
  const Path& p = built();
  const Affine& m = gs.ctm;
  double k = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
  double w = S ? std::max(0.25, k * gs.lw) : 0;
  std::vector<ClipRef> list = gs.clip.list;
  list.push_back(std::make_shared<PClip>(++clipN, rectSub(p.bounds().grown(1 + w)), false));
  const Path& area = region(list);
  if (budget.exhausted()) return false;
  if (area.empty()) return true;
  pictures::Pics::Mini& mini = pieceWriter();
  std::vector<double> dash = gs.dash;
  int cap = gs.cap, join = gs.join;
  auto fill = gs.fill, stroke = gs.stroke;
  bool drawn = raster(
      area, mini, {},
      [&](const Affine& M) {
        double s = std::sqrt(std::fabs(M.det()));
        std::string b;
        if (F) b += colourOps(fill, "rg");
        if (S) {
          b += colourOps(stroke, "RG") + fixed(w * s, 3) + " w " + std::to_string(cap) + " J " + std::to_string(join) +
               " j ";
          if (std::any_of(dash.begin(), dash.end(), [](double v) { return v > 0; })) {
            b += "[";
            for (size_t i = 0; i < dash.size(); ++i) b += (i ? " " : "") + fixed(dash[i] * k * s, 3);
            b += "] 0 d ";
          }
        }
        b += pdfOps(p, M);
        b += F && S ? (E ? "B*" : "B") : F ? (E ? "f*" : "f") : "S";
        return b;
      },
      true, "Soft mask", false);
  if (!drawn) return false;
  device.countImage();
  return true;
}

bool PDFToSVG::softForm(const PDFObject& form, const PDFObject& dict) {
  Affine fm;
  if (auto m = reals(dict.get("Matrix")); m.size() == 6) fm = {m[0], m[1], m[2], m[3], m[4], m[5]};
  std::vector<ClipRef> list = gs.clip.list;
  if (PDFObject bb = dict.get("BBox"); bb.isArray() && bb.size() == 4)
    list.push_back(std::make_shared<PClip>(++clipN, quad(reals(bb), fm.concat(gs.ctm)), false));
  const Path& area = region(list);
  if (budget.exhausted()) return false;
  if (area.empty()) return true;
  pictures::Pics::Mini& mini = pieceWriter();
  std::string copied = mini.val(form, 0, false);
  bool drawn = raster(
      area, mini, {"/XObject << /Fm0 " + copied + " >>"}, [](const Affine&) { return "/Fm0 Do"; }, false,
      gs.smask ? "Soft mask" : "Blended art", true);
  if (!drawn) return false;
  device.countImage();
  return true;
}

bool PDFToSVG::softImage(const PDFObject& image) {
  std::vector<ClipRef> list = gs.clip.list;
  list.push_back(std::make_shared<PClip>(++clipN, quad({0, 0, 1, 1}, gs.ctm), false));
  const Path& area = region(list);
  if (budget.exhausted()) return false;
  if (area.empty()) return true;
  pictures::Pics::Mini& mini = pieceWriter();
  auto n = mini.stream(image, 0, false, "");
  if (!n || mini.bad) return false;
  bool stencil = image.dict().get("ImageMask").boolean().value_or(false);
  std::string first = stencil ? colourOps(gs.fill, "rg") : "";
  return raster(
      area, mini, {"/XObject << /Im0 " + std::to_string(*n) + " 0 R >>"},
      [&](const Affine&) { return first + "/Im0 Do"; }, false, "Soft mask", !stencil);
}

}  // namespace pdf
