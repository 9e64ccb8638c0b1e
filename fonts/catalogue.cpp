// Building, keeping and finding glyph catalogues.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "fonts/glyph_names.h"
#include "fonts/glyph_ref.h"
#include "fonts/gsub.h"
#include "fonts/office.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"
#include "platform/core/text.h"

namespace fonts {

// Strings lie end to end in one pool, and each row holds its hash, offset and length. Offsets
// refer to the pool, so sorting the rows leaves them valid: if 7:"ab" is visited before 3:"c", the
// pool is "abc" and the sorted rows are (3,2,1), (7,0,2). Offsets are 32-bit, so the pool must
// stay under 4 GiB.
TextTable::TextTable(const std::unordered_map<uint64_t, std::string>& m) {
  size_t total = 0;
  for (const auto& [h, s] : m) total += s.size();
  rows_.reserve(m.size());
  pool_.reserve(total);
  for (const auto& [h, s] : m) {
    rows_.push_back({h, uint32_t(pool_.size()), uint32_t(s.size())});
    pool_ += s;
  }
  std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.h < b.h; });
}

// Binary search, which relies on the constructor's sort by hash. The view points into pool_, so it
// must not outlive the table.
std::optional<std::string_view> TextTable::get(uint64_t h) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), h, [](const Row& r, uint64_t v) { return r.h < v; });
  if (it == rows_.end() || it->h != h) return std::nullopt;
  return std::string_view(pool_).substr(it->at, it->len);
}

// An estimate: string capacities are counted in full, while the cost of each container node is a
// fixed guess.
size_t GlyphRef::bytes() const {
  size_t n = sizeof(GlyphRef) + ps.capacity() + family.capacity() + text.bytes() + also.bytes();
  // Node containers: the entry, its links and the allocator's header.
  n += dots.size() * (sizeof(std::pair<const uint64_t, int>) + 16) + dots.bucket_count() * sizeof(void*);
  for (const auto& [k, v] : compose) n += k.capacity() + v.capacity() + 2 * sizeof(std::string) + 48;
  for (const auto& [k, v] : marksOn) n += k.capacity() + sizeof(std::string) + 48 + v.size() * (8 + 48);
  return n;
}

// Splits the entry that analyse joined with NULs: "a\0b" gives "a", then "b". The last piece is
// pushed before the return, so an entry without a NUL gives one view. The views point into also
// and live no longer than this catalogue.
std::vector<std::string_view> GlyphRef::others(uint64_t h) const {
  std::vector<std::string_view> out;
  auto joined = also.get(h);
  if (!joined) return out;
  for (size_t from = 0;;) {
    size_t end = joined->find('\0', from);
    out.push_back(joined->substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) return out;
    from = end + 1;
  }
}

namespace {

// Digits come out lowest first and are reversed at the end: 71 gives "z", then "1", so "1z". Zero
// needs its own case because the loop would write nothing.
std::string base36(uint64_t v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s += "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
    v /= 36;
  }
  return {s.rbegin(), s.rend()};
}

// Writes at most three bytes, so c must not exceed U+FFFF; analyse drops surrogates before
// calling. U+0628 becomes D8 A8.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

// Cuts spaces and tabs alone, so a text of nothing else comes back empty; the dot step uses that
// to treat blank glyphs as unnamed.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The OS/2 weight class as a CSS weight.
int weightOf(const platform::FontFace& face) {
  auto os2 = face.table("OS/2");
  if (!os2 || os2->size() < 6) return 400;
  // The weight class is the big-endian 16-bit value at offset 4, hence the size test of 6 above.
  int w = static_cast<unsigned char>((*os2)[4]) << 8 | static_cast<unsigned char>((*os2)[5]);
  if (w < 1) return 400;
  // Rounds to the nearest hundred: 349 gives 300 and 350 gives 400. The clamp lifts 30, which
  // rounds to 0, to 100 and lowers 1000 to 900.
  return std::clamp((w + 50) / 100 * 100, 100, 900);
}

// Glyph texts from the character map and the substitutions.
struct Texts {
  std::vector<std::string> t;  // empty: no text
  int g;

