/*
 * Finds installed fonts through fontconfig by PostScript name, family or characters covered, lists
 * them with one face per name, and normalizes text through ICU. Queries build a pattern, let
 * fontconfig list, match or sort against it, and copy the results into plain structs before
 * freeing the set. Name and family answers sit in three maps behind one lock, which lendFontFile()
 * empties. Sorted fallback lists have a map and lock of their own.
 */
#include "platform/fonts/font_system.h"

#include <fontconfig/fontconfig.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/core/path_name.h"
#include "platform/core/text.h"

namespace platform {

namespace {

// Guards the three maps below. It is not held while fontconfig is asked, so two threads may work
// out the same answer and both store it.
std::mutex cacheLock;
// Names that were not found are kept too, as nullopt, so a repeated miss costs no new query.
std::map<std::string, std::optional<InstalledFont>> byName;
std::map<std::string, std::optional<InstalledFont>> byFamily;
std::map<std::string, std::vector<InstalledFont>> facesOf;

// Starts fontconfig on the first call and remembers the outcome. Public font lookups check it
// before they ask fontconfig anything; when it is false they find nothing.
bool ready() {
  static bool ok = FcInit();
  return ok;
}

// A text of a pattern, as long as the pattern lives; empty when it has none.
std::string_view view(FcPattern* p, const char* object) {
  FcChar8* s = nullptr;
  // Takes the first value only; a font may carry several family names.
  if (FcPatternGetString(p, object, 0, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

std::string str(FcPattern* p, const char* object) { return std::string(view(p, object)); }

// The nine standard weight classes come back from fontconfig's scale as
// they went in; anything between rounds to the nearest hundred.
int cssWeight(FcPattern* p) {
  double w = FC_WEIGHT_REGULAR;
  int wi = 0;
  if (FcPatternGetDouble(p, FC_WEIGHT, 0, &w) != FcResultMatch) {
    if (FcPatternGetInteger(p, FC_WEIGHT, 0, &wi) == FcResultMatch) w = wi;
    else w = FC_WEIGHT_REGULAR;
  }
  // A weight stored as a range fits neither getter above, so it counts as regular and gives 400.
  double ot = FcWeightToOpenTypeDouble(w);
  if (!std::isfinite(ot) || ot < 0) ot = 400;
  // The clamp matters at the top: 950 rounds to 1000 and comes back as 900, while 350 rounds up to
  // 400.
  return std::clamp(int(std::lround(ot / 100)) * 100, 100, 900);
}

// Copies everything, so the result stays valid once the pattern's set is destroyed. A property
// left out of the query's object set is missing here and keeps its default or stays empty.
InstalledFont read(FcPattern* p) {
  InstalledFont f;
  f.file = str(p, FC_FILE);
  int index = 0;
  if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch) f.index = index;
  f.ps = str(p, FC_POSTSCRIPT_NAME);
  f.family = str(p, FC_FAMILY);
  f.style = str(p, FC_STYLE);
  f.weight = cssWeight(p);
  int slant = 0;
  // Oblique counts as italic too: roman is 0 and both slanted values are above it.
  if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch) f.italic = slant > 0;
  return f;
}

bool sfntFile(FcPattern* p) {
  std::string format = str(p, FC_FONTFORMAT);
  // The format alone doesn't settle it, as a bare CFF program also reports "CFF"; the extension
  // tells the two apart.
  if (format != "TrueType" && format != "CFF") return false;
  std::string file = str(p, FC_FILE);
  const std::string ext = PathName::lowerExtension(file);
  return ext == "otf" || ext == "ttf" || ext == "ttc" || ext == "otc";
}

// Which file a PostScript name resolves to when several carry it: an sfnt
// file before any other, then the first path.
bool preferred(bool sfnt, std::string_view file, bool bestSfnt, std::string_view bestFile) {
  // With equal standing and the same file this is false, so the face met first stays. "b.otf"
  // beats "a.pfb", and "a.otf" beats "b.otf".
  return (sfnt && !bestSfnt) || (sfnt == bestSfnt && file < bestFile);
}

// Asks fontconfig for the faces carrying the name and keeps the one preferred() ranks first.
// listFonts() ranks with the same rule, so a change here must be made there as well.
std::optional<InstalledFont> lookUpName(const std::string& ps) {
  if (!ready() || ps.empty()) return std::nullopt;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(ps.c_str()));
  FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_SLANT, FC_WEIGHT,
                                     FC_FONTFORMAT, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  std::optional<InstalledFont> best;
  bool bestSfnt = false;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      // fontconfig ignores case when it compares strings, so the exact name is checked again.
      if (str(p, FC_POSTSCRIPT_NAME) != ps || str(p, FC_FILE).empty()) continue;
      bool sf = sfntFile(p);
      if (!best || preferred(sf, str(p, FC_FILE), bestSfnt, best->file)) {
        best = read(p);
        bestSfnt = sf;
      }
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  return best;
}

std::optional<InstalledFont> lookUpFamily(const std::string& family, int weight, bool italic) {
  if (!ready() || family.empty()) return std::nullopt;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddDouble(pat, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Both substitutions must come before the match: the first applies the configured aliases and
  // rules, the second fills in the properties still unset. The match then gives the nearest face,
  // which may belong to another family.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult r = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, pat, &r);
  std::optional<InstalledFont> out;
  if (m) {
    if (!str(m, FC_FILE).empty()) out = read(m);
    FcPatternDestroy(m);
  }
  FcPatternDestroy(pat);
  return out;
}

// The faces whose character set holds U+0627, U+0644 and U+0628, by file
// and index. Asking fontconfig for them reads one page of each set, where
// listing the sets would count every character of each.
std::vector<std::pair<std::string, int>> arabicFaces() {
  std::vector<std::pair<std::string, int>> out;
  FcPattern* pat = FcPatternCreate();
  FcCharSet* cs = FcCharSetCreate();
  for (FcChar32 c : {0x627u, 0x644u, 0x628u}) FcCharSetAddChar(cs, c);
  // In a listing, the character set is a demand: a face must hold all three characters. The
  // pattern keeps its own reference, so `cs` can be released straight away.
  FcPatternAddCharSet(pat, FC_CHARSET, cs);
  FcCharSetDestroy(cs);
  FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  if (FcFontSet* set = FcFontList(nullptr, pat, os)) {
    for (int i = 0; i < set->nfont; ++i) {
      int index = 0;
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      out.emplace_back(str(set->fonts[i], FC_FILE), index);
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  return out;
}

}  // namespace

// Goes over the set twice. The first pass settles which file wins each PostScript name and whether
// its index is still open; the second builds the entries and keeps one for each name. The views
// used as keys point into the set, so both maps are done with before it is destroyed.
std::vector<ListedFont> listFonts() {
  std::vector<ListedFont> out;
  if (!ready()) return out;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_SLANT, FC_WEIGHT,
                                     FC_SPACING, FC_VARIABLE, FC_WIDTH, FC_FONTFORMAT, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  if (set) {
    const std::vector<std::pair<std::string, int>> arabic = arabicFaces();
    // Where several faces carry one name, the one installedFont() answers
    // is kept. Its file follows from this list; only faces of one file that
    // share the name need asking fontconfig which comes first. Texts are
    // the set's own until it is destroyed.
    struct Best {
      FcPattern* p = nullptr;
      std::string_view file;
      int index = 0;
      // True when the winning file holds another face with the same name, so the file alone
      // doesn't decide.
      bool tied = false;
    };
    std::unordered_map<std::string_view, Best> best;
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      std::string_view ps = view(p, FC_POSTSCRIPT_NAME), file = view(p, FC_FILE);
      if (ps.empty() || file.empty()) continue;
      int index = 0;
      FcPatternGetInteger(p, FC_INDEX, 0, &index);
      auto [it, fresh] = best.try_emplace(ps, Best{p, file, index, false});
      if (fresh) continue;
      Best& b = it->second;
      bool sf = sfntFile(p), bestSf = sfntFile(b.p);
      // A better file replaces the whole record and clears `tied`. If faces 0 and 1 of "b.ttc"
      // share a name they tie; "a.ttf" then takes the name and the tie is gone.
      if (preferred(sf, file, bestSf, b.file)) b = {p, file, index, false};
      else if (sf == bestSf && file == b.file && index != b.index) b.tied = true;
    }
    // Tells whether this face is the one installedFont() would answer. Only a tie costs a query,
    // and that answer is then cached.
    auto resolved = [&](std::string_view ps, std::string_view file, int index) {
      const Best& b = best.at(ps);
      if (!b.tied) return file == b.file && index == b.index;
      auto chosen = installedFont(std::string(ps));
      return chosen && chosen->file == file && chosen->index == index;
    };

    std::unordered_map<std::string_view, size_t> slot;  // by PostScript name
    out.reserve(size_t(set->nfont));
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      FcBool var = FcFalse;
      int index = 0;
      FcPatternGetInteger(p, FC_INDEX, 0, &index);
      // The whole-font entry of a variable font carries weight ranges, not
      // a face; its named instances follow as faces of their own.
      if (FcPatternGetBool(p, FC_VARIABLE, 0, &var) == FcResultMatch && var) continue;
      std::string_view ps = view(p, FC_POSTSCRIPT_NAME), file = view(p, FC_FILE);
      // Every check that skips a face for its own data stands before the slot is taken; a fresh
      // slot holds the index of an entry that must be pushed below.
      if (file.empty() || ps.empty() || view(p, FC_FAMILY).empty()) continue;
      auto [at, fresh] = slot.try_emplace(ps, out.size());
      // The first usable face takes the slot even if it isn't the winner, and the winner
      // overwrites it when it comes. So a name stays listed even when its winner is a variable
      // font's whole-font entry, which this pass skips.
      if (!fresh && !resolved(ps, file, index)) continue;
      ListedFont f;
      f.font = read(p);
      f.style = f.font.style;
      double w = FC_WEIGHT_REGULAR;
      if (FcPatternGetDouble(p, FC_WEIGHT, 0, &w) != FcResultMatch) {
        int wi = FC_WEIGHT_REGULAR;
        if (FcPatternGetInteger(p, FC_WEIGHT, 0, &wi) == FcResultMatch) w = wi;
      }
      double ot = FcWeightToOpenTypeDouble(w);
      // Finer than the weight from read(): 350 stays 350 here, where cssWeight() gives 400.
      f.otWeight = std::isfinite(ot) ? std::clamp(int(std::lround(ot)), 1, 1000) : 400;
      int width = FC_WIDTH_NORMAL;
      if (FcPatternGetInteger(p, FC_WIDTH, 0, &width) == FcResultMatch) f.width = width;
      int spacing = FC_PROPORTIONAL;
      if (FcPatternGetInteger(p, FC_SPACING, 0, &spacing) == FcResultMatch)
        f.mono = spacing == FC_MONO || spacing == FC_CHARCELL;
      f.arabic = std::any_of(arabic.begin(), arabic.end(),
                             [&](const auto& a) { return a.second == index && a.first == file; });
      // The upper 16 bits number a named instance: 0x10000 is the first one and counts as
      // variable, while index 1, the second face of a collection, does not.
      f.variable = (index >> 16) != 0;
      if (fresh) out.push_back(std::move(f));
      else out[at->second] = std::move(f);
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  return out;
}

namespace {

// fontconfig's sorted fallback list of one face, kept for the process.
std::mutex fallbackLock;
// A failed sort is stored as null, and fallbackFont() then answers none. The sets stay owned by
// this map.
std::map<std::string, FcFontSet*> fallbackSets;

// The pointer is used after the lock is released, so a stored set must not be changed or
// destroyed.
FcFontSet* fallbackSet(const InstalledFont& base) {
  std::string key = base.file + '\n' + std::to_string(base.index);
  {
    std::lock_guard<std::mutex> l(fallbackLock);
    auto it = fallbackSets.find(key);
    if (it != fallbackSets.end()) return it->second;
  }
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(base.family.c_str()));
  FcPatternAddDouble(pat, FC_WEIGHT, FcWeightFromOpenTypeDouble(base.weight));
  FcPatternAddInteger(pat, FC_SLANT, base.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult r = FcResultNoMatch;
  // FcTrue trims the list: a font that adds no characters to those before it is left out.
  FcFontSet* set = FcFontSort(nullptr, pat, FcTrue, nullptr, &r);
  FcPatternDestroy(pat);
  std::lock_guard<std::mutex> l(fallbackLock);
  auto [it, fresh] = fallbackSets.emplace(key, set);
  // Another thread may have sorted for the same key meanwhile. Its set stays, since it may already
  // be in use, and this one is freed.
  if (!fresh && set) FcFontSetDestroy(set);
  return it->second;
}

}  // namespace

std::optional<InstalledFont> fallbackFont(const InstalledFont& base, char32_t c) {
  return fallbackFont(base, std::u32string(1, c));
}

// Finds the first font in fallback order that holds all the characters by itself, so a base letter
// and its mark come from one face. With no characters given, the first font with a character set
// and a file is taken.
std::optional<InstalledFont> fallbackFont(const InstalledFont& base, const std::u32string& chars) {
  if (!ready()) return std::nullopt;
  FcFontSet* set = fallbackSet(base);
  if (!set) return std::nullopt;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcCharSet* cs = nullptr;
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) != FcResultMatch || !cs ||
        !std::all_of(chars.begin(), chars.end(), [&](char32_t c) { return FcCharSetHasChar(cs, c); }))
      continue;
    InstalledFont f = read(p);
    if (f.file.empty()) continue;
    return f;
  }
  return std::nullopt;
}

std::optional<InstalledFont> installedFont(const std::string& ps) {
  {
    std::lock_guard<std::mutex> l(cacheLock);
    auto it = byName.find(ps);
    if (it != byName.end()) return it->second;
  }
  auto f = lookUpName(ps);
  std::lock_guard<std::mutex> l(cacheLock);
  byName[ps] = f;
  return f;
}

std::optional<InstalledFont> matchFamily(const std::string& family, int weight, bool italic) {
  // The line break keeps family and weight apart: "Foo" at 700 italic becomes "Foo", a break, then
  // "700i".
  std::string key = family + '\n' + std::to_string(weight) + (italic ? "i" : "");
  {
    std::lock_guard<std::mutex> l(cacheLock);
    auto it = byFamily.find(key);
    if (it != byFamily.end()) return it->second;
  }
  auto f = lookUpFamily(family, weight, italic);
  std::lock_guard<std::mutex> l(cacheLock);
  byFamily[key] = f;
  return f;
}

// Runs the one-time start of fontconfig ahead of the first lookup.
void prepareFonts() { ready(); }

std::vector<InstalledFont> familyFaces(const std::string& family) {
  {
    std::lock_guard<std::mutex> l(cacheLock);
    auto it = facesOf.find(family);
    if (it != facesOf.end()) return it->second;
  }
  std::vector<InstalledFont> out;
  // Returns before the cache is written, so this empty answer is not kept.
  if (!ready() || family.empty()) return out;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* os =
      FcObjectSetBuild(FC_FILE, FC_INDEX, FC_POSTSCRIPT_NAME, FC_FAMILY, FC_SLANT, FC_WEIGHT, FC_FONTFORMAT, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      InstalledFont f = read(set->fonts[i]);
      if (f.ps.empty() || f.file.empty()) continue;
      bool seen = false;
      for (const InstalledFont& o : out) seen = seen || o.ps == f.ps;
      // The first face listed keeps the name; preferred() plays no part here.
      if (!seen) out.push_back(std::move(f));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  std::lock_guard<std::mutex> l(cacheLock);
  facesOf[family] = out;
  return out;
}

bool lendFontFile(const std::string& path) {
  if (!ready()) return false;
  bool ok = FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()));
  // Cleared after the file is added, because a name once missing may now be found and a family may
  // match better. This happens even when fontconfig refuses the file.
  std::lock_guard<std::mutex> l(cacheLock);
  byName.clear();
  byFamily.clear();
  facesOf.clear();
  return ok;
}

std::string nfkc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  // Any ICU failure hands the text back unchanged. The normalizer belongs to ICU and must not be
  // deleted.
  if (U_FAILURE(status) || !n) return std::string(utf8);
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  // Compatibility forms are replaced and marks composed: the single character U+FB01 becomes the
  // letters "fi", and "e" followed by U+0301 becomes U+00E9.
  icu::UnicodeString out = n->normalize(in, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string s;
  out.toUTF8String(s);
  return s;
}

}  // namespace platform
