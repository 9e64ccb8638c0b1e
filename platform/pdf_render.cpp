#include "platform/pdf_render.h"

#include <cairo.h>
#include <poppler.h>

namespace platform::PdfRender {

bool drawFirstPage(std::string_view pdf, Canvas& canvas, int w, int h) {
  if (!canvas.ok() || pdf.empty()) return false;
  (void)w;
  GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
  g_bytes_unref(bytes);
  if (!doc) return false;
  bool ok = false;
  if (poppler_document_get_n_pages(doc) > 0) {
    if (PopplerPage* page = poppler_document_get_page(doc, 0)) {
      PopplerRectangle crop{};
      poppler_page_get_crop_box(page, &crop);
      cairo_t* cr = static_cast<cairo_t*>(canvas.context());
      cairo_save(cr);
      // The renderer puts the crop box's top left at the origin; shift so
      // that user-space (0, h) lands there instead.
      cairo_translate(cr, crop.x1, h - crop.y2);
      poppler_page_render(page, cr);
      cairo_restore(cr);
      ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
      g_object_unref(page);
    }
  }
  g_object_unref(doc);
  return ok;
}

}  // namespace platform::PdfRender
