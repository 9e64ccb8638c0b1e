// The glyph substitutions of an OpenType 'GSUB' table as plain lists, every
// lookup of the LookupList in its order, whatever script or feature it
// serves. Single, multiple, alternate and ligature lookups are kept (also
// inside extension lookups); other types stand as empty lookups.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace fonts {

struct GSUB {
  using Glyphs = std::vector<uint16_t>;
  struct Lookup {
    std::vector<std::pair<uint16_t, uint16_t>> single;  // (from, to)
    std::vector<std::pair<uint16_t, Glyphs>> alt;       // (from, alternates)
    std::vector<std::pair<uint16_t, Glyphs>> multi;     // (from, sequence)
    std::vector<std::pair<Glyphs, uint16_t>> liga;      // (components, ligature)
    bool empty() const { return single.empty() && alt.empty() && multi.empty() && liga.empty(); }
  };
  std::vector<Lookup> lookups;

  // Never fails: reads outside the table count as 0. A hostile table can
  // point every subtable of every lookup at one large structure, so the
  // entries kept from one table stop at MAX_ENTRIES.
  explicit GSUB(std::string_view table);
  GSUB() = default;

  static constexpr size_t MAX_ENTRIES = size_t(1) << 22;
};

}  // namespace fonts
