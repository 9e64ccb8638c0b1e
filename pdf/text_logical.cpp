// Logical order for a line drawn right to left glyph by glyph in visual
// order: the glyphs read from the right, numbers and Latin runs kept in
// their own left-to-right order.
#include "fonts/glyph_ref.h"
#include "pdf/pdf_to_svg.h"
#include "pdf/text_script.h"

namespace pdf {

namespace {

std::string_view textOf(const TGlyph& g) { return g.k ? std::string_view(g.k->u) : std::string_view(); }

bool leftToRight(const TGlyph& g) {
  auto t = textOf(g);
  if (t.empty()) return false;
  char32_t c = script::first(t);
  return script::numeric(c) || (script::alphabetic(c) && !script::inRTL(c));
}

bool joiner(const TGlyph& g) {
  auto t = textOf(g);
  char32_t c = t.empty() ? U'x' : script::first(t);
  return c < 0x80 && std::string_view(" .,:/-%+_@&").find(char(c)) != std::string_view::npos;
}

}  // namespace

std::vector<int> PDFToSVG::logical(const std::vector<int>& visual, const std::vector<TGlyph>& G) {
  std::vector<int> r(visual.rbegin(), visual.rend());
  size_t n = r.size();
  std::vector<int> out;
  out.reserve(n);
  for (size_t e = 0; e < n;) {
    const TGlyph& g = G[size_t(r[e])];
    if (!leftToRight(g)) {
      out.push_back(r[e++]);
      continue;
    }
    size_t w = e;
    for (size_t v = e + 1; v < n; ++v) {
      if (leftToRight(G[size_t(r[v])])) {
        w = v;
        continue;
      }
      bool next = v + 1 < n && (leftToRight(G[size_t(r[v + 1])]) || (v + 2 < n && leftToRight(G[size_t(r[v + 2])])));
      if (joiner(G[size_t(r[v])]) && next && !fonts::GlyphRef::arabic(textOf(G[size_t(r[v + 1])]))) continue;
      break;
    }
    for (size_t k = w + 1; k-- > e;) out.push_back(r[k]);
    e = w + 1;
  }
  return out;
}

}  // namespace pdf
