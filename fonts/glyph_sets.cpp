/*
 * Answers three questions about a face as JSON: which characters it covers, which variation axes
 * it has, and which other glyphs it can show for a given text. Each answer starts by resolving the
 * request body with face(). For alternates, probe shapes the text once plain and then once per
 * joiner or feature setting, and a glyph id not met before becomes a record. Contextual forms are
 * collected first, then features, and last the characters that map to the glyphs found. Nothing is
 * kept between calls.
 */
#include "fonts/glyph_sets.h"

#include <algorithm>
#include <map>
#include <set>

#include "fonts/font_service.h"
#include "fonts/shaping.h"
#include "geometry/svg_path.h"
#include "platform/unicode_text.h"
#include "server/routes.h"

namespace fonts::Fonts {

namespace {

using Json = nlohmann::json;

// Above this count glyphSet sends an empty name list, while the runs and the character count stay
// complete.
constexpr size_t MAX_NAMES = 12000;
// Counts contextual forms as well, since they go into the same list before the feature candidates
// are tried.
constexpr size_t MAX_ALTS = 60;
constexpr size_t MAX_TRIALS = 400;

uint32_t tag(const char* t) {
  // The first character takes the highest byte, so "salt" gives 0x73616C74. The casts to uint8_t
  // keep a negative char from spreading its sign into the other bytes.
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// Feature types of the font feature registry (the page's skip list keeps
// its meaning through these numbers), reached from OpenType tags.
struct Selector {
  const char* tag;
  int type;
  int selector;
  // An empty name makes alternates use the type's name from TYPE_NAMES as the label.
  const char* name;
};
// Rows of one type are tried in the order they stand here; the order between types comes from the
// type numbers.
const Selector SELECTORS[] = {
    {"pnum", 6, 1, "Proportional Numbers"},
    {"tnum", 6, 0, "Monospaced Numbers"},
    {"sups", 10, 1, "Superiors"},
    {"subs", 10, 2, "Inferiors"},
    {"ordn", 10, 3, "Ordinals"},
    {"sinf", 10, 4, "Scientific Inferiors"},
    {"afrc", 11, 1, "Vertical Fractions"},
    {"frac", 11, 2, "Diagonal Fractions"},
    {"zero", 14, 4, "Slashed Zero"},
    {"ornm", 16, 1, "Dingbats"},
    {"salt", 17, 1, ""},
    {"titl", 19, 4, "Titling Capitals"},
    {"onum", 21, 0, "Lower Case Numbers"},
    {"lnum", 21, 1, "Upper Case Numbers"},
    {"calt", 36, 0, "Contextual Alternates"},
    {"swsh", 36, 2, "Swash Alternates"},
    {"cswh", 36, 4, "Contextual Swash Alternates"},
    {"smcp", 37, 1, "Small Capitals"},
    {"pcap", 37, 2, "Petite Capitals"},
    {"c2sc", 38, 1, "Small Capitals"},
    {"c2pc", 38, 2, "Petite Capitals"},
};
const std::map<int, const char*> TYPE_NAMES = {
    {6, "Number Spacing"},         {10, "Vertical Position"}, {11, "Fractions"},
    {14, "Typographic Extras"},    {16, "Ornament Sets"},     {17, "Character Alternatives"},
    {19, "Style Options"},         {21, "Number Case"},       {35, "Alternative Stylistic Sets"},
    {36, "Contextual Alternates"}, {37, "Lower Case"},        {38, "Upper Case"},
};
// Of the types in SELECTORS only 11 is in this set, so "afrc" and "frac" are neither tried nor
// listed among the features.
const std::set<int> SKIPPED = {0, 1, 2, 3, 4, 5, 7, 9, 11, 13, 22, 25, 26, 27, 28, 31, 33, 39, 103};

std::string utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A surrogate pair becomes one scalar, and ++i below steps over its low half: D83D DE00 gives
    // U+1F600, written as four bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The glyph the laid-out text shows at a UTF-16 offset in this very face;
// nothing where the face has no glyph of its own.
std::optional<int> probe(const Font& f, const std::u16string& text, size_t offset, const platform::Features& feats) {
  bool rtl = Fonts::rtl(utf8(text), "auto");
  // The first glyph whose cluster equals the offset decides. Glyph 0 is the missing glyph, so it
  // counts as no answer, and so does an offset that no cluster starts at.
  for (auto& g : f.face->shape(text, 0, text.size(), rtl, feats))
    if (g.cluster == offset) return g.gid == 0 ? std::nullopt : std::optional<int>(g.gid);
  return std::nullopt;
}

Json glyphRecord(const Font& f, int gid) {
  // Outline and advance are both scaled to 1000 units per em, so faces with different em sizes
  // compare directly: an advance of 1024 at 2048 units per em becomes 500.
  double s = 1000.0 / f.face->upem();
  auto o = f.face->outline(gid);
  std::string d = o && !o->empty() ? geometry::Fonts::svgD(o->transformed(geometry::Affine{s, 0, 0, s, 0, 0})) : "";
  return {{"g", gid}, {"d", d}, {"a", f.face->advance(gid) * s}, {"n", f.face->glyphName(gid)}};
}

}  // namespace

Json glyphSet(const Json& body) {
  Font f = face(body, 12);
  std::vector<std::array<int64_t, 2>> runs;
  size_t count = 0;
  for (char32_t c : f.face->unicodes()) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) continue;
    ++count;
    // A code that follows the last one directly extends its run; any other opens a new one. Codes
    // 65, 66, 67, 97 give [65,67] and [97,97].
    if (!runs.empty() && runs.back()[1] + 1 == int64_t(c)) runs.back()[1] = c;
    else runs.push_back({int64_t(c), int64_t(c)});
  }
  Json names = Json::array();
  // The names follow the runs code by code, so a name's position alone tells its character.
  if (count <= MAX_NAMES)
    for (auto& r : runs)
      for (int64_t c = r[0]; c <= r[1]; ++c) names.push_back(platform::Unicode::charName(char32_t(c)));
  return {{"ok", true},     {"ps", f.inst.ps}, {"family", f.inst.family},   {"glyphs", f.face->glyphCount()},
          {"chars", count}, {"runs", runs},    {"names", std::move(names)}, {"vary", !f.face->axes().empty()}};
}

