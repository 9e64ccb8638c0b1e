// Text lines: every glyph measured in its own baseline frame, dots and
// combining marks attached to the letters they belong to, and the other
// glyphs grouped into lines.
#include <algorithm>
#include <cmath>

#include "fonts/glyph_ref.h"
#include "fonts/font_text.h"
#include "pdf/pdf_to_svg.h"
#include "pdf/text_catalogue.h"
#include "pdf/text_script.h"

namespace pdf {

namespace {

// Turns the glyph into a frame whose x axis runs along its baseline, so later tests compare plain
// numbers at any angle. It sets a, b and base and returns the ink box in that frame. At a quarter
// turn, with cosine 0 and sine 1, an origin of (100, 50) gives 50 along and a base of -100.
Rect measure(TGlyph& g) {
  double c = std::cos(g.angle), s = std::sin(g.angle);
  auto along = [&](Point p) { return p.x * c + p.y * s; };
  auto across = [&](Point p) { return -p.x * s + p.y * c; };
  double p0 = along(g.o), p1 = along(g.T.apply({g.w, 0}));
  // The advance may run backwards in this frame, so the ends are sorted to keep a <= b.
  g.a = std::min(p0, p1);
  g.b = std::max(p0, p1);
  g.base = across(g.o);
  if (g.k && g.k->ink) {
    const geometry::Rect& r = *g.k->ink;
    // All four corners are mapped, because after a turn or slant any of them may be the outermost.
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (Point q :
         {Point{r.minX(), r.minY()}, Point{r.maxX(), r.minY()}, Point{r.minX(), r.maxY()}, Point{r.maxX(), r.maxY()}}) {
      Point m = g.T.apply(q);
      x0 = std::min(x0, along(m)), x1 = std::max(x1, along(m));
      y0 = std::min(y0, across(m)), y1 = std::max(y1, across(m));
    }
    return Rect{x0, y0, x1, y1, false};
  }
  // Without ink the box is guessed from the size: at base 100 and size 12 it runs from 91 to 103.
  return Rect::make(g.a, g.base - 0.75 * g.size, g.b - g.a, g.size);
}

bool isMark(const TGlyph& g) {
  if (!g.k) return false;
  if (g.k->dots > 0) return true;
  if (g.k->u.empty()) return false;
  return script::each(g.k->u, [](char32_t c) { return script::nonspacingMark(c); });
}

bool sameLook(const TGlyph& n, const TGlyph& l) {
  return n.f && l.f && n.f->ps == l.f->ps && n.f->weight == l.f->weight && n.f->italic == l.f->italic &&
         n.fill == l.fill && std::fabs(n.alpha - l.alpha) < 0.01 &&
         std::fabs(n.size - l.size) <= (l.size <= 1 ? 0.02 : 0.02 * l.size) && std::fabs(n.angle - l.angle) < 0.01;
}

// Finds the letter that mark i belongs to by giving nearby glyphs a score, lowest best, and
// records i in that letter's marks. The record is an index into G, so G must not be reordered
// afterwards.
void attach(std::vector<TGlyph>& G, const std::vector<Rect>& ink, const std::vector<bool>& mark, int i) {
  TGlyph& M = G[size_t(i)];
  const Rect& Mi = ink[size_t(i)];
  double s = M.size;
  double mx = (Mi.minX() + Mi.maxX()) / 2, my = (Mi.minY() + Mi.maxY()) / 2;
  bool dot = M.k && M.k->dots > 0;
  const fonts::GlyphRef* ref = dot && M.f ? M.f->reference() : nullptr;
  std::vector<int> cands;
  // A mark is usually drawn after its letter, so eight glyphs back are tried but only two ahead.
  for (int q = i - 1; q >= std::max(i - 8, 0); --q) cands.push_back(q);
  for (int q = i + 1; q <= i + 2 && q < int(G.size()); ++q) cands.push_back(q);

  int best = -1, bestPart = 0, bestH = 2;
  double bestScore = INFINITY;
  for (int q : cands) {
    const TGlyph& Q = G[size_t(q)];
    const Rect& Qi = ink[size_t(q)];
    if (mark[size_t(q)] || Q.fill != M.fill || std::fabs(Q.angle - M.angle) > 0.01) continue;
    if (!(my >= Qi.minY() - 0.7 * s && my <= Qi.maxY() + 0.7 * s)) continue;
    std::string qt = Q.k ? Q.k->u : std::string();
    auto letters = script::scalars(qt);
    // For a dot, an Arabic glyph of several letters is cut into equal slices, one per letter.
    // Other glyphs count as one part.
    int n = dot && letters.size() >= 2 && fonts::GlyphRef::arabic(qt) ? int(letters.size()) : 1;
    double width = Qi.maxX() - Qi.minX();
    bool markUp = (Qi.minY() + Qi.maxY()) / 2 > my;
    for (int k = 0; k < n; ++k) {
      // Slices run from the right, as Arabic reads: a box from 100 to 130 with three letters gives
      // 120 to 130 for k = 0 and 100 to 110 for k = 2.
      double hi = Qi.maxX() - width * k / n, lo = Qi.maxX() - width * (k + 1) / n;
      double d =
          lo - 0.08 * s <= mx && mx <= hi + 0.08 * s ? 0 : std::min(std::fabs(mx - hi), std::fabs(mx - lo)) + 0.08 * s;
      if (d > 0.6 * s) continue;
      int h = 0;
      if (dot) {
        std::string L = n < 2 ? qt : fonts::fonttext::utf8(letters[size_t(k)]);
        std::vector<catalogue::Dot> on;
        // Dots attached earlier to the same part are judged together with this one, so the result
        // depends on marks being attached in list order.
        for (const TGlyph::Mark& j : Q.marks) {
          const TGlyph& D = G[size_t(j.i)];
          if (D.k && D.k->dots > 0 && j.part == k) on.push_back({D.k->h, D.k->dots, j.up});
        }
        on.push_back({M.k->h, M.k->dots, markUp});
        h = catalogue::fit(ref, L, on, M.k->h);
      }
      // At size 10, a fit of 2 costs 5, a letter drawn after the mark costs 3 and each step of
      // distance in the list costs 0.1. The distance between centres weighs little and mostly
      // separates near ties.
      double score =
          std::fabs((lo + hi) / 2 - mx) * 0.02 + d + std::abs(q - i) * s * 0.01 + (q > i ? 0.3 * s : 0) + h * s * 0.25;
      if (score < bestScore) {
        bestScore = score, best = q, bestPart = k, bestH = h;
      }
    }
  }
  if (best < 0) {
    // Nothing scored, so the closest earlier letter is taken at any distance, with the worst fit.
    // If there is none, the mark stays unattached.
    for (int q = i - 1; q >= 0; --q)
      if (!mark[size_t(q)]) {
        best = q, bestPart = 0, bestH = 2;
        break;
      }
    if (best < 0) return;
  }
  TGlyph& Q = G[size_t(best)];
  const Rect& Qi = ink[size_t(best)];
  Q.marks.push_back({i, (Qi.minY() + Qi.maxY()) / 2 > my, bestPart});
  if (dot && bestH == 2) Q.bad = true;
}

}  // namespace

// The order of the passes matters: settle() needs the a, b and base that measure() sets, and it
// may change k, which isMark() reads. Marks are then attached before the remaining glyphs are
// grouped into lines.
std::vector<std::string> PDFToSVG::lines(std::vector<TGlyph>& G) {
  std::vector<std::string> result;
  if (G.empty()) return result;
  std::vector<Rect> ink(G.size());
  for (size_t i = 0; i < G.size(); ++i) ink[i] = measure(G[i]);
  catalogue::settle(G);
  std::vector<bool> mark(G.size());
  for (size_t i = 0; i < G.size(); ++i) mark[i] = isMark(G[i]);
  for (size_t i = 0; i < G.size(); ++i)
    if (mark[i]) attach(G, ink, mark, int(i));

  struct Line {
    std::vector<int> idx;
    double start, end;
  };
  std::vector<Line> done;
  // Joins a finished line to the one before when look, baseline and position agree. The block is
  // not compared here, so pieces from adjacent blocks can become one line.
  auto store = [&](Line l) {
    if (!done.empty()) {
      Line& last = done.back();
      const TGlyph& P = G[size_t(last.idx.front())];
      const TGlyph& L = G[size_t(l.idx.front())];
      if (sameLook(L, P) && std::fabs(L.base - P.base) <= 0.25 * L.size && l.start <= last.end + L.size &&
          l.end >= last.start - L.size) {
        last.idx.insert(last.idx.end(), l.idx.begin(), l.idx.end());
        last.start = std::min(last.start, l.start);
        last.end = std::max(last.end, l.end);
        return;
      }
    }
    done.push_back(std::move(l));
  };
  std::optional<Line> open;
  for (size_t i = 0; i < G.size(); ++i) {
    if (mark[i]) continue;
    const TGlyph& N = G[i];
    if (open) {
      const TGlyph& L = G[size_t(open->idx.front())];
      // The first glyph stands for the whole line, so small baseline shifts cannot add up. The
      // glyph may touch either end within one size, which lets a line grow leftwards too.
      if (N.blk == L.blk && sameLook(N, L) && std::fabs(N.base - L.base) <= 0.25 * N.size &&
          N.a <= open->end + L.size && N.b >= open->start - L.size) {
        open->idx.push_back(int(i));
        open->start = std::min(open->start, N.a);
        open->end = std::max(open->end, N.b);
        continue;
      }
      store(std::move(*open));
    }
    open = Line{{int(i)}, N.a, N.b};
  }
  if (open) store(std::move(*open));
  // A line for which line() gives nothing adds no entry, so there may be fewer results than lines.
  for (const Line& l : done)
    if (auto s = line(G, l.idx)) result.push_back(std::move(*s));
  return result;
}

}  // namespace pdf
