#include "platform/pictures/pdf_render.h"

#include "platform/pictures/cairo_lib.h"
#include "platform/core/glib_lib.h"

#include <poppler.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/lazy_library.h"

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
  decltype(&poppler_page_get_size) page_get_size = ZQ_LAZY(lib, poppler_page_get_size);
};
const detail::GLibFns& G() { return *detail::glibLib(); }

PopplerDocument* openDocument(const Poppler& pp, std::string_view pdf);
template <class Use>
bool withPageOf(const Poppler& pp, PopplerDocument* doc, int n, Use&& use);

// A one-point page drawn once, alone: the renderer makes its shared sRGB
// profile with the first page it draws, unlocked, and two first pages drawn
// at once free it twice.
void warmUp(const Poppler& pp) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (const char* o : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"}) {
    at.push_back(pdf.size());
    pdf += std::to_string(at.size()) + " 0 obj\n" + o + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t off : at) {
    char row[21];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", off);
    pdf += row;
  }
  pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  auto bm = Bitmap::make(1, 1, true);
  if (!bm) return;
  Canvas canvas(*bm);
  if (!canvas.ok()) return;
  PopplerDocument* doc = openDocument(pp, pdf);
  if (!doc) return;
  withPageOf(pp, doc, 1, [&](const Poppler& p, PopplerPage* page) {
    p.page_render(page, static_cast<cairo_t*>(canvas.context()));
    return true;
  });
  G().g_object_unref(doc);
}

const Poppler* poppler() {
  static const Poppler* ready = [] {
    static const Poppler p;
    if (!p.lib.ok() || !detail::glibLib()) return static_cast<const Poppler*>(nullptr);
    warmUp(p);
    return &p;
  }();  // once, also across threads
  return ready;
}
}  // namespace

