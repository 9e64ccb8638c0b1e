/*
 * Turns text into positioned glyphs and outlines. The shape call sets one line and answers JSON
 * with a position, advance and SVG path for each glyph, while outline merges the glyphs of one or
 * more lines into one path. Both build a Style for each UTF-16 unit and a vector of fonts, then
 * call layOut, which picks fallback fonts, splits the text into items and moves a pen along them.
 * Styles and glyphs name fonts by index, so that vector may grow during layout but must not be
 * reordered.
 */
#include "fonts/shaping.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/json.h"
#include "fonts/font_service.h"
#include "geometry/svg_path.h"
#include "platform/unicode_text.h"

namespace fonts::Fonts {

namespace {

using Json = nlohmann::json;

// ---- text helpers ----

// UTF-8 to scalars; invalid bytes read as U+FFFD.
template <class F>
void eachScalar(std::string_view s, F&& fn) {
  // The lead byte gives the length n, with 0 for a byte that cannot start a character. The bytes
  // C3 A9 give 3, then 3 << 6 | 0x29 = 0xE9.
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    bool ok = n > 0 && i + n <= s.size();
    for (int k = 1; ok && k < n; ++k) {
      unsigned char x = static_cast<unsigned char>(s[i + k]);
      if ((x & 0xC0) != 0x80) ok = false;
      c = c << 6 | (x & 0x3F);
    }
    // Only one byte is skipped after an error, so a valid character right behind a broken one is
    // still read.
    if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      fn(char32_t(0xFFFD));
      ++i;
      continue;
    }
    fn(c);
    i += size_t(n);
  }
}

// The scalar at a UTF-16 offset and its length in units.
char32_t scalarAt(const std::u16string& s, size_t i, size_t* len = nullptr) {
  // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 with length 2. A surrogate
  // without its partner comes back as it is, with length 1. The caller must keep i below the size.
  char16_t u = s[i];
  if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
    if (len) *len = 2;
    return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  if (len) *len = 1;
  return u;
}

// One unit in these ranges is enough to make shape treat the whole line as joining and leave its
// tracking to arabicTracking.
bool joiningScript(const std::u16string& s) {
  for (char16_t u : s)
    if ((u >= 0x600 && u <= 0x6FF) || (u >= 0x750 && u <= 0x77F) || (u >= 0x8A0 && u <= 0x8FF) ||
        (u >= 0xFB50 && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF))
      return true;
  return false;
}

// Units that arabicTracking looks past when it searches for neighbouring letters; the zero-width
// joiner and non-joiner count among them.
bool mark(char16_t u) {
  return (u >= 0x64B && u <= 0x65F) || u == 0x670 || (u >= 0x6D6 && u <= 0x6ED) || u == 0x200C || u == 0x200D;
}

// Letters that connect to the one after them. Beh (0x628) is here, while alef (0x627) and dal
// (0x62F) are left out because they join only backwards.
bool joinsNext(char16_t u) {
  return u == 0x626 || u == 0x628 || (u >= 0x62A && u <= 0x62E) || (u >= 0x633 && u <= 0x63A) ||
         (u >= 0x640 && u <= 0x647) || u == 0x649 || u == 0x64A || u == 0x66E || u == 0x66F ||
         (u >= 0x678 && u <= 0x687) || (u >= 0x69A && u <= 0x6BF) || u == 0x6C1 || u == 0x6C2 || u == 0x6CC ||
         u == 0x6CE || u == 0x6D0 || u == 0x6D1;
}

// Wider than joinsNext, since alef, dal and their like do accept a join from the letter before.
bool joinedFromPrevious(char16_t u) { return (u >= 0x620 && u <= 0x64A) || (u >= 0x66E && u <= 0x6D3); }

// Longer than any line the page sets: a hostile body is answered in bounded
// time and memory (/shape refuses such a line; an outline item's lines share
// the budget and are cut at it).
constexpr size_t MAX_UNITS = 32768;

