#pragma once
// Drawing the first page of a PDF held in memory onto a bitmap.
#include <string_view>

#include "platform/codecs.h"

namespace platform::PdfRender {

// Draws page 1 so that one unit of the page's user space is one pixel and
// the user-space rectangle 0...w by 0...h (origin at the bottom left) fills
// the w x h canvas. False when the bytes do not open as a PDF with a page.
bool drawFirstPage(std::string_view pdf, Canvas& canvas, int w, int h);

// Draws page 1 at `scale` pixels per unit, user-space point (x0, y0) at the
// canvas's bottom left.
bool drawFirstPageScaled(std::string_view pdf, Canvas& canvas, double scale, double x0, double y0);

}  // namespace platform::PdfRender