  // Both tests are false for an id outside the face, so pass can index t with whatever ids the
  // font's lookups hold.
  bool has(uint32_t id) const { return id < uint32_t(g) && !t[id].empty(); }
  bool free(uint32_t id) const { return id < uint32_t(g) && t[id].empty(); }

  // One pass over every lookup; true when a glyph got a text.
  bool pass(const GSUB& gsub) {
    // Texts are only put into free glyphs, never replaced, so the earliest lookup to reach a glyph
    // decides. A text given here is seen by the lookups after it; earlier ones see it on the next
    // pass.
    bool gave = false;
    for (const GSUB::Lookup& l : gsub.lookups) {
      for (auto& [from, to] : l.single)
        if (has(from) && free(to)) t[to] = t[from], gave = true;
      for (auto& [from, alts] : l.alt)
        for (uint16_t a : alts)
          if (has(from) && free(a)) t[a] = t[from], gave = true;
      // The first glyph of a sequence takes the whole text and the others stay without one. Those
      // unnamed others are what analyse later considers as dot marks.
      for (auto& [from, seq] : l.multi)
        if (has(from) && !seq.empty() && free(seq[0])) t[seq[0]] = t[from], gave = true;
      for (auto& [comps, lig] : l.liga) {
        // A ligature's text is its components' texts in order, so it has to wait until each
        // component has one.
        if (!free(lig)) continue;
        bool all = std::all_of(comps.begin(), comps.end(), [&](uint16_t c) { return has(c); });
        if (!all) continue;
        std::string s;
        for (uint16_t c : comps) s += t[c];
        t[lig] = std::move(s);
        gave = true;
      }
    }
    return gave;
  }
};

std::mutex cacheLock;  // guards cache alone
// Entries are added and never removed or replaced here, and each catalogue sits behind its own
// pointer, so the pointers that of hands out stay valid while the map grows.
std::map<std::string, std::unique_ptr<GlyphRef>>& cache() {
  static std::map<std::string, std::unique_ptr<GlyphRef>> c;
  return c;
}
// Counts builds begun, including those that lose a race or end up empty. It is raised outside
// cacheLock, hence atomic.
std::atomic<size_t> makes{0};

}  // namespace

// Sorting makes the key independent of the order of the marks: body "x" with marks {36, 1} gives
// "x|1,10". The vector is taken by value so the caller's order is untouched.
std::string GlyphRef::composeKey(std::string_view body, std::vector<uint64_t> marks) {
  std::sort(marks.begin(), marks.end());
  std::string k(body);
  k += '|';
  for (size_t i = 0; i < marks.size(); ++i) {
    if (i) k += ',';
    k += base36(marks[i]);
  }
  return k;
}

GlyphRef::Identity GlyphRef::identity(const platform::FontFace& face) {
  return {face.postScriptName(), face.familyName(), weightOf(face), face.italic()};
}