// With a budget of 3, two letters and a surrogate pair are cut to the two letters, because the
// third unit would be half a pair. A budget of 0 gives an empty string.
std::u16string capped(std::u16string s, size_t budget = MAX_UNITS) {
  if (s.size() <= budget) return s;
  size_t n = budget;
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] < 0xDC00) --n;  // keep pairs whole
  s.resize(n);
  return s;
}

// ---- request values ----

int cssWeight(double d) { return int(std::clamp(d, -1e6, 1e6)); }
// Sizes stay within what outlines and sums can carry.
double fontSize(double d) { return std::clamp(d, 0.0, 1e5); }

// Packs four characters with the first in the highest byte, so "kern" gives 0x6B65726E. The array
// type admits only literals of four characters plus the terminator.
uint32_t tag(const char (&t)[5]) {
  return uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | uint32_t(t[3]);
}

// ---- line layout ----

struct Style {
  // Index into the line's vector of fonts.
  int font = 0;
  double track = 0;  // added to the advance of every cluster
  bool noKern = false;
};

// One glyph ready to draw: i is the UTF-16 offset of its cluster in the laid-out text, a its
// advance with tracking included, r whether its run goes right to left, and font an index into the
// line's fonts.
struct Placed {
  int gid = 0;
  size_t i = 0;
  double x = 0, y = 0, a = 0;  // points, y down
  bool r = false;
  int font = 0;
};

struct Line {
  std::vector<Placed> glyphs;
  double width = 0;
};

// The index of a run's font among the line's fonts, added when new.
int fontIndex(std::vector<Font>& fonts, std::map<std::string, int>& known, const Font& f) {
  // Everything that changes the glyphs or their scale belongs in this key: file, face index, size,
  // alternates and axis values. A font property left out would make two different fonts share one
  // entry.
  std::string key =
      f.inst.file + '\n' + std::to_string(f.inst.index) + '\n' + std::to_string(f.size) + (f.jalt ? "j" : "");
  for (auto& [t, v] : f.var) key += '\n' + std::to_string(t) + '=' + std::to_string(v);
  auto it = known.find(key);
  if (it != known.end()) return it->second;
  fonts.push_back(f);
  known.emplace(key, int(fonts.size() - 1));
  return int(fonts.size() - 1);
}

// Fonts of fallback, added to the run fonts as they are needed: the first
// face of fontconfig's list for the base font that draws every character
// of `chars`; the base itself when none does.
int fallbackIndex(std::vector<Font>& fonts, int base, const std::u32string& chars) {
  // One memo per thread needs no lock. Size is not part of the key, because the search is given
  // only the installed font and the characters. Failed searches are kept too, as empty optionals.
  static thread_local std::map<std::pair<std::string, std::u32string>, std::optional<platform::InstalledFont>> memo;
  // This refers into the vector, so it must not be read after the push_back below, which may move
  // the entries.
  const Font& b = fonts[size_t(base)];
  auto key = std::make_pair(b.inst.file + '\n' + std::to_string(b.inst.index), chars);
  // Long clusters (only hostile text has them) are looked up unkept.
  std::optional<platform::InstalledFont> found;
  if (chars.size() <= 16) {
    auto it = memo.find(key);
    if (it == memo.end()) {
      // Dropping everything past 4096 entries bounds the memory without tracking what was used
      // last.
      if (memo.size() > 4096) memo.clear();
      it = memo.emplace(key, platform::fallbackFont(b.inst, chars)).first;
    }
    found = it->second;
  } else {
    found = platform::fallbackFont(b.inst, chars);
  }
  if (!found) return base;
  const auto& f = *found;
  auto draws = [&](const platform::ShapingFace& face) {
    return std::all_of(chars.begin(), chars.end(), [&](char32_t c) { return face.glyph(c) != 0; });
  };
  // Reuses a face that is already listed at this size and without variations, so repeated fallback
  // does not keep adding fonts. The characters are checked again, because the search result alone
  // does not prove that the face draws them.
  for (size_t k = 0; k < fonts.size(); ++k)
    if (fonts[k].inst.file == f.file && fonts[k].inst.index == f.index && fonts[k].size == b.size &&
        fonts[k].var.empty())
      return draws(*fonts[k].face) ? int(k) : base;
  auto face = platform::ShapingFace::open(f.file, f.index);
  if (!face || !draws(*face)) return base;
  Font fb;
  fb.inst = f;
  fb.face = face;
  fb.size = b.size;
  fonts.push_back(fb);
  return int(fonts.size() - 1);
}

