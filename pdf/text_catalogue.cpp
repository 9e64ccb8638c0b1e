/*
 * Settles which script's letter an ambiguous glyph stands for, and passes questions about dots and
 * letters on to the glyph catalogue. settle() works on a whole list of glyphs, first by the
 * neighbours within a word and then by a vote in the block, and repoints a glyph's k when another
 * letter wins. The remaining functions are thin adapters that turn Dot values into the catalogue's
 * marks, or look up the lent fonts.
 */
#include "pdf/text_catalogue.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "fonts/glyph_ref.h"
#include "fonts/office.h"
#include "pdf/text_script.h"
#include "pdf/text_state.h"
#include "platform/core/text.h"

namespace pdf::catalogue {
namespace {
fonts::GlyphRef::Mark mark(const Dot& d) { return {d.h, d.dots, d.up}; }

// Dots and combining marks sit inside words.
bool markGlyph(const TGlyph& g) {
  return g.k->dots > 0 ||
         (!g.k->u.empty() && script::each(g.k->u, [](char32_t c) { return script::nonspacingMark(c); }));
}

// Where a word ends between two glyphs drawn one after the other: a space,
// another line, or a gap along the baseline.
bool apart(const TGlyph& p, const TGlyph& q) {
  if (p.blk != q.blk || std::fabs(p.base - q.base) > 0.5 * p.size) return true;
  // The gap is the space between the two spans, whichever comes first, and is negative when they
  // overlap. Spans 10 to 16 and 19 to 25 at size 10 give 3, which is above the limit of 2, so the
  // word ends.
  double gap = std::max(p.a, q.a) - std::min(p.b, q.b);
  return gap > 0.2 * p.size;
}

bool blank(const TGlyph& g) {
  return script::each(g.k->u, [](char32_t c) { return c == U' '; });
}

constexpr long WORD = 8;    // letters looked at each way within a word
constexpr long BLOCK = 64;  // glyphs looked at each way for the block's script
}  // namespace

void settle(std::vector<TGlyph>& G) {
  long n = long(G.size());
  std::vector<std::vector<std::string_view>> choices(static_cast<size_t>(n));
  // Ambiguous glyphs keep -1 here, so one uncertain letter cannot decide another.
  std::vector<int> scripts(size_t(n), -1);
  bool any = false;
  for (long i = 0; i < n; ++i) {
    const TGlyph& g = G[size_t(i)];
    if (!g.k) continue;
    // Only an undotted glyph whose text is still the catalogue's own is open to change. That text
    // is put first, so choice 0 means leaving the glyph alone.
    if (g.k->h && !g.k->dots && g.f)
      if (const fonts::GlyphRef* ref = g.f->reference(); ref && !ref->also.empty())
        if (auto kept = ref->text.get(g.k->h); kept && *kept == g.k->u)
          if (auto others = ref->others(g.k->h); !others.empty()) {
            auto& c = choices[size_t(i)];
            c.push_back(g.k->u);
            c.insert(c.end(), others.begin(), others.end());
            any = true;
          }
  }
  if (!any) return;
  for (long i = 0; i < n; ++i)
    if (G[size_t(i)].k && choices[size_t(i)].empty()) scripts[size_t(i)] = fonts::GlyphRef::script(G[size_t(i)].k->u);
  for (long i = 0; i < n; ++i) {
    const auto& c = choices[size_t(i)];
    if (c.empty()) continue;
    auto choice = [&](int sc) {
      for (size_t j = 0; j < c.size(); ++j)
        if (fonts::GlyphRef::script(c[j]) == sc) return long(j);
      return -1L;
    };
    long side[2] = {-1, -1};
    for (int s = 0; s < 2; ++s) {
      long dir = s ? 1 : -1;
      long prev = i;
      // Marks are stepped over but still use up a step. They do not become prev, so the gap is
      // measured from letter to letter.
      for (long j = i + dir, steps = 0; j >= 0 && j < n && steps < WORD; j += dir, ++steps) {
        const TGlyph& q = G[size_t(j)];
        if (!q.k) break;
        if (markGlyph(q)) continue;
        if (blank(q) || apart(G[size_t(prev)], q)) break;
        prev = j;
        if (scripts[size_t(j)] >= 0) {
          // The nearest letter with a known script ends the search on this side, even when none of
          // the choices is in that script and the result is -1.
          side[s] = choice(scripts[size_t(j)]);
          break;
        }
      }
    }
    // Two sides that agree win, and two that disagree fall back to choice 0. If only one side
    // tells, the maximum picks it, because the other is -1.
    long pick = side[0] >= 0 && side[1] >= 0 ? (side[0] == side[1] ? side[0] : 0) : std::max(side[0], side[1]);
    if (pick < 0) {
      // No letter of its word tells: the block's script, when one leads.
      std::vector<int> votes(c.size(), 0);
      for (long j = std::max(0L, i - BLOCK); j < std::min(n, i + BLOCK + 1); ++j)
        if (G[size_t(j)].blk == G[size_t(i)].blk && scripts[size_t(j)] >= 0)
          if (long k = choice(scripts[size_t(j)]); k >= 0) ++votes[size_t(k)];
      // A tie is no lead: votes of 0, 3 and 3 give choice 0.
      auto most = std::max_element(votes.begin(), votes.end());
      pick = *most > 0 && std::count(votes.begin(), votes.end(), *most) == 1 ? long(most - votes.begin()) : 0;
    }
    // f is set here, since choices are filled only for glyphs that have a font. The glyph keeps
    // the address of the look returned.
    if (pick > 0) G[size_t(i)].k = &G[size_t(i)].f->lookAs(G[size_t(i)].code, c[size_t(pick)]);
  }
}

int fit(const fonts::GlyphRef* ref, std::string_view letter, const std::vector<Dot>& dots, uint64_t markHash) {
  if (!ref) return 2;
  std::vector<fonts::GlyphRef::Mark> others;
  // The last dot is the one being tried and is left out of the others. Writing i + 1 < size keeps
  // an empty list from wrapping round.
  for (std::size_t i = 0; i + 1 < dots.size(); ++i) others.push_back(mark(dots[i]));
  fonts::GlyphRef::Mark m = dots.empty() ? fonts::GlyphRef::Mark{markHash, 0, false} : mark(dots.back());
  m.h = markHash;
  return ref->fit(letter, m, others);
}

std::string letter(const fonts::GlyphRef* ref, std::string_view text, const std::vector<Dot>& dots) {
  if (!ref) return std::string(text);
  std::vector<fonts::GlyphRef::Mark> marks;
  for (const Dot& d : dots) marks.push_back(mark(d));
  return ref->letter(text, marks);
}

void lend(const fonts::GlyphRef& ref) {
  if (ref.office) fonts::Office::use(ref.ps);
}

std::optional<std::string> boldFace(std::string_view family) {
  if (family.empty()) return std::nullopt;
  // The first match in list order wins. Weight and slant are judged only from the PostScript name
  // in lower case.
  for (const fonts::OfficeFace& f : fonts::Office::all()) {
    if (f.family != family) continue;
    const std::string low = platform::Text::lower(f.ps);
    if (low.find("bold") != std::string::npos && low.find("italic") == std::string::npos) return f.ps;
  }
  return std::nullopt;
}

}  // namespace pdf::catalogue
