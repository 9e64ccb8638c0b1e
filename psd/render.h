#pragma once
// The render driver: a Photoshop file's bytes into one flattened picture no
// larger than a side, from its stored merged image or its layers, drawn in
// bands; and the layer-tree report of the layer options dialog.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "psd/planes.h"

namespace psd {

// Layer key to whether it is drawn.
using Shown = std::map<std::string, bool>;

// One rendering: w x h straight 8-bit sRGB RGBA, rows 4w bytes apart.
struct Pic {
  std::unique_ptr<uint8_t[]> img;
  int64_t w = 0, h = 0;
  std::string how;                // "merged" or "layers"
  std::vector<std::string> left;  // sorted, without repeats
  int64_t ms = 0;
  bool alpha = false;
  int64_t layers = 0;
  bool packed = false;  // img holds RGB rows 3w bytes apart (png() packed it)
};

// Most output pixels one working band holds.
inline constexpr int64_t BAND_PIXELS = 4000000;

// doc: an already parsed document of these bytes; keep: the preview cache
// (the whole picture is then one band); layers forces compositing; fast
// samples quicker. Throws Bad.
Pic picture(const uint8_t* data, int64_t n, int64_t side, const Shown& shown, const Doc* doc, Keep* keep,
            bool layers, bool fast);

// The picture as a PNG: RGB when no pixel is transparent, else RGBA. An RGB
// picture is packed in place. None when it cannot be written.
std::optional<std::string> png(Pic& pic);

struct Page {
  std::string png;
  nlohmann::json info;
};
// The file flattened to PNG with its note. Throws Bad.
Page page(std::string_view data, int64_t side = 6000, const Shown& shown = {});

// w, h, how, left, ms, custom, layers.
nlohmann::json note(const Pic& pic, const Shown& shown);
// The layer-tree report. Throws Bad for a document too deep to walk.
nlohmann::json info(const Doc& doc);
// A visibility value of the page ({"v": {key: bool or integer}}); empty for
// anything else.
Shown shown(const nlohmann::json& value);
// Whether the map shows a hidden layer or hides a shown one.
bool changes(const Doc& doc, const Shown& shown);

}  // namespace psd