// Characters that are no reason for fallback: a face that lacks a glyph for one of them still
// counts as drawing the cluster.
bool formatChar(char32_t c) {
  return c == 0x200C || c == 0x200D || (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0x034F;
}

// Needs one style for each unit of text. First it settles a font and a script for every unit, then
// it shapes the bidi runs item by item, adding fallback fonts to the vector on the way. Glyph
// offsets refer to the whole text, not to the item.
Line layOut(const std::u16string& text, const std::vector<Style>& styles, std::vector<Font>& fonts, bool rtl) {
  Line line;
  if (text.empty()) return line;
  // The font of each unit after fallback, and its script. Fallback works
  // on grapheme clusters, so a letter and its marks share one face: the
  // first that draws the whole cluster, else the one that draws its base.
  std::vector<int> fontOf(text.size(), 0);
  // Here -1 means no script of its own. Such characters take the script before them, so the comma
  // and space in "a, b" do not split the line into extra items.
  std::vector<int> scriptOf(text.size(), -1);
  for (size_t i = 0; i < text.size(); ++i) fontOf[i] = styles[i].font;
  int lastScript = -1;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    char32_t c = scalarAt(text, i, &n);
    int sc = platform::Unicode::script(c);
    if (sc == -1) sc = lastScript;
    // Both halves of a surrogate pair get the same script, or an item boundary could fall between
    // them.
    for (size_t k = 0; k < n && i + k < text.size(); ++k) scriptOf[i + k] = sc;
    lastScript = sc;
    i += n;
  }
  auto bounds = platform::Unicode::graphemes(text);
  int lastFont = -1;
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    size_t a = bounds[k], b = std::min(bounds[k + 1], text.size());
    if (a >= b) continue;
    // The style of the first unit decides for the whole cluster, even if a style run ends inside
    // it.
    int f = styles[a].font;
    // What the cluster needs drawn: not spaces, controls or format marks
    // (joiners and variation selectors), which go with their neighbours.
    std::u32string need;
    bool formatOnly = true;
    for (size_t i = a; i < b;) {
      size_t n = 1;
      char32_t c = scalarAt(text, i, &n);
      i += n;
      if (formatChar(c)) continue;
      formatOnly = false;
      if (c != ' ' && c >= 0x20) need += c;
    }
    // This is the face object, not the entry in the vector, so it can still be used after
    // fallbackIndex has added fonts.
    const platform::ShapingFace& face = *fonts[size_t(f)].face;
    bool drawn = std::all_of(need.begin(), need.end(), [&](char32_t c) { return face.glyph(c) != 0; });
    if (!drawn) {
      // The list cannot be empty here, since an empty one counts as drawn. The base is taken
      // before sorting, which may move another character to the front; sorting and removing
      // duplicates let clusters with the same characters share a memo entry.
      char32_t base = need[0];
      std::sort(need.begin(), need.end());
      need.erase(std::unique(need.begin(), need.end()), need.end());
      int g = fallbackIndex(fonts, f, need);
      // No face draws the whole cluster. If the styled font lacks even the base letter, a face for
      // that letter alone is better than none.
      if (g == f && !face.glyph(base)) g = fallbackIndex(fonts, f, std::u32string(1, base));
      for (size_t i = a; i < b; ++i) fontOf[i] = g;
      f = g;
    } else if (formatOnly && lastFont >= 0 && a > 0) {
      // A joiner or mark of direction on its own stays with the text before it.
      bool lacks = false;
      for (size_t i = a; i < b;) {
        size_t n = 1;
        char32_t c = scalarAt(text, i, &n);
        i += n;
        if (!face.glyph(c)) lacks = true;
      }
      if (lacks) {
        for (size_t i = a; i < b; ++i) fontOf[i] = lastFont;
        f = lastFont;
      }
    }
    lastFont = f;
  }
  // Shared-script characters before the first strong one take its script.
  int first = -1;
  for (int s : scriptOf)
    if (s != -1) {
      first = s;
      break;
    }
  // If no character of the text has a script, first is still -1 and the entries stay as they are.
  for (auto& s : scriptOf) {
    if (s != -1) break;
    s = first;
  }

  // The pen carries on from one run to the next, so runs are placed side by side in the order
  // bidiRuns gives them.
  double pen = 0;
  for (const auto& run : platform::Unicode::bidiRuns(text, rtl)) {
    // Items: stretches of one font, style and script, in logical order.
    struct Item {
      size_t start, len;
    };
    std::vector<Item> items;
    size_t end = std::min(run.start + run.length, text.size());
    for (size_t i = run.start; i < end;) {
      size_t j = i + 1;
      // Each item becomes one shape call with a single font, feature set and tracking value, so a
      // change in any of these must start a new one.
      while (j < end && fontOf[j] == fontOf[i] && scriptOf[j] == scriptOf[i] && styles[j].track == styles[i].track &&
             styles[j].noKern == styles[i].noKern)
        ++j;
      items.push_back({i, j - i});
      i = j;
    }
    // The pen moves rightwards, so in a right-to-left run the last item in reading order has to be
    // placed first.
    if (run.rtl) std::reverse(items.begin(), items.end());
    for (auto& it : items) {
      const Style& st = styles[it.start];
      int fi = fontOf[it.start];
      const Font& font = fonts[size_t(fi)];
      platform::Features feats;
      if (st.noKern) feats.emplace_back(tag("kern"), 0);
      if (font.jalt) feats.emplace_back(tag("jalt"), 1);
      auto gs = font.face->shape(text, it.start, it.len, run.rtl, feats);
      // Converts font units to points.
      double s = font.scale();
      double extra = 0;
      for (size_t g = 0; g < gs.size(); ++g) {
        Placed p;
        p.gid = gs[g].gid;
        p.i = gs[g].cluster;
        // The shaper's x already contains the advances before it in the item, so only the tracking
        // given out so far is added. Three clusters of advance 10 with tracking 2 land at 0, 12
        // and 24, and the pen ends at 36.
        p.x = pen + gs[g].x * s + extra;
        // Shaped offsets count upwards, placed ones downwards.
        p.y = -gs[g].y * s;
        p.a = gs[g].advance * s;
        p.r = run.rtl;
        p.font = fi;
        // Tracking widens every cluster after its last glyph.
        if (st.track != 0 && (g + 1 == gs.size() || gs[g + 1].cluster != gs[g].cluster)) {
          p.a += st.track;
          extra += st.track;
        }
        line.glyphs.push_back(p);
      }
      double w = 0;
      for (auto& g : gs) w += g.advance * s;
      pen += w + extra;
    }
  }
  line.width = pen;
  return line;
}

