#pragma once
// Small routines on picture bytes and bitmaps that the whole program shares.
#include <optional>
#include <string>
#include <string_view>

#include "platform/pictures/codecs.h"

namespace pictures::Img {

// The first picture in the bytes, upright (its orientation applied).
std::optional<platform::Bitmap> cg(std::string_view bytes);
// Reduced so that the longer side is at most maxSide; never enlarged.
std::optional<platform::Bitmap> scaled(const platform::Bitmap& image, int maxSide);
// The program's one PNG encoder.
std::optional<std::string> png(const platform::Bitmap& image);
// Bytes the page can show: the file's own bytes for PNG and JPEG files of
// at most 6000 pixels a side, otherwise PNG of at most 6000 a side.
// ext is the file's extension in lower case.
std::optional<std::string> forPage(std::string_view bytes, const std::string& ext);

}  // namespace pictures::Img