Json axes(const Json& body) {
  Font f = face(body, 12);
  auto coords = f.face->coords();
  Json list = Json::array();
  Json at = Json::object();
  auto axes = f.face->axes();
  for (size_t i = 0; i < axes.size(); ++i) {
    const auto& a = axes[i];
    std::string t = tagStr(a.tag);
    list.push_back({{"tag", t},
                    {"name", a.name.empty() ? t : a.name},
                    {"min", a.min},
                    {"max", a.max},
                    {"def", a.def},
                    {"hidden", a.hidden}});
    // The coordinates may be fewer than the axes; an axis without one stands at its default.
    at[t] = i < coords.size() ? coords[i] : a.def;
  }
  return {{"ok", true}, {"ps", f.inst.ps}, {"axes", std::move(list)}, {"at", std::move(at)}};
}

Json alternates(const Json& body) {
  std::string ch =
      body.is_object() && body.contains("ch") && body["ch"].is_string() ? body["ch"].get<std::string>() : "";
  if (ch.empty()) return server::failure({"No character."});
  Font f = face(body, 1000);
  std::u16string text = platform::Unicode::utf16(ch);
  // The glyph shown with no feature asked for is what every later trial is compared with. Without
  // it there is nothing to offer alternates to, so the answer ends here.
  auto base = probe(f, text, 0, {});
  if (!base) return {{"ok", true}, {"ch", ch}, {"has", false}, {"ps", f.inst.ps}, {"alts", Json::array()}};
  // Starting with the base glyph keeps it out of the alternates, and each glyph id found later is
  // added so that it appears once.
  std::set<int> seen{*base};
  Json alts = Json::array();

  // Contextual forms of Arabic letters, with a joiner on the joining sides.
  char32_t first = text[0];
  if (first >= 0xD800 && first < 0xDC00 && text.size() > 1)
    first = 0x10000 + ((first - 0xD800) << 10) + (text[1] - 0xDC00);
  if ((first >= 0x620 && first <= 0x6FF) || (first >= 0x750 && first <= 0x77F) || (first >= 0x8A0 && first <= 0x8FF)) {
    struct Form {
      const char* name;
      bool before, after;
    };
    for (Form form : {Form{"Initial", false, true}, Form{"Medial", true, true}, Form{"Final", true, false}}) {
      // The zero width joiner is tried first, then the tatweel, which serves when the first gives
      // no glyph or only the base glyph.
      for (char16_t joiner : {char16_t(0x200D), char16_t(0x640)}) {
        std::u16string t =
            (form.before ? std::u16string(1, joiner) : u"") + text + (form.after ? std::u16string(1, joiner) : u"");
        // Either joiner is one UTF-16 unit, so a leading one moves the letter to offset 1.
        auto g = probe(f, t, form.before ? 1 : 0, {});
        if (!g || *g == *base) continue;
        if (!seen.count(*g)) {
          seen.insert(*g);
          Json r = glyphRecord(f, *g);
          r["f"] = form.name;
          // The text keeps its joiners, since the form only shows beside them. Having "s" also
          // keeps this record out of the character search at the end.
          r["s"] = utf8(t);
          alts.push_back(std::move(r));
        }
        // Reached for a glyph already seen as well: this joiner did produce a form, so the other
        // one is not tried.
        break;
      }
    }
  }

  // Feature candidates from the face's GSUB features, in the registry's
  // type order, then the 'aalt' values.
  std::vector<uint32_t> gsub = f.face->gsubFeatures();
  std::set<uint32_t> present(gsub.begin(), gsub.end());
  struct Candidate {
    uint32_t tag;
    uint32_t value;
    std::string label;
    bool aalt;
  };
  std::vector<Candidate> candidates;
  std::map<int, std::vector<Candidate>> byType;
  for (const auto& s : SELECTORS)
    if (present.count(tag(s.tag))) byType[s.type].push_back({tag(s.tag), 1, s.name, false});
  for (int n = 1; n <= 20; ++n) {
    char t[5];
    std::snprintf(t, sizeof t, "ss%02d", n);
    if (!present.count(tag(t))) continue;
    std::string name = f.face->featureName(tag(t));
    if (name.empty()) name = "Stylistic Set " + std::to_string(n);
    byType[35].push_back({tag(t), 1, name, false});
  }
  Json features = Json::array();
  // The map runs by ascending type number, which puts the stylistic sets, type 35, after number
  // case, 21, and before contextual alternates, 36.
  for (auto& [type, list] : byType) {
    if (SKIPPED.count(type)) continue;
    std::string typeName = TYPE_NAMES.count(type) ? TYPE_NAMES.at(type) : "";
    // Listed because the face has the feature, even if no trial below finds a new glyph for this
    // text.
    features.push_back(typeName);
    for (auto& c : list) {
      if (c.label.empty()) c.label = typeName;
      candidates.push_back(c);
    }
  }
  if (present.count(tag("aalt")))
    for (uint32_t k = 1; k <= 24; ++k) candidates.push_back({tag("aalt"), k, "Alternate " + std::to_string(k), true});

  bool aaltStopped = false;
  for (size_t i = 0; i < candidates.size() && i < MAX_TRIALS; ++i) {
    const auto& c = candidates[i];
    if (alts.size() >= MAX_ALTS) continue;
    if (c.aalt && aaltStopped) continue;
    // Each candidate is tried alone, so glyphs that need two features together are not found.
    auto g = probe(f, text, 0, {{c.tag, c.value}});
    if (!g) continue;
    // For "aalt" the value picks one of several alternates, and the base glyph coming back marks
    // the end: if value 4 gives it, 5 to 24 are not shaped. Value 1 is exempt, so later values
    // still get their turn.
    if (*g == *base && c.aalt && c.value != 1) {
      aaltStopped = true;
      continue;
    }
    // The first candidate to reach a glyph gives it its label. As "aalt" comes last, a glyph found
    // through "smcp" stays "Small Capitals".
    if (seen.count(*g)) continue;
    seen.insert(*g);
    Json r = glyphRecord(f, *g);
    r["f"] = c.label;
    alts.push_back(std::move(r));
  }

  // The text of a feature alternate: the lowest character the face maps
  // straight to it.
  std::set<int> open;
  for (auto& a : alts)
    if (!a.contains("s")) open.insert(a["g"].get<int>());
  if (!open.empty()) {
    std::map<int, char32_t> textOf;
    for (char32_t c : f.face->unicodes()) {
      if (open.empty()) break;
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      int g = f.face->glyph(c);
      // erase succeeds only once per glyph, so the first character met keeps it and later ones
      // mapped to the same glyph change nothing. The loop ends early once no glyph is left open.
      if (g && open.erase(g)) textOf[g] = c;
    }
    for (auto& a : alts)
      if (!a.contains("s")) {
        auto it = textOf.find(a["g"].get<int>());
        // A glyph that no character maps to directly, as with many small capitals, keeps its
        // record without "s".
        if (it != textOf.end())
          a["s"] = utf8(it->second >= 0x10000 ? std::u16string{char16_t(0xD800 + ((it->second - 0x10000) >> 10)),
                                                               char16_t(0xDC00 + ((it->second - 0x10000) & 0x3FF))}
                                              : std::u16string(1, char16_t(it->second)));
      }
  }

  // The ascender and descender use the same 1000 units per em as the outlines, so they can be
  // drawn together.
  return {{"ok", true},
          {"ch", ch},
          {"has", true},
          {"ps", f.inst.ps},
          {"base", glyphRecord(f, *base)},
          {"asc", f.face->ascender() * 1000.0 / f.face->upem()},
          {"desc", f.face->descender() * 1000.0 / f.face->upem()},
          {"alts", std::move(alts)},
          {"features", std::move(features)}};
}

}  // namespace fonts::Fonts