// Gives an empty string for a glyph without an outline, such as a space.
std::string glyphD(const Font& font, int gid) {
  auto p = font.face->outline(gid);
  if (!p || p->empty()) return "";
  double s = font.scale();
  return geometry::Fonts::svgD(p->transformed(geometry::Affine{s, 0, 0, s, 0, 0}));
}

Font jaltOn(Font f) {
  f.jalt = true;
  return f;
}

}  // namespace

// Tests ranges rather than letters, so digits and marks inside them, such as 0x660, count as
// right-to-left too.
bool inRTL(char32_t c) {
  return (c >= 0x590 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool inLTR(char32_t c) { return !inRTL(c) && platform::Unicode::isLetter(c); }

// An explicit "rtl" or "ltr" wins; with other values the first character of clear direction
// decides. Digits followed by a Hebrew letter and then Latin text give true. Text with no such
// character gives false.
bool rtl(std::string_view utf8, std::string_view dir) {
  if (dir == "rtl") return true;
  if (dir == "ltr") return false;
  std::optional<bool> found;
  eachScalar(utf8, [&](char32_t c) {
    if (found) return;
    if (inRTL(c)) found = true;
    else if (inLTR(c)) found = false;
  });
  return found.value_or(false);
}

namespace {

// Small capitals over the whole text: lower-case clusters become
// capitals of the font at `small`.
void smallCapitals(std::u16string& text, std::vector<Style>& styles, const Style& base, int small) {
  // Text and styles are rebuilt together, because a capital form may be longer: if "ß" becomes
  // "SS", both units need a style.
  Style capital = base;
  capital.font = small;
  std::u16string out;
  std::vector<Style> outStyles;
  auto bounds = platform::Unicode::graphemes(text);
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    std::u16string c = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
    std::u16string up = platform::Unicode::upper(c);
    // Digits and punctuation fail the first test, since they have no other capital form, and
    // clusters holding a capital fail the second.
    bool lowerCase = up != c && platform::Unicode::lower(c) == c;
    out += lowerCase ? up : c;
    outStyles.insert(outStyles.end(), lowerCase ? up.size() : c.size(), lowerCase ? capital : base);
  }
  text = std::move(out);
  styles = std::move(outStyles);
}

// What the whole text is shaped with unless a run says otherwise.
struct Defaults {
  // Values a run inherits for each field it does not set itself. The joining flag describes the
  // whole text and cannot be overridden by a run.
  std::optional<std::string> ps, family;
  int weight;
  bool italic;
  double size;
  bool joining;
};

// Style runs over consecutive ranges: each run's font, tracking, kerning
// and small capitals over its characters.
void styleRuns(const Json& runs, const Defaults& d, std::u16string& text, std::vector<Style>& styles,
               std::vector<double>& table, std::vector<Font>& fonts) {
  std::map<std::string, int> known;
  size_t total = text.size();
  // Kept as a double so that huge run lengths cannot overflow; it is turned into an index only
  // while below the text's length.
  double start = 0;
  for (const auto& run : runs) {
    auto n = app::field<double>(run, "n");
    if (!n || *n <= 0 || !run.is_object()) continue;
    if (start < double(total)) {
      size_t a = size_t(start);
      // Runs of 3 and 4 over five units cover [0, 3) and [3, 5).
      size_t b = size_t(std::min(double(total), start + std::floor(*n)));
      double rsize = fontSize(app::field<double>(run, "size").value_or(d.size));
      int rweight = cssWeight(app::field<double>(run, "weight").value_or(d.weight));
      bool ritalic = app::field<bool>(run, "italic").value_or(d.italic);
      auto rps = app::field<std::string>(run, "ps");
      auto rfamily = app::field<std::string>(run, "family");
      if (!rps) rps = d.ps;
      if (!rfamily) rfamily = d.family;
      Json rvar = run.contains("var") ? run["var"] : Json();
      Font f = varied(ctFont(rps, rfamily, rweight, ritalic, rsize), rvar);
      if (app::field<bool>(run, "jalt").value_or(false)) f = jaltOn(f);
      int fi = fontIndex(fonts, known, f);
      // Tracking is given in thousandths of the size: 50 at size 20 adds 1 point.
      double tr = app::field<double>(run, "track").value_or(0) * rsize / 1000;
      if (!std::isfinite(tr)) tr = 0;
      // The table keeps the amount for arabicTracking even when the style below gets 0, so
      // tracking is not added twice. It was sized before small capitals could lengthen the text,
      // hence its own bound.
      for (size_t k = a; k < b && k < table.size(); ++k) table[k] = tr;
      bool rNoKern = app::field<std::string>(run, "kern") == std::string("0");
      for (size_t k = a; k < b; ++k) styles[k] = {fi, (tr != 0 && !d.joining) ? tr : 0, rNoKern};
      if (app::field<bool>(run, "small").value_or(false)) {
        int si = fontIndex(fonts, known, varied(ctFont(rps, rfamily, rweight, ritalic, rsize * 0.7), rvar));
        auto bounds = platform::Unicode::graphemes(text.substr(a, b - a));
        for (size_t k = 0; k + 1 < bounds.size(); ++k) {
          size_t from = a + bounds[k], len = bounds[k + 1] - bounds[k];
          std::u16string c = text.substr(from, len);
          std::u16string up = platform::Unicode::upper(c);
          // Unlike smallCapitals, this replaces a cluster only by one of equal length, because
          // later runs and the styles are counted in the present units.
          if (up != c && platform::Unicode::lower(c) == c && up.size() == c.size()) {
            text.replace(from, len, up);
            for (size_t u = from; u < from + len; ++u) styles[u].font = si;
          }
        }
      }
    }
    // Moves on by the full length even past the end, where later runs then have no effect.
    start += std::floor(*n);
  }
}

// Arabic tracking: space only where letters do not join, and at the end.
// Moves the glyphs and answers the width added, if any.
std::optional<double> arabicTracking(Line& line, const std::u16string& text, const std::vector<double>& table, bool isRtl) {
  // Expects glyphs sorted by x and text that is not empty; shape sees to both. The pointers stay
  // valid because no glyph is added or removed here.
  std::vector<const Placed*> kept;
  for (auto& g : line.glyphs)
    if (g.i < text.size() && !mark(text[g.i])) kept.push_back(&g);
  std::vector<std::pair<double, double>> gaps;  // position, amount
  for (size_t k = 0; k + 1 < kept.size(); ++k) {
    // Neighbours on the line may stand in either order in the text, so the join is tested from the
    // earlier offset to the later one.
    size_t l = kept[k]->i, r = kept[k + 1]->i;
    if (l == r) continue;
    size_t lo = std::min(l, r), hi = std::max(l, r);
    bool joined = joinsNext(text[lo]) && joinedFromPrevious(text[hi]);
    // A unit in between that is not a mark means the two are not adjacent letters, so they count
    // as not joined.
    for (size_t u = lo + 1; joined && u < hi; ++u)
      if (!mark(text[u])) joined = false;
    if (!joined && lo < table.size() && table[lo] != 0) gaps.emplace_back(kept[k + 1]->x, table[lo]);
  }
  // Marks at the end are passed over so that the last letter's own tracking sets the space after
  // the text.
  size_t last = text.size() - 1;
  while (last > 0 && mark(text[last])) --last;
  double tail = last < table.size() ? table[last] : 0;
  if (gaps.empty() && tail == 0) return std::nullopt;
  double added = tail;
  for (auto& g : gaps) added += g.second;
  for (auto& g : line.glyphs) {
    // In right-to-left text the end lies at the left edge, so its space pushes all glyphs right;
    // otherwise it only adds to the width. With a tail of 2 and a gap of 2 at x = 10, glyphs at 0
    // and 10 move to 2 and 14.
    double shift = isRtl ? tail : 0;
    for (auto& gap : gaps)
      if (gap.first <= g.x + 0.01) shift += gap.second;
    g.x += shift;
  }
  return added;
}

// The placed glyphs with their outlines, each outline drawn once per font.
Json glyphList(const Line& line, const std::vector<Font>& fonts, const std::u16string& text) {
  Json glyphs = Json::array();
  // Keyed by font index as well as glyph number, because the same number means different shapes in
  // different fonts.
  std::map<std::pair<int, int>, std::string> paths;  // by font and glyph
  for (auto& g : line.glyphs) {
    const Font& f = fonts[size_t(g.font)];
    auto pit = paths.find({g.font, g.gid});
    if (pit == paths.end()) pit = paths.emplace(std::make_pair(g.font, g.gid), glyphD(f, g.gid)).first;
    char16_t u = g.i < text.size() ? text[g.i] : 0;
    glyphs.push_back({{"x", g.x},
                      {"y", g.y},
                      {"a", g.a},
                      {"d", pit->second},
                      {"sp", g.i < text.size() && (u == 9 || u == 0x20 || u == 0xA0)},
                      {"i", g.i},
                      {"r", g.r ? 1 : 0}});
  }
  return glyphs;
}

}  // namespace

app::Result<Json> shape(const Json& body) {
  std::string s = app::field<std::string>(body, "s").value_or("");
  // One space for each character keeps the unit count that the runs' lengths rely on.
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\t', ' ');
  double size = fontSize(app::field<double>(body, "size").value_or(12));
  int weight = cssWeight(app::field<double>(body, "weight").value_or(400));
  bool italic = app::field<bool>(body, "italic").value_or(false);
  auto ps = app::field<std::string>(body, "ps");
  auto family = app::field<std::string>(body, "family");
  Json var = body.is_object() && body.contains("var") ? body["var"] : Json();

  Font main = varied(ctFont(ps, family, weight, italic, size), var);
  if (app::field<bool>(body, "jalt").value_or(false)) main = jaltOn(main);

  std::u16string text = platform::Unicode::utf16(s);
  // Tested before the arrays sized by the text are created.
  if (text.size() > MAX_UNITS)
    return app::Error{"This text is too long to lay out as one line (" + std::to_string(text.size()) +
                      " UTF-16 units; at most " + std::to_string(MAX_UNITS) + ")."};
  double t = app::field<double>(body, "track").value_or(0) * size / 1000;
  if (!std::isfinite(t)) t = 0;
  bool joining = joiningScript(text);
  std::vector<double> table(text.size(), t);
  bool isRtl = rtl(s, app::field<std::string>(body, "dir").value_or("auto"));
  bool noKern = app::field<std::string>(body, "kern") == std::string("0");

  // The main font must be entry 0, which the base style names, and the small one entry 1, which is
  // passed to smallCapitals.
  std::vector<Font> fonts{main};
  Style base{0, (t != 0 && !joining) ? t : 0, noKern};
  std::vector<Style> styles(text.size(), base);

  if (app::field<bool>(body, "small").value_or(false) && !text.empty()) {
    fonts.push_back(varied(ctFont(ps, family, weight, italic, size * 0.7), var));
    smallCapitals(text, styles, base, 1);
  }
  // Runs come after the small capitals, so their ranges count units of the changed text and their
  // styles replace those set before.
  if (body.is_object() && body.contains("runs") && body["runs"].is_array())
    styleRuns(body["runs"], Defaults{ps, family, weight, italic, size, joining}, text, styles, table, fonts);

  Line line = layOut(text, styles, fonts, isRtl);
  double width = line.width;
  // Puts neighbours on the line next to each other for arabicTracking; the stable sort keeps
  // glyphs at the same x in their order.
  std::stable_sort(line.glyphs.begin(), line.glyphs.end(), [](auto& a, auto& b) { return a.x < b.x; });
  bool anyTrack = std::any_of(table.begin(), table.end(), [](double v) { return v != 0; });
  if (joining && anyTrack && !text.empty())
    if (auto added = arabicTracking(line, text, table, isRtl)) width += *added;

  return Json{{"ok", true},
          {"w", width},
          {"asc", main.face->ascender() * main.scale()},
          {"desc", main.face->descender() * main.scale()},
          {"glyphs", glyphList(line, fonts, text)}};
}

std::string outline(const Json& item) {
  std::vector<std::string> lines;
  if (item.is_object() && item.contains("lines") && item["lines"].is_array()) {
    // An entry that is not a string becomes an empty line, so the lines below keep their height.
    for (auto& l : item["lines"]) lines.push_back(l.is_string() ? l.get<std::string>() : "");
  } else {
    lines.push_back(app::field<std::string>(item, "s").value_or(""));
  }
  double size = fontSize(app::field<double>(item, "size").value_or(12));
  Font font = ctFont(app::field<std::string>(item, "ps"), app::field<std::string>(item, "family"),
                     cssWeight(app::field<double>(item, "weight").value_or(400)),
                     app::field<bool>(item, "italic").value_or(false), size);
  double A = font.face->ascender() * font.scale(), D = font.face->descender() * font.scale();
  double t = app::field<double>(item, "track").value_or(0) * size / 1000;
  double H = app::field<double>(item, "lead").value_or(1.2) * size;
  // Half of what the line height leaves over goes above the text. With ascent 8, descent 2 and
  // height 12, this is 1, and the baselines fall at 9, 21 and so on.
  double g = (H - (D + A)) * 0.5;
  double w0 = app::field<double>(item, "w0").value_or(0);
  double hs = app::field<double>(item, "hs").value_or(1);
  std::string align = app::field<std::string>(item, "align").value_or("auto");
  std::string dir = app::field<std::string>(item, "dir").value_or("auto");
  if (!std::isfinite(t) || !std::isfinite(H) || !std::isfinite(w0) || !std::isfinite(hs)) return "";

  // Glyphs are merged in groups of consecutive glyphs: one group for any
  // usual item, several for very long ones, whose union as one piece would
  // cost more than its answer is worth.
  constexpr size_t GROUP = 2048;
  geometry::Path path, group;
  size_t inGroup = 0;
  // Overlapping outlines are joined under the winding rule. If that yields nothing, the group is
  // kept as drawn so that its glyphs are not lost.
  auto merge = [&] {
    if (group.empty()) return;
    geometry::Path merged = group.normalized(geometry::Fill::winding);
    path.addPath(merged.empty() ? group : merged);
    group = geometry::Path();
    inGroup = 0;
  };
  // Shared by all lines, so a fallback font found for one is reused by the next.
  std::vector<Font> fonts{font};
  size_t budget = MAX_UNITS;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string s = lines[k];
    std::replace(s.begin(), s.end(), '\t', ' ');
    // Skipped lines still count in k and leave their space.
    if (s.empty()) continue;
    bool isRtl = rtl(s, dir);
    std::u16string text = capped(platform::Unicode::utf16(s), budget);
    budget -= text.size();
    std::vector<Style> styles(text.size(), Style{0, t, false});
    Line line = layOut(text, styles, fonts, isRtl);
    double B = line.width;
    std::string a = align == "auto" ? (isRtl ? "right" : "left") : align;
    // With w0 = 100, a line width of 80 and hs = 0.5, the line takes 40, so it starts at 60 for
    // "right" and at 30 for "center".
    double dx = a == "right" ? w0 - B * hs : a == "center" ? (w0 - B * hs) * 0.5 : 0;
    double y = double(k) * H + g + A;
    for (auto& gl : line.glyphs) {
      const Font& f = fonts[size_t(gl.font)];
      auto o = f.face->outline(gl.gid);
      if (!o || o->empty()) continue;
      double s2 = f.scale();
      // The stretch hs applies to glyph shapes and positions alike, but only across; heights keep
      // the font's scale.
      group.addPath(*o, geometry::Affine{hs * s2, 0, 0, s2, gl.x * hs + dx, y + gl.y});
      if (++inGroup == GROUP) merge();
    }
  }
  // Merges the last group, which is usually not full.
  merge();
  return geometry::Fonts::svgD(path);
}

}  // namespace fonts::Fonts
