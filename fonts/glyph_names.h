// Glyph names to text: the Adobe Glyph List with its rules for names it
// does not hold, and the Arabic names of PDF fonts. Every reader of glyph
// names (a PDF font's Differences, an embedded program's own encoding, the
// installed face's names, the catalogue of a face that has only names) asks
// here, so a name gives the same text whatever reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fonts {

struct GlyphNames {
  // The text a glyph name stands for, nothing when no rule explains it:
  // an Arabic name (its base letter), one character (itself), then the
  // list's rules: the part before the first period, split at underscores,
  // each part a listed name, "uni" with groups of four hexadecimal digits,
  // or "u" with four to six. A Latin ligature gives its letters (fi, not
  // U+FB01).
  static std::optional<std::string> text(std::string_view name);
  // The list's own entry for a name, exactly as written.
  static std::optional<std::string_view> listed(std::string_view name);
  // Arabic names: "afii57" numbers, and names marked by "arabic" or a
  // positional-form suffix; their base letters.
  static std::optional<std::string> arabic(std::string_view name);
  // Lower-case Arabic names to text.
  static const std::unordered_map<std::string, std::string>& AR();
  // Positional-form suffixes, in the order they are tried.
  static const std::vector<std::string>& FORMS();
  // How many names the list holds.
  static size_t listSize();
};

}  // namespace fonts