// Works in stages that need this order: a text per glyph, a text per outline hash, dot marks, then
// compositions, which need the full set of dots. The tables are packed last, once nothing more is
// erased. The result is never null; a face without glyphs yields one with its identity alone.
std::unique_ptr<GlyphRef> GlyphRef::analyse(const platform::FontFace& face, const Identity& id) {
  auto ref = std::make_unique<GlyphRef>();
  ref->ps = id.ps;
  ref->family = id.family;
  ref->weight = id.weight;
  ref->italic = id.italic;
  int g = face.glyphCount();
  if (g < 1) return ref;

  Texts tx{std::vector<std::string>(size_t(g)), g};
  // A face that has names alone (Type 1, bare CFF) says its texts through
  // them, read as every reader of glyph names reads them (the Unicode map
  // FreeType makes of them has a ligature as U+FB01 and misses f_i).
  bool named = false;
  if (!face.sfnt())
    for (int gid = 1; gid < g; ++gid)
      if (auto s = GlyphNames::text(face.glyphName(gid))) {
        tx.t[size_t(gid)] = std::move(*s);
        // One readable name is enough to leave the character map out altogether; a face with none
        // falls back to it.
        named = true;
      }
  // Else the character map upward: the lower unit keeps a glyph, unless it
  // is a presentation form and the later one is not.
  for (auto [c, gid] : named ? std::vector<std::pair<char32_t, int>>() : face.charMap(0xFFFF)) {
    // The range test guards the indexing below, and glyph 0, the missing-glyph shape, gets no
    // text.
    if ((c >= 0xD800 && c <= 0xDFFF) || gid <= 0 || gid >= g) continue;
    std::string s = utf8(c);
    std::string& cur = tx.t[size_t(gid)];
    if (cur.empty() || (pres(cur) && !pres(s))) cur = std::move(s);
  }

  // The pointers reach into gsub's lookups, so gsub must stay in place until the compositions are
  // done.
  std::vector<std::pair<uint16_t, const GSUB::Glyphs*>> decomps;
  std::optional<GSUB> gsub;
  if (auto table = face.table("GSUB")) gsub.emplace(*table);
  if (gsub) {
    // Stops at the first pass that gives nothing, or after six. If lookup 0 maps B to C and lookup
    // 1 maps A to B, the first pass names B and the second names C.
    for (int p = 0; p < 6 && tx.pass(*gsub); ++p) {
    }
    // A glyph's first decomposition wins; later ones for the same glyph are ignored.
    std::vector<bool> kept(size_t(g), false);
    for (const GSUB::Lookup& l : gsub->lookups)
      for (auto& [from, seq] : l.multi)
        if (seq.size() >= 2 && tx.has(from) && !kept[from] && arabic(tx.t[from])) {
          kept[from] = true;
          decomps.emplace_back(from, &seq);
        }
  }

  // Outline hashes, one outline per glyph.
  std::vector<Hash> hashes(static_cast<size_t>(g));
  // Tells a real hash from a default slot: glyphs without an outline or a hash stay false.
  std::vector<bool> hashed(size_t(g), false);
  std::unordered_map<uint64_t, std::string> text;
  text.reserve(size_t(g));
  // Texts that met on one outline, in glyph order, for the scripts the
  // kept text leaves out.
  std::unordered_map<uint64_t, std::vector<std::string>> met;
  geometry::Path path;
  for (int gid = 0; gid < g; ++gid) {
    if (!face.outline(gid, path)) continue;
    auto h = hash(path);
    if (!h) continue;
    hashes[size_t(gid)] = *h;
    hashed[size_t(gid)] = true;
    const std::string& s = tx.t[size_t(gid)];
    // The hash is stored before this test because the dot step needs it for glyphs that have no
    // text.
    if (s.empty()) continue;
    auto [it, fresh] = text.try_emplace(h->h, s);
    if (fresh) continue;
    auto& both = met[h->h];
    // The first text is added only when a second one arrives, so outlines with a single text take
    // no room in met.
    if (both.empty()) both.push_back(it->second);
    both.push_back(s);
    // The lower rank wins, and a tie keeps the text of the lower glyph.
    if (rank(clean(s)) < rank(clean(it->second))) it->second = s;
  }
  // Cleaning comes before the script comparison below, so that kept and further texts are compared
  // in the same form.
  for (auto& [h, s] : text)
    if (pres(s) || s.find("\xC2\xA0") != std::string::npos) s = clean(s);
  std::unordered_map<uint64_t, std::string> also;
  for (auto& [h, texts] : met) {
    const std::string& kept = text[h];
    std::vector<int> scripts{script(kept)};
    if (scripts[0] < 0) continue;
    std::string joined;
    for (const std::string& t : texts) {
      std::string c = clean(t);
      int sc = script(c);
      // Takes one text per script, and none for the script of the kept text, which is already in
      // the list.
      if (sc < 0 || std::find(scripts.begin(), scripts.end(), sc) != scripts.end()) continue;
      scripts.push_back(sc);
      if (!joined.empty()) joined += '\0';
      joined += c;
    }
    if (!joined.empty()) also.emplace(h, std::move(joined));
  }

  // Dot marks: the glyphs of a decomposition that nothing else names.
  for (auto& [from, seq] : decomps)
    for (uint16_t c : *seq) {
      // Skips glyphs that have a text of their own; a blank one counts as none.
      if (c >= g || !hashed[c] || !trimmed(tx.t[c]).empty()) continue;
      uint64_t h = hashes[c].h;
      auto it = text.find(h);
      if ((it != text.end() && !trimmed(it->second).empty()) || ref->dots.count(h)) continue;
      ref->dots[h] = hashes[c].n < 2 ? 1 : hashes[c].n;
      // A blank text goes away so that the outline is known as a dot and not also as a space.
      if (it != text.end()) text.erase(it);
    }
  // Compositions: body and marks to the letter they decompose from.
  for (auto& [from, seq] : decomps) {
    // Sequences have at least two glyphs here, as decomps took no shorter ones.
    uint16_t b = (*seq)[0];
    if (b >= g || !hashed[b] || tx.t[from].empty()) continue;
    auto body = text.find(hashes[b].h);
    if (body == text.end()) continue;
    std::vector<uint64_t> marks;
    bool whole = true;
    for (size_t i = 1; i < seq->size(); ++i) {
      uint16_t m = (*seq)[i];
      if (m >= g || !hashed[m]) {
        whole = false;
        continue;
      }
      marks.push_back(hashes[m].h);
      // Each mark must be a known dot. Otherwise the letter is dropped, since a key lacking one of
      // its marks would stand for a different composition.
      whole = whole && ref->dots.count(hashes[m].h);
    }
    if (!whole) continue;
    // The first letter to claim a key keeps it; marksOn gathers the marks of all accepted letters
    // on that body.
    ref->compose.try_emplace(composeKey(body->second, marks), clean(tx.t[from]));
    ref->marksOn[body->second].insert(marks.begin(), marks.end());
  }
  // The dot step may have erased a main text, and its further texts must not remain without it.
  for (auto it = also.begin(); it != also.end();) it = text.count(it->first) ? std::next(it) : also.erase(it);
  ref->text = TextTable(text);
  ref->also = TextTable(also);
  return ref;
}

