/*
 * Answers requests about page 1 of a PDF with JSON holding its SVG and pictures, from bytes in
 * memory or from a file on disk. Both ways run the converter with a Jar of their own and call
 * finish() on it once the conversion is over. For bytes in memory, the counts that come back with
 * the page then decide whether a PNG of the whole page is added. That PNG is looked up in the
 * cache first and rendered only on a miss.
 */
#include "pdf/pdf_read.h"

#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "app/json.h"
#include "app/exts.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/pics.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pictures/pdf_render.h"
#include "platform/core/text.h"
#include "server/routes.h"

namespace pdf::Pics {

using pictures::Pics::cached;
using pictures::Pics::Jar;
using pictures::Pics::key;
using pictures::Pics::encode;
using pictures::Pics::Pic;

namespace {

// The whole page upright, its longer side `side` pixels, on transparency.
std::optional<Pic> pagePicture(const std::string& data, long long side) {
  auto doc = platform::PDFDocument::open(data);
  if (!doc) return std::nullopt;
  auto page = doc->page(1);
  if (!page) return std::nullopt;
  platform::PDFRect box = page->box(platform::PDFPage::Box::Crop);
  double w = box.w, h = box.h;
  // The crop box is given unrotated, so a quarter turn swaps its sides.
  if ((page->rotation() / 90) % 2 == 1) std::swap(w, h);
  // An A4 page of 595 by 842 with side 1000 gets scale 1.1876 and comes out 707 by 1000. The 1.0
  // keeps an empty box from dividing by zero.
  double scale = double(side) / std::max({1.0, w, h});
  int W = std::max(1, int(std::lround(w * scale))), H = std::max(1, int(std::lround(h * scale)));
  if (W > MAX_PAGE_PICTURE || H > MAX_PAGE_PICTURE) return std::nullopt;
  // Up to 64 million pixels, and the pictures the renderer decodes whole
  // beside them: taken from the pixel budget every jar shares. A page that
  // needs more than all of it gets no picture.
  const int64_t need = int64_t(W) * H + page->largestImage();
  if (need > Jar::ROOM) return std::nullopt;
  // Declared ahead of the image, so the reservation lasts until the rendered pixels are gone.
  Jar::Room room(need);
  auto image = platform::PdfRender::pagePicture(data, W, H);
  if (!image) return std::nullopt;
  auto bytes = encode(*image, false);
  if (!bytes) return std::nullopt;
  return Pic{std::move(*bytes), "image/png", W, H};
}

}  // namespace

app::Json pdfRead(const std::string& data, long long png, bool need) {
  Jar jar;
  auto pages = pdf::PDFToSVG::convert(data, 1, &jar);
  if (pages.empty()) return server::failure({"not a PDF that can be read"});
  app::Json out{{"ok", true}, {"pages", pages}, {"pics", jar.finish()}};
  const app::Json& p = pages[0];
  bool busy = app::field<long long>(p, "clips").value_or(0) || app::field<long long>(p, "text").value_or(0) ||
              app::field<long long>(p, "words").value_or(0) || app::field<long long>(p, "rough").value_or(0);
  // The caller must ask for a size first. Then need, any clip, text, word or rough count, or an
  // image that did not become a picture (5 images, 4 pics) calls for the PNG.
  bool make =
      png > 0 &&
      (busy || need || app::field<long long>(p, "images").value_or(0) != app::field<long long>(p, "pics").value_or(0));
  if (!make) return out;
  // Cut down before the key is built, so requests for 9000 and 8000 share one cache entry.
  png = std::min(png, MAX_PAGE_PICTURE);
  std::string cacheKey = "p" + std::to_string(png) + key(data);
  if (auto hit = cached(cacheKey)) {
    out["png"] = json(*hit);
    return out;
  }
  // A page picture that cannot be made leaves png out, and the answer is still ok.
  if (auto pic = pagePicture(data, png)) {
    keep(cacheKey, *pic);
    out["png"] = json(*pic);
  }
  return out;
}

app::Json pdfLayers(const app::Json& body) {
  // One answer for a missing or relative path, another extension and a failed read.
  const app::Json none = server::failure({"Not a PDF."});
  auto it = body.find("path");
  if (it == body.end() || !it->is_string()) return none;
  std::string path = it->get<std::string>();
  if (path.empty() || path[0] != '/') return none;
  const std::string ext = platform::PathName::lowerExtension(path);
  if (std::find(app::Exts::PDF_PAGES.begin(), app::Exts::PDF_PAGES.end(), ext) == app::Exts::PDF_PAGES.end()) return none;
  // True hides a layer and false shows it. Values that are not booleans are skipped, which leaves
  // those layers as the file sets them.
  pdf::PDFToSVG::HideMap hide;
  if (auto h = body.find("hide"); h != body.end() && h->is_object())
    for (const auto& [name, v] : h->items())
      if (v.is_boolean()) hide[name] = v.get<bool>();
  std::string bytes;
  if (!platform::Files::readRegular(path, bytes, uint64_t(app::G.MAX_BYTES))) return none;
  Jar jar;
  auto pages = pdf::PDFToSVG::convert(bytes, 1, &jar, std::nullopt, nullptr, hide);
  if (pages.empty() || !pages[0].contains("svg") || !pages[0]["svg"].is_string())
    return server::failure({"That PDF could not be read."});
  return app::Json{{"ok", true}, {"svg", pages[0]["svg"]}, {"pics", jar.finish()}};
}

}  // namespace pdf::Pics