namespace {
// Opens the bytes and their page n (from 1) and hands the page to `use`;
// false when either is missing. The bytes are the caller's for the whole
// call: no copy.
PopplerDocument* openDocument(const Poppler& pp, std::string_view pdf) {
  GBytes* bytes = G().g_bytes_new_static(pdf.data(), pdf.size());
  PopplerDocument* doc = pp.document_new_from_bytes(bytes, nullptr, nullptr);
  G().g_bytes_unref(bytes);
  return doc;
}

// Page n (from 1) of an open document to `use`; false when it has none.
template <class Use>
bool withPageOf(const Poppler& pp, PopplerDocument* doc, int n, Use&& use) {
  bool ok = false;
  if (n >= 1 && n <= pp.document_get_n_pages(doc)) {
    if (PopplerPage* page = pp.document_get_page(doc, n - 1)) {
      ok = use(pp, page);
      G().g_object_unref(page);
    }
  }
  return ok;
}

template <class Use>
bool withPage(std::string_view pdf, int n, Use&& use) {
  const Poppler* pp = poppler();
  if (!pp || pdf.empty() || n < 1) return false;
  PopplerDocument* doc = openDocument(*pp, pdf);
  if (!doc) return false;
  bool ok = withPageOf(*pp, doc, n, use);
  G().g_object_unref(doc);
  return ok;
}

// How an upright page of W x H points fills its picture.
struct Fit {
  int w = 0, h = 0;
  double sx = 0, sy = 0;
};

// Page n upright (the renderer turns it by its rotation; the size it reports
// is the crop box's, turned) on a new bitmap sized by `fit`, opaque white or
// transparent.
template <class FitOf>
auto drawUpright(std::optional<Bitmap>& out, FitOf& fitOf, bool opaque) {
  return [&out, &fitOf, opaque](const Poppler& pp, PopplerPage* page) {
    double W = 0, H = 0;
    pp.page_get_size(page, &W, &H);
    const std::optional<Fit> f = fitOf(W, H);
    if (!f) return false;
    auto bm = Bitmap::make(f->w, f->h, !opaque);
    if (!bm) return false;
    {
      Canvas canvas(*bm);
      if (!canvas.ok()) return false;
      if (opaque) canvas.fill(1, 1, 1);
      cairo_t* cr = static_cast<cairo_t*>(canvas.context());
      detail::C().cairo_save(cr);
      detail::C().cairo_scale(cr, f->sx, f->sy);
      pp.page_render(page, cr);
      detail::C().cairo_restore(cr);
      if (detail::C().cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
    }
    bm->changed();
    out = std::move(bm);
    return true;
  };
}

template <class FitOf>
std::optional<Bitmap> upright(std::string_view pdf, int n, FitOf&& fitOf, bool opaque) {
  std::optional<Bitmap> out;
  withPage(pdf, n, drawUpright(out, fitOf, opaque));
  return out;
}

// The longer side px pixels.
std::optional<Fit> longerSide(int px, double W, double H) {
  const double s = px / std::max(1.0, std::max(W, H));
  return Fit{std::max(1, static_cast<int>(std::lround(W * s))), std::max(1, static_cast<int>(std::lround(H * s))), s,
             s};
}

std::atomic<int> documents{0};
}  // namespace

std::unique_ptr<Document> Document::open(std::shared_ptr<const std::string> pdf) {
  const Poppler* pp = poppler();
  if (!pp || !pdf || pdf->empty()) return nullptr;
  PopplerDocument* doc = openDocument(*pp, *pdf);
  if (!doc) return nullptr;
  std::unique_ptr<Document> d(new Document);
  d->pdf_ = std::move(pdf);
  d->doc_ = doc;
  ++documents;
  return d;
}

Document::~Document() {
  if (doc_) {
    G().g_object_unref(static_cast<PopplerDocument*>(doc_));
    --documents;
  }
}

int Document::alive() { return documents.load(); }

std::optional<Bitmap> Document::renderPage(int n, int px) {
  const Poppler* pp = poppler();
  if (!pp || !doc_ || px < 1) return std::nullopt;
  std::optional<Bitmap> out;
  auto fit = [px](double W, double H) { return longerSide(px, W, H); };
  withPageOf(*pp, static_cast<PopplerDocument*>(doc_), n, drawUpright(out, fit, true));
  return out;
}

bool drawFirstPage(std::string_view pdf, Canvas& canvas, int w, int h) { return drawFirstPageRows(pdf, canvas, w, h, 0); }

bool drawFirstPageRows(std::string_view pdf, Canvas& canvas, int w, int h, int top) {
  (void)w;
  if (!canvas.ok()) return false;
  return withPage(pdf, 1, [&](const Poppler& pp, PopplerPage* page) {
    PopplerRectangle crop{};
    pp.page_get_crop_box(page, &crop);
    cairo_t* cr = static_cast<cairo_t*>(canvas.context());
    detail::C().cairo_save(cr);
    // The renderer puts the crop box's top left at the origin; shift so
    // that user-space (0, h) lands there instead.
    detail::C().cairo_translate(cr, crop.x1, h - crop.y2 - top);
    pp.page_render(page, cr);
    detail::C().cairo_restore(cr);
    return detail::C().cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  });
}

std::optional<Bitmap> renderPage(std::string_view pdf, int n, int px) {
  if (px < 1) return std::nullopt;
  return upright(
      pdf, n, [px](double W, double H) { return longerSide(px, W, H); }, true);
}

std::optional<Bitmap> clearPage(std::string_view pdf, int n, int px) {
  if (px < 1) return std::nullopt;
  return upright(
      pdf, n,
      [px](double W, double H) -> std::optional<Fit> {
        if (!(W > 0) || !(H > 0)) return std::nullopt;
        const double s = px / std::max(W, H);
        // Cut to whole pixels; a side a rounding error short of a whole
        // number (792 x 2000/792 = 1999.9999...) keeps that number.
        const auto cut = [s](double side) { return static_cast<int>(side * s + 1e-6); };
        const int w = cut(W), h = cut(H);
        if (w <= 0 || h <= 0) return std::nullopt;
        return Fit{w, h, s, s};
      },
      false);
}

bool alphaOfFirstPage(std::string_view pdf, int w, int h, std::vector<uint8_t>& alpha) {
  auto bm = Bitmap::make(w, h, true);
  if (!bm) return false;
  {
    Canvas c(*bm);
    if (!drawFirstPage(pdf, c, w, h)) return false;
  }
  const uint8_t* px = bm->data();
  if (!px) return false;
  alpha.assign(size_t(w) * size_t(h), 0);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(px + size_t(y) * size_t(bm->stride()));
    for (int x = 0; x < w; ++x) alpha[size_t(y) * size_t(w) + size_t(x)] = uint8_t(row[x] >> 24);
  }
  return true;
}

std::optional<Bitmap> pagePicture(std::string_view pdf, int w, int h) { return pagePictureOf(pdf, 1, w, h); }

std::optional<Bitmap> pagePictureOf(std::string_view pdf, int n, int w, int h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  return upright(
      pdf, n,
      [w, h](double W, double H) -> std::optional<Fit> {
        if (!(W > 0) || !(H > 0)) return std::nullopt;
        return Fit{w, h, w / W, h / H};
      },
      false);
}

bool drawFirstPageScaled(std::string_view pdf, Canvas& canvas, double scale, double x0, double y0) {
  if (!canvas.ok() || pdf.empty() || !(scale > 0)) return false;
  cairo_t* cr = static_cast<cairo_t*>(canvas.context());
  const double height = detail::C().cairo_image_surface_get_height(detail::C().cairo_get_target(cr)) / scale;
  detail::C().cairo_save(cr);
  detail::C().cairo_scale(cr, scale, scale);
  // drawFirstPage with height 0 puts user-space (x, 0) at the origin.
  detail::C().cairo_translate(cr, -x0, height + y0);
  bool ok = drawFirstPage(pdf, canvas, 0, 0);
  detail::C().cairo_restore(cr);
  return ok;
}

}  // namespace platform::PdfRender
