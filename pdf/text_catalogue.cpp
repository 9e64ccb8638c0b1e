#include "pdf/text_catalogue.h"

#include "fonts/glyph_ref.h"

namespace pdf::catalogue {

int fit(const fonts::GlyphRef* ref, std::string_view letter, const std::vector<Dot>&, uint64_t markHash) {
  if (!ref) return 2;
  auto it = ref->marksOn.find(std::string(letter));
  return it != ref->marksOn.end() && it->second.count(markHash) ? 1 : 2;
}

std::string letter(const fonts::GlyphRef*, std::string_view text, const std::vector<Dot>&) { return std::string(text); }

void lend(const fonts::GlyphRef&) {}

std::optional<std::string> boldFace(std::string_view) { return std::nullopt; }

}  // namespace pdf::catalogue
