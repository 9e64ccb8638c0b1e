#include "platform/pdf_render.h"

#include <cairo.h>
#include <poppler.h>

#include "platform/lazy_library.h"

namespace platform::PdfRender {

namespace {
// The renderer and what it brings (NSS, NSPR: some eight libraries) is
// opened with the first PDF picture to draw; most runs draw none.
struct Poppler {
  detail::LazyLibrary lib{ZQ_LIB_POPPLER_GLIB};
  decltype(&poppler_document_new_from_bytes) document_new_from_bytes = ZQ_LAZY(lib, poppler_document_new_from_bytes);
  decltype(&poppler_document_get_n_pages) document_get_n_pages = ZQ_LAZY(lib, poppler_document_get_n_pages);
  decltype(&poppler_document_get_page) document_get_page = ZQ_LAZY(lib, poppler_document_get_page);
  decltype(&poppler_page_get_crop_box) page_get_crop_box = ZQ_LAZY(lib, poppler_page_get_crop_box);
  decltype(&poppler_page_render) page_render = ZQ_LAZY(lib, poppler_page_render);
};
const Poppler* poppler() {
  static const Poppler p;  // once, also across threads
  return p.lib.ok() ? &p : nullptr;
}
}  // namespace

bool drawFirstPage(std::string_view pdf, Canvas& canvas, int w, int h) {
  if (!canvas.ok() || pdf.empty()) return false;
  (void)w;
  const Poppler* pp = poppler();
  if (!pp) return false;
  GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
  PopplerDocument* doc = pp->document_new_from_bytes(bytes, nullptr, nullptr);
  g_bytes_unref(bytes);
  if (!doc) return false;
  bool ok = false;
  if (pp->document_get_n_pages(doc) > 0) {
    if (PopplerPage* page = pp->document_get_page(doc, 0)) {
      PopplerRectangle crop{};
      pp->page_get_crop_box(page, &crop);
      cairo_t* cr = static_cast<cairo_t*>(canvas.context());
      cairo_save(cr);
      // The renderer puts the crop box's top left at the origin; shift so
      // that user-space (0, h) lands there instead.
      cairo_translate(cr, crop.x1, h - crop.y2);
      pp->page_render(page, cr);
      cairo_restore(cr);
      ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
      g_object_unref(page);
    }
  }
  g_object_unref(doc);
  return ok;
}

bool drawFirstPageScaled(std::string_view pdf, Canvas& canvas, double scale, double x0, double y0) {
  if (!canvas.ok() || pdf.empty() || !(scale > 0)) return false;
  cairo_t* cr = static_cast<cairo_t*>(canvas.context());
  const double height = cairo_image_surface_get_height(cairo_get_target(cr)) / scale;
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  // drawFirstPage with height 0 puts user-space (x, 0) at the origin.
  cairo_translate(cr, -x0, height + y0);
  bool ok = drawFirstPage(pdf, canvas, 0, 0);
  cairo_restore(cr);
  return ok;
}

}  // namespace platform::PdfRender
