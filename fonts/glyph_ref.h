// Glyph catalogues and what both sides of glyph recognition share: the
// outline hash, and the tests on Arabic text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/path.h"

namespace platform {
class FontFace;
}

namespace fonts {

// Outline hash to text, flat: sorted rows into one string pool, so a
// catalogue costs little more than its texts.
class TextTable {
 public:
  TextTable() = default;
  explicit TextTable(const std::unordered_map<uint64_t, std::string>& m);
  std::optional<std::string_view> get(uint64_t h) const;
  bool contains(uint64_t h) const { return get(h).has_value(); }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  size_t bytes() const { return rows_.capacity() * sizeof(Row) + pool_.capacity(); }
  template <class F>
  void each(F f) const {
    for (const Row& r : rows_) f(r.h, std::string_view(pool_).substr(r.at, r.len));
  }

 private:
  struct Row {
    uint64_t h;
    uint32_t at, len;
  };
  std::vector<Row> rows_;
  std::string pool_;
};

class GlyphRef {
 public:
  // The catalogue of one installed or Office font: outline hash to text.
  std::string ps;
  std::string family;
  int weight = 400;
  bool italic = false;
  bool office = false;
  TextTable text;
  std::unordered_map<uint64_t, int> dots;             // dot marks of the font's Arabic decompositions
  std::map<std::string, std::string> compose;         // composition key to letter
  std::map<std::string, std::set<uint64_t>> marksOn;  // letter body to mark hashes
  // Outlines that stand for letters of several scripts (DejaVu Sans draws
  // the Arabic alef as the Latin l): the letters of the scripts `text` did
  // not keep, one per script, by "\0". The line a glyph stands in chooses.
  TextTable also;
  bool empty() const { return text.empty(); }
  // The other scripts' letters of an outline, in glyph order; none for most.
  std::vector<std::string_view> others(uint64_t h) const;
  size_t bytes() const;  // the memory the catalogue holds

  struct Hash {
    uint64_t h = 0;
    int n = 0;  // subpaths
    friend bool operator==(const Hash&, const Hash&) = default;
  };
  // The outline hash of a path in font units; nothing for an empty path.
  // Every element counts, so a contour must end in its close alone.
  static std::optional<Hash> hash(const geometry::Path& outline);
  // The same for a glyph of a face, its outline as the face gives it.
  static std::optional<Hash> hash(const platform::FontFace& face, int gid);

  // Who a catalogued face is.
  struct Identity {
    std::string ps, family;
    int weight = 400;  // CSS weight
    bool italic = false;
  };
  // A face to analyse; no face when it cannot be made.
  struct Font {
    std::unique_ptr<platform::FontFace> face;
    Identity id;
  };
  // The identity a face tells of itself (OS/2 weight class, style flag).
  static Identity identity(const platform::FontFace& face);
  // Builds a catalogue; an empty one at worst. Touches no cache.
  static std::unique_ptr<GlyphRef> analyse(const platform::FontFace& face, const Identity& id);
  // The catalogue kept under key ("office:" keys are Office faces), made on
  // first use; nothing when it is empty. Catalogues live for the process.
  static const GlyphRef* of(const std::string& key, const std::function<Font()>& make);
  // The catalogue whose outlines best explain a PDF font's hashes, or
  // nothing. At most eight candidates; stops at the first with 90 percent.
  static const GlyphRef* find(const std::string& ps, const std::string& family, int weight, bool italic,
                              const std::unordered_set<uint64_t>& hashes);
  // The same with the hashes made only when some candidate exists.
  static const GlyphRef* findLazily(const std::string& ps, const std::string& family, int weight, bool italic,
                                    const std::function<std::unordered_set<uint64_t>()>& hashes);
  // How many fonts of() has made so far in this process.
  static size_t made();

  // Body text, "|", then the mark hashes ascending in base 36, by ",".
  static std::string composeKey(std::string_view body, std::vector<uint64_t> marks);

  // A dot mark drawn with a letter body: its hash, its dots, its side.
  struct Mark {
    uint64_t h = 0;
    int n = 0;
    bool above = false;
  };
  // The letter a body with its marks shows, or the body unchanged.
  std::string letter(std::string_view body, const std::vector<Mark>& marks) const;
  // How well a mark fits a body, with the others drawn with it: 0 makes a
  // known letter, 1 the font puts this mark on this body, 2 no evidence.
  int fit(std::string_view body, const Mark& mark, const std::vector<Mark>& others) const;
  // Skeleton kind of a letter; the letter of a kind plus dots ("beh2a").
  static const std::map<std::string, std::string>& KIND();
  static const std::map<std::string, std::string>& DOTS();

  // Arabic text tests.
  static bool arabic(std::string_view utf8);  // holds an Arabic scalar
  static bool pres(std::string_view utf8);    // holds an Arabic presentation form
  // Presentation forms to their base letters, no-break spaces to spaces.
  static std::string clean(std::string_view utf8);
  static int rank(std::string_view utf8);  // 0 preferred, 2 presentation forms
  // The script of the first character that has one of its own (ICU's
  // code); -1 for text of digits, punctuation, spaces and marks alone.
  static int script(std::string_view utf8);
};

}  // namespace fonts
