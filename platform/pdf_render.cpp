/*
 * Draws pages of a PDF held in memory onto cairo bitmaps with poppler, whose functions come from
 * one table loaded at first use. The bytes are opened as a document and a page is rendered between
 * cairo_save and cairo_restore, so the caller's transform survives. The entry points differ in
 * placement: by the page's own user space, fitted to a longest side, or stretched to a given size.
 * Scaled drawing and alpha reading both go through drawFirstPage.
 */
#include "platform/pdf_render.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>

#include "platform/lazy_library.h"

namespace platform::PdfRender {

namespace {
// The renderer and what it brings (NSS, NSPR: some eight libraries) is
// opened with the first PDF picture to draw; most runs draw none.
struct Poppler {
  // Stays the first member: the initialisers below use lib, and members are initialised in
  // declaration order.
  detail::LazyLibrary lib{ZQ_LIB_POPPLER_GLIB};
  decltype(&poppler_document_new_from_bytes) document_new_from_bytes = ZQ_LAZY(lib, poppler_document_new_from_bytes);
  decltype(&poppler_document_get_n_pages) document_get_n_pages = ZQ_LAZY(lib, poppler_document_get_n_pages);
  decltype(&poppler_document_get_page) document_get_page = ZQ_LAZY(lib, poppler_document_get_page);
  decltype(&poppler_page_get_crop_box) page_get_crop_box = ZQ_LAZY(lib, poppler_page_get_crop_box);
  decltype(&poppler_page_render) page_render = ZQ_LAZY(lib, poppler_page_render);
  decltype(&poppler_page_get_size) page_get_size = ZQ_LAZY(lib, poppler_page_get_size);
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
  // The document holds its own reference to the bytes, so this one is dropped whether or not
  // opening worked.
  g_bytes_unref(bytes);
  if (!doc) return false;
  bool ok = false;
  if (pp->document_get_n_pages(doc) > 0) {
    if (PopplerPage* page = pp->document_get_page(doc, 0)) {
      // User-space (x, y) ends at pixel (x, h - y). With a crop box of 10...110 by 20...220 and h
      // = 300 the shift is (10, 80), so the crop's top left (10, 220) lands 80 pixels down. The
      // width is not needed because x is not flipped.
      PopplerRectangle crop{};
      pp->page_get_crop_box(page, &crop);
      cairo_t* cr = static_cast<cairo_t*>(canvas.context());
      cairo_save(cr);
      // The renderer puts the crop box's top left at the origin; shift so
      // that user-space (0, h) lands there instead.
      cairo_translate(cr, crop.x1, h - crop.y2);
      pp->page_render(page, cr);
      cairo_restore(cr);
      // A cairo error sticks to its context, so one check after the drawing covers the steps
      // before it.
      ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
      g_object_unref(page);
    }
  }
  g_object_unref(doc);
  return ok;
}

std::optional<Bitmap> renderPage(std::string_view pdf, int n, int px) {
  const Poppler* pp = poppler();
  if (!pp || pdf.empty() || n < 1 || px < 1) return std::nullopt;
  // The caller keeps the bytes for the whole call: no copy.
  GBytes* bytes = g_bytes_new_static(pdf.data(), pdf.size());
  PopplerDocument* doc = pp->document_new_from_bytes(bytes, nullptr, nullptr);
  g_bytes_unref(bytes);
  if (!doc) return std::nullopt;
  std::optional<Bitmap> out;
  // Pages count from 1 here and from 0 in poppler; a number past the end gives an empty result.
  PopplerPage* page = n <= pp->document_get_n_pages(doc) ? pp->document_get_page(doc, n - 1) : nullptr;
  if (page) {
    // The renderer turns the page by its rotation itself; the size it
    // reports is the crop box's, turned.
    double W = 0, H = 0;
    pp->page_get_size(page, &W, &H);
    // The longer side becomes px pixels: a 300 x 600 page with px = 200 gets s = 1/3 and a 100 x
    // 200 bitmap. The inner max avoids dividing by zero for a page without size.
    double s = px / std::max(1.0, std::max(W, H));
    int bw = std::max(1, static_cast<int>(std::lround(W * s)));
    int bh = std::max(1, static_cast<int>(std::lround(H * s)));
    out = Bitmap::make(bw, bh, false);
    if (out) {
      Canvas canvas(*out);
      if (canvas.ok()) {
        // A page does not paint its paper, and a new bitmap starts out as zeros, which would show
        // black.
        canvas.fill(1, 1, 1);
        cairo_t* cr = static_cast<cairo_t*>(canvas.context());
        cairo_save(cr);
        cairo_scale(cr, s, s);
        pp->page_render(page, cr);
        cairo_restore(cr);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) out.reset();
      } else {
        out.reset();
      }
      if (out) out->changed();
    }
    g_object_unref(page);
  }
  g_object_unref(doc);
  return out;
}

bool alphaOfFirstPage(std::string_view pdf, int w, int h, std::vector<uint8_t>& alpha) {
  auto bm = Bitmap::make(w, h, true);
  if (!bm) return false;
  {
    // The canvas lives in its own block: its destructor flushes the drawing before the pixels are
    // read.
    Canvas c(*bm);
    if (!drawFirstPage(pdf, c, w, h)) return false;
  }
  const uint8_t* px = bm->data();
  if (!px) return false;
  alpha.assign(size_t(w) * size_t(h), 0);
  for (int y = 0; y < h; ++y) {
    // Rows are stride bytes apart, while alpha is packed w to a row. A pixel is a native-endian
    // 32-bit word with alpha on top, so 0x80400000 gives 0x80.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(px + size_t(y) * size_t(bm->stride()));
    for (int x = 0; x < w; ++x) alpha[size_t(y) * size_t(w) + size_t(x)] = uint8_t(row[x] >> 24);
  }
  return true;
}

std::optional<Bitmap> pagePicture(std::string_view pdf, int w, int h) {
  if (pdf.empty() || w <= 0 || h <= 0) return std::nullopt;
  const Poppler* pp = poppler();
  if (!pp) return std::nullopt;
  GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
  PopplerDocument* doc = pp->document_new_from_bytes(bytes, nullptr, nullptr);
  g_bytes_unref(bytes);
  if (!doc) return std::nullopt;
  std::optional<Bitmap> out;
  if (pp->document_get_n_pages(doc) > 0) {
    if (PopplerPage* page = pp->document_get_page(doc, 0)) {
      double pw = 0, ph = 0;
      pp->page_get_size(page, &pw, &ph);  // upright
      auto bm = Bitmap::make(w, h, true);
      if (bm && pw > 0 && ph > 0) {
        Canvas c(*bm);
        cairo_t* cr = static_cast<cairo_t*>(c.context());
        if (c.ok()) {
          cairo_save(cr);
          // Both axes scale on their own, so the proportions may change: a 200 x 100 page in a 400
          // x 400 picture is scaled by 2 and 4. The ground stays transparent.
          cairo_scale(cr, w / pw, h / ph);
          pp->page_render(page, cr);
          cairo_restore(cr);
          if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) out = std::move(bm);
        }
      }
      g_object_unref(page);
    }
  }
  g_object_unref(doc);
  return out;
}

bool drawFirstPageScaled(std::string_view pdf, Canvas& canvas, double scale, double x0, double y0) {
  // Written as !(scale > 0) so that NaN is refused too.
  if (!canvas.ok() || pdf.empty() || !(scale > 0)) return false;
  cairo_t* cr = static_cast<cairo_t*>(canvas.context());
  // The canvas height in page units, because the translation below happens inside the scale. With
  // 200 pixels at scale 2 it is 100: user-space y0 falls on the bottom edge and y0 + 100 on the
  // top one.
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
