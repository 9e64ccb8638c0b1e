#pragma once
// The glyph panel's routes: which characters a face covers, its variation
// axes, and the alternate glyphs it offers for one character.
#include <nlohmann/json.hpp>

namespace fonts::Fonts {

// POST /fontglyphs.
nlohmann::json glyphSet(const nlohmann::json& body);
// POST /fontaxes.
nlohmann::json axes(const nlohmann::json& body);
// POST /glyphalts.
nlohmann::json alternates(const nlohmann::json& body);

}  // namespace fonts::Fonts
