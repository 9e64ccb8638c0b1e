#pragma once
// Text recognition on bitmaps with Tesseract, opened on first use (a
// conversion never maps it). Started engines are shared through a pool:
// starting one is most of a short job; a few per language set stay warm, and
// are ended once left unused for a while.
#include <optional>
#include <string>
#include <vector>

#include "platform/pictures/codecs.h"

namespace platform::Ocr {

// One line of text; its box in pixels, from the top left.
struct Line {
  std::string text;
  int left = 0, top = 0, width = 0, height = 0;
};

// The recognition languages whose models are installed ("eng", "ara", ...);
// empty when the library or every model is missing.
std::vector<std::string> languages();

// The lines of text in the image, read with the languages given ("ara",
// "eng"; at least one, each installed) at the picture's resolution in dots
// per inch (0 when it records none); none with the reason in `why` when the
// engine cannot run.
std::optional<std::vector<Line>> read(const Bitmap& image, const std::vector<std::string>& langs, double dpi,
                                      std::string* why = nullptr);

}  // namespace platform::Ocr
