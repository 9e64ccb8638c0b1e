#include "pdf/text_catalogue.h"

#include <algorithm>
#include <cctype>

#include "fonts/glyph_ref.h"
#include "fonts/office.h"

namespace pdf::catalogue {
namespace {
fonts::GlyphRef::Mark mark(const Dot& d) { return {d.h, d.dots, d.up}; }
}  // namespace

int fit(const fonts::GlyphRef* ref, std::string_view letter, const std::vector<Dot>& dots, uint64_t markHash) {
  if (!ref) return 2;
  std::vector<fonts::GlyphRef::Mark> others;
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
  for (const fonts::OfficeFace& f : fonts::Office::all()) {
    if (f.family != family) continue;
    std::string low = f.ps;
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (low.find("bold") != std::string::npos && low.find("italic") == std::string::npos) return f.ps;
  }
  return std::nullopt;
}

}  // namespace pdf::catalogue
