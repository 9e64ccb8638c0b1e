/*
 * Draws paths with cairo on an 8-bit alpha surface whose bytes are the mask. The path calls
 * collect segments in one cairo context; fill and stroke paint them, empty the path and flush,
 * after which row can read the bytes directly. Clearing wipes the coverage but leaves a path under
 * construction as it was.
 */
#include "platform/pictures/path_mask.h"

#include <algorithm>
#include <cmath>

#include "platform/pictures/cairo_lib.h"


namespace platform {

std::unique_ptr<PathMask> PathMask::make(int w, int h) {
  // The only test that cairo opened: the other methods rely on it, as no object exists unless this
  // passed.
  if (w < 1 || h < 1 || !detail::cairoLib()) return nullptr;
  cairo_surface_t* s = detail::C().cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  // On failure cairo returns an error object, not null, so it is still destroyed.
  if (detail::C().cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    detail::C().cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_t* cr = detail::C().cairo_create(s);
  if (detail::C().cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    detail::C().cairo_destroy(cr);
    detail::C().cairo_surface_destroy(s);
    return nullptr;
  }
  // An inner contour cuts a hole only when it runs opposite to the outer one.
  detail::C().cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  detail::C().cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  std::unique_ptr<PathMask> m(new PathMask);
  m->s_ = s;
  m->cr_ = cr;
  return m;
}

PathMask::~PathMask() {
  if (cr_) detail::C().cairo_destroy(static_cast<cairo_t*>(cr_));
  if (s_) detail::C().cairo_surface_destroy(static_cast<cairo_surface_t*>(s_));
}

void PathMask::clear() {
  auto* cr = static_cast<cairo_t*>(cr_);
  // Restoring brings the normal operator back; otherwise later fills would erase.
  detail::C().cairo_save(cr);
  detail::C().cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  detail::C().cairo_paint(cr);
  detail::C().cairo_restore(cr);
}

void PathMask::moveTo(double x, double y) { detail::C().cairo_move_to(static_cast<cairo_t*>(cr_), x, y); }

void PathMask::curveTo(double x1, double y1, double x2, double y2, double x, double y) {
  detail::C().cairo_curve_to(static_cast<cairo_t*>(cr_), x1, y1, x2, y2, x, y);
}

void PathMask::close() { detail::C().cairo_close_path(static_cast<cairo_t*>(cr_)); }

void PathMask::fill() {
  auto* cr = static_cast<cairo_t*>(cr_);
  detail::C().cairo_set_source_rgba(cr, 0, 0, 0, 1);
  detail::C().cairo_fill(cr);
  detail::C().cairo_surface_flush(static_cast<cairo_surface_t*>(s_));
}

void PathMask::stroke(const Pen& pen) {
  auto* cr = static_cast<cairo_t*>(cr_);
  const auto& c = detail::C();
  // Numbers cairo refuses would put the context in an error state for good.
  bool dashed = !pen.dashes.empty() && std::isfinite(pen.dashOffset);
  double on = 0;
  // One bad length drops the whole pattern: {3, -1} strokes solid. So does {0, 0}, whose sum is 0,
  // while {3, 0} is kept.
  for (double d : pen.dashes) {
    dashed = dashed && std::isfinite(d) && d >= 0;
    on += dashed ? d : 0;
  }
  dashed = dashed && on > 0;
  // Written as a negation so that NaN is caught too. The path is dropped, or it would join the
  // next one.
  if (!(pen.width > 0) || !std::isfinite(pen.width)) {
    c.cairo_new_path(cr);
    return;
  }
  c.cairo_set_source_rgba(cr, 0, 0, 0, 1);
  c.cairo_set_line_width(cr, pen.width);
  c.cairo_set_line_cap(cr, pen.cap == Pen::Cap::round    ? CAIRO_LINE_CAP_ROUND
                           : pen.cap == Pen::Cap::square ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_BUTT);
  c.cairo_set_line_join(cr, pen.join == Pen::Join::round    ? CAIRO_LINE_JOIN_ROUND
                            : pen.join == Pen::Join::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                           : CAIRO_LINE_JOIN_MITER);
  // A limit of 0.5 becomes 1; NaN or infinity becomes 10.
  c.cairo_set_miter_limit(cr, std::isfinite(pen.miterLimit) ? std::clamp(pen.miterLimit, 1.0, 1e6) : 10.0);
  // Set even without dashes, since the context keeps those of the previous stroke.
  c.cairo_set_dash(cr, dashed ? pen.dashes.data() : nullptr, dashed ? static_cast<int>(pen.dashes.size()) : 0,
                   dashed ? pen.dashOffset : 0);
  c.cairo_stroke(cr);
  c.cairo_surface_flush(static_cast<cairo_surface_t*>(s_));
}

// y must lie within the mask's height. Rows are a stride apart, which may exceed the width, and
// the pointer lasts as long as the mask.
const uint8_t* PathMask::row(int y) const {
  auto* s = static_cast<cairo_surface_t*>(s_);
  return detail::C().cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * detail::C().cairo_image_surface_get_stride(s);
}

}  // namespace platform
