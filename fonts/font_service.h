#pragma once
// The font service behind the editor page's font routes: the family list,
// font facts, face resolution and font files.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fonts/font_system.h"
#include "platform/fonts/shaper.h"

namespace fonts {

// A resolved face at a size, with its variation and 'jalt' switch.
struct Font {
  platform::InstalledFont inst;
  std::shared_ptr<const platform::ShapingFace> face;
  platform::Variation var;  // the settings asked for, merged
  double size = 12;
  bool jalt = false;
  double scale() const { return size / face->upem(); }
};

namespace Fonts {

// GET /fonts: family records, families by name without case, faces by
// weight, upright first, then style.
nlohmann::json list();
// The same list as JSON text, written once per list; nothing when the
// writer refused it.
std::shared_ptr<const std::string> listText();
// Drops the cached family list (after fonts were lent).
void clearList();
// From this call on (the program's start-up wiring), the list and the face
// resolution take in Office faces (fonts/office.h); before it, none.
void offerOffice();
// POST /fontinfo: one record per non-empty name.
nlohmann::json info(const nlohmann::json& names);

// The font manager's weight class (0 to 15) to a CSS weight, and an
// OpenType weight class to the manager's class.
int css(int managerWeight);
int managerWeight(int otWeight);

// Resolves a face request: exact PostScript name, then the family's
// nearest member, then Helvetica as fontconfig's aliases have it.
Font ctFont(const std::optional<std::string>& ps, const std::optional<std::string>& family, int weight, bool italic,
            double size);
// The same from a request body ("ps", "family", "weight", "italic"),
// varied by its "var".
Font face(const nlohmann::json& request, double size);
// The font with variation settings merged in (a dictionary from axis tag
// to number); the font itself for anything else or an empty dictionary.
Font varied(const Font& font, const nlohmann::json& settings);

// GET /font/<ps>: every table of the face written as one sfnt file, kept
// for the process; null for a name no installed face has, or a face
// without tables.
std::shared_ptr<const std::string> data(const std::string& ps);
// Writes tables (tag number, bytes) as an sfnt file, in ascending tag order.
std::string sfnt(std::vector<std::pair<uint32_t, std::string>> tables, bool cff);
bool isCFF(std::string_view bytes);
std::optional<uint32_t> tagNum(std::string_view tag);
std::string tagStr(int64_t tag);

}  // namespace Fonts
}  // namespace fonts
