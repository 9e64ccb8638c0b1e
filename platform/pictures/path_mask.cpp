#include "platform/pictures/path_mask.h"

#include "platform/pictures/cairo_lib.h"


namespace platform {

std::unique_ptr<PathMask> PathMask::make(int w, int h) {
  if (w < 1 || h < 1 || !detail::cairoLib()) return nullptr;
  cairo_surface_t* s = detail::C().cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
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

const uint8_t* PathMask::row(int y) const {
  auto* s = static_cast<cairo_surface_t*>(s_);
  return detail::C().cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * detail::C().cairo_image_surface_get_stride(s);
}

}  // namespace platform
