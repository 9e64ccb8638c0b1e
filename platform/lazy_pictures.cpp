// Cairo (with pixman, fontconfig, FreeType and the X11 client libraries it
// pulls in) and gdk-pixbuf are opened when a picture is first drawn or a BMP
// first read; a conversion of vector pages never pays for them at start.
// A cairo or gdk-pixbuf function the program starts to use is added here;
// the link fails until it is.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/lazy_library.h"

namespace {
// Serves the cairo_ forwarders alone. With an accessor for each library, drawing does not open
// gdk-pixbuf through this file, and reading a picture through the loader does not open cairo here.
platform::detail::LazyLibrary& cairo() {
  // The path is a string fixed when the program is built. RTLD_NOW makes dlopen resolve the
  // library's undefined functions at once, so a broken dependency shows up at this first use
  // instead of in the middle of a drawing.
  static platform::detail::LazyLibrary lib(ZQ_LIB_CAIRO);
  // Each forwarder asks for this reference once, in the initialiser of its static pointer. Calls
  // made many times per picture, such as cairo_curve_to, then cost a check of that static and an
  // indirect call, with no further lookup by name.
  return lib;
}
// The first argument of ZQ_FORWARD decides which library is searched, and the compiler does not
// check the choice. A gdk_pixbuf_ function listed with `cairo` would still compile and link, but
// its lookup would go to the wrong library at the first call, so keep each function with its own
// accessor.
platform::detail::LazyLibrary& pixbuf() {
  // A separate static with its own path, handle and error text: a failure to open gdk-pixbuf
  // leaves the cairo object usable, and a message from required() names the trouble of the library
  // that was asked for.
  static platform::detail::LazyLibrary lib(ZQ_LIB_GDK_PIXBUF);
  // Two kinds of failure stay apart. A GError** given to the loader functions is passed on
  // untouched, so undecodable data is reported to the caller, whereas a library or symbol that
  // cannot be found aborts before the real function is entered and leaves that GError unset.
  return lib;
}
}  // namespace

extern "C" {
// clang-format off
ZQ_FORWARD(cairo, cairo_t*, cairo_create, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, void, cairo_destroy, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, cairo_status_t, cairo_status, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, void, cairo_save, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, void, cairo_restore, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, void, cairo_translate, (cairo_t* cr, double x, double y), (cr, x, y))
ZQ_FORWARD(cairo, void, cairo_scale, (cairo_t* cr, double x, double y), (cr, x, y))
ZQ_FORWARD(cairo, void, cairo_rectangle, (cairo_t* cr, double x, double y, double w, double h), (cr, x, y, w, h))
ZQ_FORWARD(cairo, void, cairo_fill, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, void, cairo_stroke, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, void, cairo_set_line_width, (cairo_t* cr, double w), (cr, w))
ZQ_FORWARD(cairo, void, cairo_set_source_rgb, (cairo_t* cr, double r, double g, double b), (cr, r, g, b))
ZQ_FORWARD(cairo, void, cairo_move_to, (cairo_t* cr, double x, double y), (cr, x, y))
ZQ_FORWARD(cairo, void, cairo_curve_to, (cairo_t* cr, double x1, double y1, double x2, double y2, double x3, double y3), (cr, x1, y1, x2, y2, x3, y3))
ZQ_FORWARD(cairo, void, cairo_close_path, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, void, cairo_set_fill_rule, (cairo_t* cr, cairo_fill_rule_t r), (cr, r))
ZQ_FORWARD(cairo, void, cairo_set_antialias, (cairo_t* cr, cairo_antialias_t a), (cr, a))
ZQ_FORWARD(cairo, void, cairo_paint, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, void, cairo_set_operator, (cairo_t* cr, cairo_operator_t op), (cr, op))
ZQ_FORWARD(cairo, void, cairo_set_source_rgba, (cairo_t* cr, double r, double g, double b, double a), (cr, r, g, b, a))
ZQ_FORWARD(cairo, void, cairo_set_source_surface, (cairo_t* cr, cairo_surface_t* s, double x, double y), (cr, s, x, y))
ZQ_FORWARD(cairo, cairo_pattern_t*, cairo_get_source, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, cairo_surface_t*, cairo_get_target, (cairo_t* cr), (cr))
ZQ_FORWARD(cairo, void, cairo_pattern_set_extend, (cairo_pattern_t* p, cairo_extend_t e), (p, e))
ZQ_FORWARD(cairo, void, cairo_pattern_set_filter, (cairo_pattern_t* p, cairo_filter_t f), (p, f))
ZQ_FORWARD(cairo, cairo_surface_t*, cairo_image_surface_create, (cairo_format_t f, int w, int h), (f, w, h))
ZQ_FORWARD(cairo, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, cairo_format_t, cairo_image_surface_get_format, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, int, cairo_image_surface_get_width, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, int, cairo_image_surface_get_height, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, int, cairo_image_surface_get_stride, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, cairo_status_t, cairo_surface_status, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, void, cairo_surface_flush, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, void, cairo_surface_mark_dirty, (cairo_surface_t* s), (s))
ZQ_FORWARD(cairo, void, cairo_surface_destroy, (cairo_surface_t* s), (s))

ZQ_FORWARD(pixbuf, GdkPixbufLoader*, gdk_pixbuf_loader_new_with_type, (const char* t, GError** e), (t, e))
ZQ_FORWARD(pixbuf, gboolean, gdk_pixbuf_loader_write, (GdkPixbufLoader* l, const guchar* b, gsize n, GError** e), (l, b, n, e))
ZQ_FORWARD(pixbuf, gboolean, gdk_pixbuf_loader_close, (GdkPixbufLoader* l, GError** e), (l, e))
ZQ_FORWARD(pixbuf, GdkPixbuf*, gdk_pixbuf_loader_get_pixbuf, (GdkPixbufLoader* l), (l))
ZQ_FORWARD(pixbuf, int, gdk_pixbuf_get_width, (const GdkPixbuf* p), (p))
ZQ_FORWARD(pixbuf, int, gdk_pixbuf_get_height, (const GdkPixbuf* p), (p))
ZQ_FORWARD(pixbuf, int, gdk_pixbuf_get_n_channels, (const GdkPixbuf* p), (p))
ZQ_FORWARD(pixbuf, int, gdk_pixbuf_get_rowstride, (const GdkPixbuf* p), (p))
ZQ_FORWARD(pixbuf, int, gdk_pixbuf_get_bits_per_sample, (const GdkPixbuf* p), (p))
ZQ_FORWARD(pixbuf, gboolean, gdk_pixbuf_get_has_alpha, (const GdkPixbuf* p), (p))
ZQ_FORWARD(pixbuf, const guint8*, gdk_pixbuf_read_pixels, (const GdkPixbuf* p), (p))
// clang-format on
}
