#pragma once
// Drawing the pages of a PDF held in memory onto bitmaps.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pictures/codecs.h"

namespace platform::PdfRender {

// Draws page 1 so that one unit of the page's user space is one pixel and
// the user-space rectangle 0...w by 0...h (origin at the bottom left) fills
// the w x h canvas. False when the bytes do not open as a PDF with a page.
bool drawFirstPage(std::string_view pdf, Canvas& canvas, int w, int h);
// The same drawing's rows from `top` down, onto a canvas as high as the
// rows wanted: one band of the w x h drawing.
bool drawFirstPageRows(std::string_view pdf, Canvas& canvas, int w, int h, int top);

// A PDF opened once for many pages, so that each drawing does not parse the
// file again. It keeps its bytes alive. One page at a time: the renderer's
// document is not for several threads at once, so a caller that draws in
// parallel opens one per thread.
class Document {
 public:
  // None when the bytes do not open (the empty password only).
  static std::unique_ptr<Document> open(std::shared_ptr<const std::string> pdf);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  // As renderPage below.
  std::optional<Bitmap> renderPage(int n, int px);
  // Documents open now in this process, for tests.
  static int alive();

 private:
  Document() = default;
  std::shared_ptr<const std::string> pdf_;
  void* doc_ = nullptr;
};

// Page n (from 1) upright: its crop box turned by the page's rotation,
// drawn on opaque white, the longer side px pixels (at least 1 x 1). None
// when the bytes do not open (the empty password only) or have no page n.
std::optional<Bitmap> renderPage(std::string_view pdf, int n, int px);

// Page n (from 1) upright on a transparent bitmap whose longer side is px
// pixels, each side cut to whole pixels; none when a side comes to 0 or the
// page cannot be drawn.
std::optional<Bitmap> clearPage(std::string_view pdf, int n, int px);

// Page 1 drawn as drawFirstPage does onto a transparent w x h bitmap; its
// alpha, one byte per pixel, rows from the top. False when it cannot be drawn.
bool alphaOfFirstPage(std::string_view pdf, int w, int h, std::vector<uint8_t>& alpha);

// Page 1 upright (its rotation applied), scaled to fill a transparent w x h
// bitmap. None when the bytes give no page or the bitmap cannot be made.
std::optional<Bitmap> pagePicture(std::string_view pdf, int w, int h);

// Page n (from 1) as pagePicture draws page 1.
std::optional<Bitmap> pagePictureOf(std::string_view pdf, int n, int w, int h);

// Draws page 1 at `scale` pixels per unit, user-space point (x0, y0) at the
// canvas's bottom left.
bool drawFirstPageScaled(std::string_view pdf, Canvas& canvas, double scale, double x0, double y0);

}  // namespace platform::PdfRender
