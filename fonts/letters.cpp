// Arabic letters rebuilt from a dotless body and the dots drawn with it.
#include <algorithm>

#include "fonts/glyph_ref.h"

namespace fonts {

// Groups letters by the body they share; the kind is the first part of a DOTS() key. U+06BA has a
// kind of its own, for which only one dot above is listed. The map is a function static, so the
// pointers kindOf returns stay valid.
const std::map<std::string, std::string>& GlyphRef::KIND() {
  static const std::map<std::string, std::string> kinds{
      {"\u066E", "beh"},  {"\u0649", "beh"}, {"\u0628", "beh"},  {"\u062A", "beh"}, {"\u062B", "beh"},
      {"\u0646", "beh"},  {"\u064A", "beh"}, {"\u06BA", "noon"}, {"\u062D", "hah"}, {"\u062C", "hah"},
      {"\u062E", "hah"},  {"\u06A1", "feh"}, {"\u066F", "feh"},  {"\u0641", "feh"}, {"\u0642", "feh"},
      {"\u0631", "reh"},  {"\u0632", "reh"}, {"\u062F", "dal"},  {"\u0630", "dal"}, {"\u0633", "seen"},
      {"\u0634", "seen"}, {"\u0635", "sad"}, {"\u0636", "sad"},  {"\u0637", "tah"}, {"\u0638", "tah"},
      {"\u0639", "ain"},  {"\u063A", "ain"}, {"\u0647", "heh"},  {"\u0629", "heh"},
  };
  return kinds;
}

// A key is the kind, the number of dots and "a" for above or "b" for below: "beh2b" is a beh body
// with two dots below, U+064A.
const std::map<std::string, std::string>& GlyphRef::DOTS() {
  static const std::map<std::string, std::string> letters{
      {"beh1b", "\u0628"},  {"beh2a", "\u062A"}, {"beh3a", "\u062B"},  {"beh1a", "\u0646"}, {"beh2b", "\u064A"},
      {"noon1a", "\u0646"}, {"hah1a", "\u062E"}, {"hah1b", "\u062C"},  {"feh1a", "\u0641"}, {"feh2a", "\u0642"},
      {"reh1a", "\u0632"},  {"dal1a", "\u0630"}, {"seen3a", "\u0634"}, {"sad1a", "\u0636"}, {"tah1a", "\u0638"},
      {"ain1a", "\u063A"},  {"heh2a", "\u0629"},
  };
  return letters;
}

namespace {

// Letters that already carry their dots: only the font's own word counts.
constexpr std::string_view DOTTED =
    "\u0628\u062A\u062B\u0646\u064A\u062C\u062E\u0641\u0642\u0632\u0630\u0634\u0636\u0638\u063A\u0629";

bool oneChar(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // A continuation byte or an invalid lead byte gives 0, which cannot equal the size of a
  // non-empty string.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  return n == s.size();
}

const std::string* kindOf(std::string_view body) {
  if (!oneChar(body)) return nullptr;
  auto it = GlyphRef::KIND().find(std::string(body));
  return it == GlyphRef::KIND().end() ? nullptr : &it->second;
}

const std::string* dotted(const std::string& kind, int dots, bool above) {
  // Counts above three are read as three, so four dots above a beh body still look up "beh3a".
  std::string key = kind + std::to_string(std::min(dots, 3)) + (above ? "a" : "b");
  auto it = GlyphRef::DOTS().find(key);
  return it == GlyphRef::DOTS().end() ? nullptr : &it->second;
}

}  // namespace

// Tries the dot table first, marks above before marks below, and then the compose map: with all
// marks as given, with sorted distinct marks, and with each mark alone. The first hit wins; if
// nothing matches, the body comes back unchanged.
std::string GlyphRef::letter(std::string_view body, const std::vector<Mark>& marks) const {
  if (marks.empty()) return std::string(body);
  if (const std::string* kind = kindOf(body))
    for (bool above : {true, false}) {
      // Dots are summed over the marks of one side: two marks of one dot each above U+066E make
      // "beh2a", which is U+062A.
      int sum = 0, count = 0;
      for (const Mark& m : marks)
        if (m.above == above) sum += m.n, ++count;
      if (count == 0 || sum <= 0) continue;
      if (const std::string* l = dotted(*kind, sum, above)) return *l;
    }
  auto tryKey = [&](const std::vector<uint64_t>& hs) -> const std::string* {
    auto it = compose.find(composeKey(body, hs));
    return it == compose.end() ? nullptr : &it->second;
  };
  std::vector<uint64_t> all;
  for (const Mark& m : marks) all.push_back(m.h);
  if (const std::string* l = tryKey(all)) return *l;
  std::vector<uint64_t> distinct = all;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (const std::string* l = tryKey(distinct)) return *l;
  for (const Mark& m : marks)
    if (const std::string* l = tryKey({m.h})) return *l;
  return std::string(body);
}

// Returns 0 if the mark completes a letter of the dot table, 1 if marksOn lists the mark for this
// body, and 2 otherwise.
int GlyphRef::fit(std::string_view body, const Mark& mark, const std::vector<Mark>& others) const {
  const std::string* kind = kindOf(body);
  // A dotted letter shares its kind with the bare body, so without this test U+0628 plus one dot
  // above would pass as "beh1a".
  if (kind && DOTTED.find(body) == std::string_view::npos) {
    int sum = mark.n;
    for (const Mark& m : others)
      if (m.above == mark.above) sum += m.n;
    if (dotted(*kind, sum, mark.above)) return 0;
  }
  auto it = marksOn.find(std::string(body));
  if (it != marksOn.end()) return it->second.count(mark.h) ? 1 : 2;
  return 2;
}

}  // namespace fonts
