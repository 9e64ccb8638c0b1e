#pragma once
// The picture library of the editor page: the icon library installed apart
// from the program (read only), merged with the user's logos and choices,
// and the country flags in styles found under an ordered list of roots.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/json.h"

namespace links::Library {

// --- Icons ---

// The installed library: the first "ZAR-Icon-Library" among the desktop's
// data folders that holds icons/library.json; empty when none does.
std::string iconsDir();
// A JSON file's value; none when missing, unreadable or not JSON.
std::optional<app::Json> json(const std::string& path);
// The visible catalogue entries, in file order.
app::Json entries();
// The GET /lib/icons reply.
app::Json icons();

struct Picture {
  std::string bytes;
  std::string type;  // MIME type
};
// The picture of an icon or own logo by id; kind "svg" asks for the SVG.
std::optional<Picture> iconFile(const std::string& id, const std::string& kind);

// --- Flags ---

// The roots, in search order.
std::vector<std::string> flagRoots();
// The styles of one root: sub-folders holding a .png (any case), sorted.
std::vector<std::string> styles(const std::string& folder);
// (style id, folder) of every root, the first root's style winning; a
// listing younger than 5 s is reused unless fresh.
std::vector<std::pair<std::string, std::string>> styleDirs(bool fresh = false);
// The first root with any style.
std::optional<std::string> flagsRoot();
// The GET /lib/flags reply.
app::Json flags();
// The same reply as JSON text, kept while no root nor folder of a root
// changed: made again when one did, or when one changed within the last
// second (a change in the same tick of the clock leaves its time as it
// was). Either way the style listing counts as fresh.
std::string flagsBody();
// The file of one flag, its name compared in NFC.
std::optional<std::string> flagFile(const std::string& style, const std::string& name);
// PNG of the picture with its longer side at most px (never enlarged),
// kept in memory by size and path.
std::optional<std::string> thumb(const std::string& path, int px);

}  // namespace links::Library
