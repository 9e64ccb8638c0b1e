#pragma once
// Blend modes: one value for each mode that a Photoshop layer or effect, a
// PDF graphics state or a CSS mix-blend-mode names, and each of those names
// in one table.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

enum class Blend {
  // cairo's separable and HSL operators, in its order: Picture draws these
  // (Picture::Mode).
  multiply,
  screen,
  overlay,
  darken,
  lighten,
  colorDodge,
  colorBurn,
  hardLight,
  softLight,
  difference,
  exclusion,
  hue,
  saturation,
  color,
  luminosity,
  // Named by every table.
  normal,
  // Photoshop's alone.
  dissolve,
  passThrough,
  linearBurn,
  linearDodge,
  vividLight,
  linearLight,
  pinLight,
  hardMix,
  subtract,
  divide,
  darkerColor,
  lighterColor
};
inline constexpr std::size_t BLEND_COUNT = std::size_t(Blend::lighterColor) + 1;

// A mode's names: its CSS mix-blend-mode keyword, its PDF name, the key of a
// Photoshop layer record and the enumeration of a Photoshop effect's
// descriptor. Empty: that side has no name for it.
struct BlendName {
  Blend mode;
  std::string_view css, pdf, psdKey, psdFx;
};

// One row a mode, in the order of Blend.
inline constexpr std::array<BlendName, BLEND_COUNT> BLEND_NAMES{{
    {Blend::multiply, "multiply", "Multiply", "mul ", "Mltp"},
    {Blend::screen, "screen", "Screen", "scrn", "Scrn"},
    {Blend::overlay, "overlay", "Overlay", "over", "Ovrl"},
    {Blend::darken, "darken", "Darken", "dark", "Drkn"},
    {Blend::lighten, "lighten", "Lighten", "lite", "Lghn"},
    {Blend::colorDodge, "color-dodge", "ColorDodge", "div ", "CDdg"},
    {Blend::colorBurn, "color-burn", "ColorBurn", "idiv", "CBrn"},
    {Blend::hardLight, "hard-light", "HardLight", "hLit", "HrdL"},
    {Blend::softLight, "soft-light", "SoftLight", "sLit", "SftL"},
    {Blend::difference, "difference", "Difference", "diff", "Dfrn"},
    {Blend::exclusion, "exclusion", "Exclusion", "smud", "Xclu"},
    {Blend::hue, "hue", "Hue", "hue ", "H   "},
    {Blend::saturation, "saturation", "Saturation", "sat ", "Strt"},
    {Blend::color, "color", "Color", "colr", "Clr "},
    {Blend::luminosity, "luminosity", "Luminosity", "lum ", "Lmns"},
    {Blend::normal, "normal", "Normal", "norm", "Nrml"},
    {Blend::dissolve, "", "", "diss", "Dslv"},
    {Blend::passThrough, "", "", "pass", ""},
    {Blend::linearBurn, "", "", "lbrn", "linearBurn"},
    {Blend::linearDodge, "", "", "lddg", "linearDodge"},
    {Blend::vividLight, "", "", "vLit", "vividLight"},
    {Blend::linearLight, "", "", "lLit", "linearLight"},
    {Blend::pinLight, "", "", "pLit", "pinLight"},
    {Blend::hardMix, "", "", "hMix", "hardMix"},
    {Blend::subtract, "", "", "fsub", "subtract"},
    {Blend::divide, "", "", "fdiv", "divide"},
    {Blend::darkerColor, "", "", "dkCl", "darkerColor"},
    {Blend::lighterColor, "", "", "lgCl", "lighterColor"},
}};

constexpr const BlendName& blendNames(Blend mode) { return BLEND_NAMES[std::size_t(mode)]; }

// The mode a name stands for in one column of the table (&BlendName::css,
// ::pdf, ::psdKey or ::psdFx); nothing for a name not in it.
constexpr std::optional<Blend> blendNamed(std::string_view BlendName::*column, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const BlendName& b : BLEND_NAMES)
    if (b.*column == name) return b.mode;
  return std::nullopt;
}

namespace blend_checks {

constexpr bool inOrder() {
  for (std::size_t i = 0; i < BLEND_COUNT; ++i)
    if (BLEND_NAMES[i].mode != Blend(i)) return false;
  return true;
}

// Every name of a column finds its own row.
constexpr bool unique(std::string_view BlendName::*column) {
  for (const BlendName& b : BLEND_NAMES)
    if (!(b.*column).empty() && blendNamed(column, b.*column) != b.mode) return false;
  return true;
}

// CSS and PDF name the cairo modes and normal, and nothing else (so a CSS
// name other than normal is a mode Picture draws); Photoshop names every
// mode, its effects all but pass-through.
constexpr bool covered() {
  for (const BlendName& b : BLEND_NAMES) {
    const bool webMode = b.mode <= Blend::normal;
    if (b.css.empty() == webMode || b.pdf.empty() == webMode || b.psdKey.empty()) return false;
    if (b.psdFx.empty() != (b.mode == Blend::passThrough)) return false;
  }
  return true;
}

// CSS -> mode -> PDF -> mode -> CSS gives the name it started from.
constexpr bool roundTrips() {
  for (const BlendName& b : BLEND_NAMES) {
    if (b.css.empty()) continue;
    auto m = blendNamed(&BlendName::css, b.css);
    if (!m) return false;
    auto back = blendNamed(&BlendName::pdf, blendNames(*m).pdf);
    if (!back || blendNames(*back).css != b.css) return false;
  }
  return true;
}

static_assert(inOrder());
static_assert(unique(&BlendName::css) && unique(&BlendName::pdf) && unique(&BlendName::psdKey) &&
              unique(&BlendName::psdFx));
static_assert(covered());
static_assert(roundTrips());

}  // namespace blend_checks

}  // namespace platform
