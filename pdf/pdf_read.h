#pragma once
// PDF bytes from the page as the first page's SVG and pictures, with a
// picture of the whole page when its content calls for one; and a linked
// PDF page read again with some of its layers hidden.
#include <map>
#include <string>

#include "app/json.h"

namespace pdf::Pics {

// The largest side of the page picture of pdfRead, in pixels.
inline constexpr long long MAX_PAGE_PICTURE = 8000;

// ok, pages, pics, and png (a picture entry) when made; ok false with msg
// "not a PDF that can be read" when no page converts.
app::Json pdfRead(const std::string& data, long long png, bool need);

// Page 1 of the PDF or Illustrator file at an absolute path, with the named
// layers hidden or shown: ok, svg, pics; or ok false with its msg.
app::Json pdfLayers(const app::Json& body);

}  // namespace pdf::Pics
