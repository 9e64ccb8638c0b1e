#pragma once
// Cairo (with pixman, fontconfig, FreeType and the X11 client libraries it
// pulls in) is opened when a picture is first made or drawn; a conversion of
// vector pages never pays for it. For .cpp files of platform/ only.
#include <cairo.h>

#include <array>

#include "platform/core/lazy_library.h"

namespace platform::detail {

struct Cairo {
  LazyLibrary lib{ZQ_LIB_CAIRO};
  ZQ_LAZY_MEMBER(lib, cairo_create);
  ZQ_LAZY_MEMBER(lib, cairo_destroy);
  ZQ_LAZY_MEMBER(lib, cairo_status);
  ZQ_LAZY_MEMBER(lib, cairo_save);
  ZQ_LAZY_MEMBER(lib, cairo_restore);
  ZQ_LAZY_MEMBER(lib, cairo_translate);
  ZQ_LAZY_MEMBER(lib, cairo_scale);
  ZQ_LAZY_MEMBER(lib, cairo_rectangle);
  ZQ_LAZY_MEMBER(lib, cairo_fill);
  ZQ_LAZY_MEMBER(lib, cairo_stroke);
  ZQ_LAZY_MEMBER(lib, cairo_set_line_width);
  ZQ_LAZY_MEMBER(lib, cairo_set_line_cap);
  ZQ_LAZY_MEMBER(lib, cairo_set_line_join);
  ZQ_LAZY_MEMBER(lib, cairo_set_miter_limit);
  ZQ_LAZY_MEMBER(lib, cairo_set_dash);
  ZQ_LAZY_MEMBER(lib, cairo_set_source_rgb);
  ZQ_LAZY_MEMBER(lib, cairo_move_to);
  ZQ_LAZY_MEMBER(lib, cairo_curve_to);
  ZQ_LAZY_MEMBER(lib, cairo_close_path);
  ZQ_LAZY_MEMBER(lib, cairo_new_path);
  ZQ_LAZY_MEMBER(lib, cairo_set_fill_rule);
  ZQ_LAZY_MEMBER(lib, cairo_set_antialias);
  ZQ_LAZY_MEMBER(lib, cairo_paint);
  ZQ_LAZY_MEMBER(lib, cairo_set_operator);
  ZQ_LAZY_MEMBER(lib, cairo_set_source_rgba);
  ZQ_LAZY_MEMBER(lib, cairo_set_source_surface);
  ZQ_LAZY_MEMBER(lib, cairo_get_source);
  ZQ_LAZY_MEMBER(lib, cairo_get_target);
  ZQ_LAZY_MEMBER(lib, cairo_pattern_set_extend);
  ZQ_LAZY_MEMBER(lib, cairo_pattern_set_filter);
  ZQ_LAZY_MEMBER(lib, cairo_image_surface_create);
  ZQ_LAZY_MEMBER(lib, cairo_image_surface_get_data);
  ZQ_LAZY_MEMBER(lib, cairo_image_surface_get_format);
  ZQ_LAZY_MEMBER(lib, cairo_image_surface_get_width);
  ZQ_LAZY_MEMBER(lib, cairo_image_surface_get_height);
  ZQ_LAZY_MEMBER(lib, cairo_image_surface_get_stride);
  ZQ_LAZY_MEMBER(lib, cairo_surface_status);
  ZQ_LAZY_MEMBER(lib, cairo_surface_flush);
  ZQ_LAZY_MEMBER(lib, cairo_surface_mark_dirty);
  ZQ_LAZY_MEMBER(lib, cairo_surface_destroy);
  ZQ_LAZY_MEMBER(lib, cairo_set_matrix);
  ZQ_LAZY_MEMBER(lib, cairo_identity_matrix);
  ZQ_LAZY_MEMBER(lib, cairo_paint_with_alpha);
  ZQ_LAZY_MEMBER(lib, cairo_mask);
  ZQ_LAZY_MEMBER(lib, cairo_mask_surface);
  ZQ_LAZY_MEMBER(lib, cairo_set_source);
  ZQ_LAZY_MEMBER(lib, cairo_clip);
  ZQ_LAZY_MEMBER(lib, cairo_line_to);
  ZQ_LAZY_MEMBER(lib, cairo_image_surface_create_for_data);
  ZQ_LAZY_MEMBER(lib, cairo_pattern_create_linear);
  ZQ_LAZY_MEMBER(lib, cairo_pattern_create_radial);
  ZQ_LAZY_MEMBER(lib, cairo_pattern_add_color_stop_rgba);
  ZQ_LAZY_MEMBER(lib, cairo_pattern_set_matrix);
  ZQ_LAZY_MEMBER(lib, cairo_pattern_destroy);
  std::array<const LazyLibrary*, 1> libs() const { return {&lib}; }
};
// Null when cairo is missing: then no bitmap is made.
inline const Cairo* cairoLib() { return openTable<Cairo>(); }
// For bitmaps and masks, which exist only once cairo is open.
inline const Cairo& C() { return *cairoLib(); }

}  // namespace platform::detail