// Looks up under the lock, builds without it so that other keys are not held up, then locks again
// to insert. Failed and empty builds are cached too, so they are not retried; callers get null for
// them.
const GlyphRef* GlyphRef::of(const std::string& key, const std::function<Font()>& make) {
  {
    std::lock_guard<std::mutex> l(cacheLock);
    auto it = cache().find(key);
    if (it != cache().end()) return it->second->empty() ? nullptr : it->second.get();
  }
  ++makes;
  Font f = make();
  std::unique_ptr<GlyphRef> ref = f.face ? analyse(*f.face, f.id) : std::make_unique<GlyphRef>();
  ref->office = key.rfind("office:", 0) == 0;
  std::lock_guard<std::mutex> l(cacheLock);
  // A racing caller's equal catalogue stays: others may already hold it.
  auto [it, fresh] = cache().try_emplace(key, std::move(ref));
  return it->second->empty() ? nullptr : it->second.get();
}

size_t GlyphRef::made() { return makes.load(); }

namespace {

// An answer under another PostScript name is refused. The Font then has no face, and of caches an
// empty catalogue for the key.
GlyphRef::Font installedFace(const std::string& ps) {
  GlyphRef::Font f;
  auto i = platform::installedFont(ps);
  if (!i || i->ps != ps) return f;
  f.face = platform::FontFace::fromFile(i->file, i->index);
  f.id = {i->ps, i->family, i->weight, i->italic};
  return f;
}

GlyphRef::Font officeFace(const std::string& ps) {
  GlyphRef::Font f;
  f.face = Office::font(ps);
  if (f.face) {
    f.id = GlyphRef::identity(*f.face);
    // The family from Office's list replaces the one in the file, so it agrees with the name
    // findLazily matches members by.
    for (const OfficeFace& o : Office::all())
      if (o.ps == ps) f.id.family = o.family;
  }
  return f;
}

}  // namespace

