/*
 * Draws one page of a PDF file into a bitmap and answers it as an encoded picture with its name,
 * page number and page count. The page's crop box and rotation give the pixel size, room for the
 * pixels is claimed before drawing, and the drawn pixels decide between PNG and JPEG. Each failure
 * is a sentence that begins with the file's name.
 */
#include "links/pdf_pic.h"

#include <algorithm>
#include <cmath>

#include "app/blobs.h"
#include "app/config.h"
#include "pictures/jar.h"
#include "platform/pictures/codecs.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pictures/pdf_render.h"
#include "server/routes.h"

namespace links::PDFPic {

namespace {

// Whether any sampled pixel (every fifth of every fifth row) is see-through.
bool seeThrough(const platform::Bitmap& bm) {
  const uint8_t* px = bm.data();
  if (!px) return false;
  for (int y = 0; y < bm.height(); y += 5) {
    const auto* row = reinterpret_cast<const uint32_t*>(px + static_cast<std::size_t>(y) * bm.stride());
    // Alpha is the top byte of each pixel word. Values from 250 up still count as solid, so a
    // nearly opaque page becomes a JPEG.
    for (int x = 0; x < bm.width(); x += 5)
      if ((row[x] >> 24) < 250) return true;
  }
  return false;
}
}  // namespace

app::Json render(const std::string& path, int page) {
  const std::string F = platform::PathName::last(path);
  // Only a regular file of at most MAX_BYTES: a FIFO or device never blocks.
  std::string bytes;
  if (!platform::Files::readRegular(path, bytes, static_cast<uint64_t>(app::G.MAX_BYTES)))
    return server::failure({F + " could not be read as a PDF."}, {{"done", true}});
  auto doc = platform::PDFDocument::open(bytes);
  const int pages = doc ? doc->pageCount() : 0;
  if (pages < 1) return server::failure({F + " could not be read as a PDF."}, {{"done", true}});
  // A page number outside the document goes to the nearest page: of 4 pages, 9 gives 4 and 0 gives
  // 1.
  const int L = std::clamp(page, 1, pages);
  auto p = doc->page(L);
  if (!p) return server::failure({F + " could not be drawn."}, {{"done", true}});
  const platform::PDFRect crop = p->box(platform::PDFPage::Box::Crop);
  const int rotation = p->rotation();
  // A quarter turn either way swaps width and height; a half turn does not.
  const bool turned = rotation % 180 != 0;
  const double W = std::abs(turned ? crop.h : crop.w), H = std::abs(turned ? crop.w : crop.h);
  const double M = std::max(W, H);
  // A page of 595 by 842 points gets a scale of about 3.56 and becomes 2120 by 3000 pixels; one of
  // 100 by 100 stops at 12 and becomes 1200 by 1200. An empty box still gives one pixel.
  const double scale = M <= 1 ? 12.0 : std::min(12.0, 3000.0 / M);
  const int w = std::max(1, static_cast<int>(std::round(W * scale)));
  const int h = std::max(1, static_cast<int>(std::round(H * scale)));
  // The bitmap and the renderer's whole decoded pictures, within the budget
  // every drawing shares: a picture of more pixels than all of it is
  // refused here, before anything is decoded.
  pictures::Pics::Jar::Hold room(int64_t(w) * h + p->largestImage());
  // The trial bitmap is dropped at once; it lets a lack of memory be told apart from a page that
  // cannot be drawn.
  if (!room.ok || !platform::Bitmap::make(w, h, true))
    return server::failure({F + ": no room to draw it."}, {{"done", true}});
  auto bm = platform::PdfRender::pagePictureOf(bytes, L, w, h);
  if (!bm) return server::failure({F + " could not be drawn."}, {{"done", true}});
  const bool png = seeThrough(*bm);
  auto encoded = png ? platform::Codecs::png(*bm) : platform::Codecs::jpeg(*bm, 0.9);
  if (!encoded) return server::failure({F + " could not be drawn."}, {{"done", true}});
  std::string name = platform::PathName::stem(F);
  // Page 2 of "plan.pdf" is named "plan - page 2", and its path gets "#page=2". Page 1 keeps the
  // bare path, which stands for page 1 when it is split again.
  if (pages >= 2) name += " - page " + std::to_string(L);
  name += png ? ".png" : ".jpg";
  app::Json out = {{"ok", true},      {"done", true},
                   {"kind", "image"}, {"mime", png ? "image/png" : "image/jpeg"},
                   {"name", name},    {"path", L >= 2 ? path + "#page=" + std::to_string(L) : path},
                   {"pages", pages},  {"page", L},
                   {"pdf", true}};
  // The crop numbers describe the page before it is turned, so they are given only when the
  // picture is not rotated.
  if (rotation == 0) out["box"] = {crop.x, crop.y, crop.w, crop.h};
  app::Blobs::carry(out, std::move(*encoded));
  return out;
}

}  // namespace links::PDFPic
