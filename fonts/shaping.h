#pragma once
// Line layout for the page: shaping styled text into placed glyph outlines
// (POST /shape), text items into single outlines (POST /outline), and the
// right-to-left decision both use.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/error.h"

namespace fonts::Fonts {

// True for right-to-left: dir "rtl", or, unless dir is "ltr", when the
// text's first strong letter is Hebrew, Arabic or of their neighbours.
bool rtl(std::string_view utf8, std::string_view dir);
bool inRTL(char32_t c);
bool inLTR(char32_t c);

// POST /shape: the whole body to {"ok", "w", "asc", "desc", "glyphs"}; a
// text longer than one line is ever laid out (MAX_UNITS) is refused, never cut.
app::Result<nlohmann::json> shape(const nlohmann::json& body);
// One text item of POST /outline to its path data.
std::string outline(const nlohmann::json& item);

}  // namespace fonts::Fonts
