#pragma once
// Rasterises paths with cairo so that tests judge booleans by the pixels
// they cover, not by their element lists.
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "geometry/path.h"

namespace testing_raster {

struct Mask {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;  // 1 inside
  long count() const {
    long n = 0;
    for (auto v : px) n += v;
    return n;
  }
};

inline void trace(cairo_t* cr, const geometry::Path& p) {
  geometry::Point cur{};
  for (const auto& e : p.elements()) {
    switch (e.op) {
      case geometry::Path::Op::move:
        cairo_move_to(cr, e.pts[0].x, e.pts[0].y);
        cur = e.pts[0];
        break;
      case geometry::Path::Op::line:
        cairo_line_to(cr, e.pts[0].x, e.pts[0].y);
        cur = e.pts[0];
        break;
      case geometry::Path::Op::quad: {
        auto q = e.pts[0], b = e.pts[1];
        cairo_curve_to(cr, cur.x + 2.0 / 3 * (q.x - cur.x), cur.y + 2.0 / 3 * (q.y - cur.y),
                       b.x + 2.0 / 3 * (q.x - b.x), b.y + 2.0 / 3 * (q.y - b.y), b.x, b.y);
        cur = b;
        break;
      }
      case geometry::Path::Op::cubic:
        cairo_curve_to(cr, e.pts[0].x, e.pts[0].y, e.pts[1].x, e.pts[1].y, e.pts[2].x, e.pts[2].y);
        cur = e.pts[2];
        break;
      case geometry::Path::Op::close: cairo_close_path(cr); break;
    }
  }
}

// The path filled under `rule`, drawn at `scale` pixels per unit with the
// box's corner at the origin; a pixel counts as inside when at least half
// covered. (Cairo's unantialiased rasteriser mishandles slivers thinner than
// a pixel, so coverage is thresholded instead.)
inline Mask raster(const geometry::Path& p, geometry::Fill rule, geometry::Rect box, double scale) {
  Mask m;
  m.w = int(box.width() * scale) + 2;
  m.h = int(box.height() * scale) + 2;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, m.w, m.h);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  cairo_set_tolerance(cr, 0.01);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, -box.x0, -box.y0);
  trace(cr, p);
  cairo_set_fill_rule(cr, rule == geometry::Fill::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  m.px.resize(std::size_t(m.w) * m.h);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) m.px[std::size_t(y) * m.w + x] = data[y * stride + x] >= 128 ? 1 : 0;
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return m;
}

inline Mask combine(const Mask& a, const Mask& b, const std::function<bool(bool, bool)>& op) {
  Mask m = a;
  for (std::size_t i = 0; i < m.px.size(); ++i) m.px[i] = op(a.px[i], b.px[i]) ? 1 : 0;
  return m;
}

// Pixels where `got` differs from `want` by more than one pixel of edge
// jitter: a differing pixel counts only when no neighbour in `got` has the
// wanted value. Cairo rounds every vertex to 1/256 pixel, so an edge that is
// split at a new vertex may move a pixel centre lying right on it.
inline long differ(const Mask& want, const Mask& got) {
  long n = 0;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x) {
      std::size_t i = std::size_t(y) * want.w + x;
      if (want.px[i] == got.px[i]) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          int u = x + dx, v = y + dy;
          if (u >= 0 && v >= 0 && u < want.w && v < want.h) near = got.px[std::size_t(v) * want.w + u] == want.px[i];
        }
      n += !near;
    }
  return n;
}

}  // namespace testing_raster
