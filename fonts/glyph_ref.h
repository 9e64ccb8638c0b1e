// Glyph catalogues and what both sides of glyph recognition share: the
// outline hash, and the tests on Arabic text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fonts/path.h"

namespace platform {
class FontFace;
}

namespace fonts {

class GlyphRef {
 public:
  // The catalogue of one installed or Office font: outline hash to text.
  std::string ps;
  std::string family;
  int weight = 400;
  bool italic = false;
  bool office = false;
  std::unordered_map<uint64_t, std::string> text;
  std::unordered_map<uint64_t, int> dots;
  std::map<std::string, std::string> compose;
  std::map<std::string, std::set<uint64_t>> marksOn;

  struct Hash {
    uint64_t h = 0;
    int n = 0;  // subpaths
    friend bool operator==(const Hash&, const Hash&) = default;
  };
  // The outline hash of a path in font units; nothing for an empty path.
  // Every element counts, so a contour must end in its close alone.
  static std::optional<Hash> hash(const Path& outline);
  // The same for a glyph of a face, its outline as the face gives it.
  static std::optional<Hash> hash(const platform::FontFace& face, int gid);

  // Arabic text tests.
  static bool arabic(std::string_view utf8);  // holds an Arabic scalar
  static bool pres(std::string_view utf8);    // holds an Arabic presentation form
  // Presentation forms to their base letters, no-break spaces to spaces.
  static std::string clean(std::string_view utf8);
  static int rank(std::string_view utf8);  // 0 preferred, 2 presentation forms
};

}  // namespace fonts