const GlyphRef* GlyphRef::find(const std::string& ps, const std::string& family, int weight, bool italic,
                               const std::unordered_set<uint64_t>& hashes) {
  if (hashes.empty()) return nullptr;
  return findLazily(ps, family, weight, italic, [&hashes] { return hashes; });
}

// Tries the face of that exact name first, then its family's members from nearest to farthest, and
// returns the catalogue that knows the most hashes. Null when no candidate knows any.
const GlyphRef* GlyphRef::findLazily(const std::string& ps, const std::string& family, int weight, bool italic,
                                     const std::function<std::unordered_set<uint64_t>()>& hashesOf) {
  struct Candidate {
    std::string key;
    std::function<Font()> make;
    int distance = 0;
  };
  std::vector<Candidate> first, members;
  if (auto i = platform::installedFont(ps); i && i->ps == ps)
    first.push_back({"installed:" + ps, [ps] { return installedFace(ps); }});
  std::vector<OfficeFace> office = Office::all();
  for (const OfficeFace& o : office)
    if (o.ps == ps) {
      first.push_back({"office:" + ps, [ps] { return officeFace(ps); }});
      break;
    }
  std::string fam = family;
  // Without a family, the first non-empty piece between hyphens serves: "-Abc-Bold" gives "Abc". A
  // name of hyphens alone is used whole.
  if (fam.empty()) {
    size_t from = 0;
    while (fam.empty() && from <= ps.size()) {
      size_t dash = ps.find('-', from);
      if (dash == std::string::npos) dash = ps.size();
      fam = ps.substr(from, dash - from);
      from = dash + 1;
    }
    if (fam.empty()) fam = ps;
  }
  for (const platform::InstalledFont& m : platform::familyFaces(fam)) {
    if (m.ps == ps) continue;
    // For weights from 100 to 900 the gap costs at most 1600, so a wrong slant at 5000 always
    // outweighs it.
    int d = 2 * std::abs(m.weight - weight) + (m.italic != italic ? 5000 : 0);
    std::string name = m.ps;
    members.push_back({"installed:" + name, [name] { return installedFace(name); }, d});
  }
  for (const OfficeFace& o : office) {
    if (o.family != fam || o.ps == ps) continue;
    std::string l = platform::Text::lower(o.ps);
    bool heavy = l.find("bold") != std::string::npos || l.find("black") != std::string::npos;
    bool slanted = l.find("italic") != std::string::npos;
    // Office faces are judged by name as heavy or not. A match costs 1, so an installed face of
    // the exact weight and slant, at 0, comes before it.
    int d = ((weight < 600) != heavy ? 1 : 1001) + (slanted != italic ? 5000 : 0);
    std::string name = o.ps;
    members.push_back({"office:" + name, [name] { return officeFace(name); }, d});
  }
  // Stability keeps installed faces ahead of Office ones at equal distance.
  std::stable_sort(members.begin(), members.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  first.insert(first.end(), members.begin(), members.end());
  // Hashing a program's outlines costs more than finding candidates; most
  // embedded fonts have none installed.
  if (first.empty()) return nullptr;
  const std::unordered_set<uint64_t> hashes = hashesOf();
  if (hashes.empty()) return nullptr;

  const GlyphRef* best = nullptr;
  size_t bestCount = 0;
  // Each candidate may mean a full analysis, so at most eight are tried.
  for (size_t i = 0; i < first.size() && i < 8; ++i) {
    const GlyphRef* ref = of(first[i].key, first[i].make);
    if (!ref) continue;
    size_t count = 0;
    for (uint64_t h : hashes) count += ref->text.contains(h) || ref->dots.count(h) ? 1 : 0;
    // Strictly greater, so on a tie the nearer candidate stays.
    if (count > bestCount) {
      best = ref;
      bestCount = count;
    }
    // Nine tenths known ends the search: 9 of 10 hashes is enough, but with 9 hashes all are
    // needed, as 80 is below 81.
    if (best && bestCount * 10 >= hashes.size() * 9) return best;
  }
  return best;
}

}  // namespace fonts
