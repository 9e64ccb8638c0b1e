/*
 * Walks the bytes of a GSUB table and files each substitution it understands into the lists of a
 * Lookup. The constructor goes from the LookupList to each lookup and its subtables, unwraps
 * extension subtables, and hands the rest to a Reader, which pairs covered glyphs with their
 * replacements. One Reader serves the whole table, so all lookups draw on the same budget and the
 * walk ends once it is spent.
 */
#include "fonts/gsub.h"

namespace fonts {

namespace {

struct Reader {
  std::string_view t;
  size_t budget = GSUB::MAX_ENTRIES;

  // A value whose two bytes do not both lie inside the table reads as 0.
  uint16_t u16(size_t at) const {
    // Compares by subtraction because at + 2 could wrap for an offset near the top of size_t.
    if (at >= t.size() || t.size() - at < 2) return 0;
    return uint16_t(static_cast<unsigned char>(t[at]) << 8 | static_cast<unsigned char>(t[at + 1]));
  }
  uint32_t u32(size_t at) const { return uint32_t(u16(at)) << 16 | u16(at + 2); }

  // Charges n units of work; false once the table's allowance is spent.
  bool spend(size_t n) {
    // A request that is too large empties the budget, so later charges fail as well and spent()
    // ends the constructor's loop.
    if (n > budget) {
      budget = 0;
      return false;
    }
    budget -= n;
    return true;
  }
  bool spent() const { return budget == 0; }

  // The first `want` glyphs of the coverage table at c.
  GSUB::Glyphs coverage(size_t c, size_t want) {
    GSUB::Glyphs out;
    uint16_t format = u16(c), count = u16(c + 2);
    if (format == 1) {
      for (size_t k = 0; k < count && out.size() < want && spend(1); ++k) out.push_back(u16(c + 4 + 2 * k));
    } else if (format == 2) {
      for (size_t r = 0; r < count && out.size() < want && spend(1); ++r) {
        uint32_t from = u16(c + 4 + 6 * r), to = u16(c + 6 + 6 * r);
        // g is wider than a glyph id so that a range ending at 65535 can finish; a 16-bit counter
        // would wrap to 0 and go on.
        for (uint32_t g = from; g <= to && out.size() < want && spend(1); ++g) out.push_back(uint16_t(g));
      }
    }
    return out;
  }

  // count glyph ids from at.
  bool glyphs(size_t at, size_t count, GSUB::Glyphs& out) {
    // The extra unit makes an empty list cost something too.
    if (!spend(count + 1)) return false;
    out.reserve(count);
    for (size_t k = 0; k < count; ++k) out.push_back(u16(at + 2 * k));
    return true;
  }

  void subtable(size_t s, uint16_t type, GSUB::Lookup& l) {
    uint16_t format = u16(s);
    size_t cov = s + u16(s + 2);
    if (type == 1 && format == 1) {
      uint16_t delta = u16(s + 4);
      // The sum wraps at 65536, which is how a delta points backwards: glyph 10 with delta 65533
      // becomes 7.
      for (uint16_t g : coverage(cov, SIZE_MAX))
        if (spend(1)) l.single.emplace_back(g, uint16_t(g + delta));
    } else if (type == 1 && format == 2) {
      uint16_t count = u16(s + 4);
      GSUB::Glyphs c = coverage(cov, count);
      for (size_t i = 0; i < c.size() && spend(1); ++i) l.single.emplace_back(c[i], u16(s + 6 + 2 * i));
    } else if ((type == 2 || type == 3) && format == 1) {
      uint16_t count = u16(s + 4);
      GSUB::Glyphs c = coverage(cov, count);
      for (size_t i = 0; i < c.size(); ++i) {
        size_t seq = s + u16(s + 6 + 2 * i);
        GSUB::Glyphs g;
        if (!glyphs(seq + 2, u16(seq), g)) return;
        (type == 2 ? l.multi : l.alt).emplace_back(c[i], std::move(g));
      }
    } else if (type == 4 && format == 1) {
      uint16_t count = u16(s + 4);
      GSUB::Glyphs c = coverage(cov, count);
      for (size_t i = 0; i < c.size(); ++i) {
        size_t p = s + u16(s + 6 + 2 * i);
        uint16_t ligatures = u16(p);
        for (size_t k = 0; k < ligatures; ++k) {
          size_t q = p + u16(p + 2 + 2 * k);
          uint16_t components = u16(q + 2);
          if (!spend(1)) return;
          // Must come before components - 1u, which would wrap to a huge count for 0. The count
          // includes the first glyph, taken from the coverage, so 3 components mean two more ids
          // to read.
          if (components == 0) continue;
          GSUB::Glyphs g{c[i]};
          if (!glyphs(q + 4, components - 1u, g)) return;
          l.liga.emplace_back(std::move(g), u16(q));
        }
      }
    }
  }
};

}  // namespace

GSUB::GSUB(std::string_view table) {
  if (table.size() <= 10) return;
  Reader r{table};
  size_t list = r.u16(8);
  if (list == 0) return;
  uint16_t count = r.u16(list);
  for (size_t i = 0; i < count && r.spend(1); ++i) {
    size_t at = list + r.u16(list + 2 + 2 * i);
    uint16_t type = r.u16(at), subtables = r.u16(at + 4);
    Lookup l;
    for (size_t j = 0; j < subtables && r.spend(1); ++j) {
      size_t s = at + r.u16(at + 6 + 2 * j);
      uint16_t t = type;
      // The extension's 32-bit offset counts from the extension subtable itself. t is a copy for
      // each subtable, so the next one is unwrapped afresh.
      if (t == 7) {
        t = r.u16(s + 2);
        s += r.u32(s + 4);
      }
      r.subtable(s, t, l);
    }
    // Empty lookups are stored as well, which keeps the index here equal to the index in the
    // LookupList.
    lookups.push_back(std::move(l));
    if (r.spent()) break;
  }
}

}  // namespace fonts
