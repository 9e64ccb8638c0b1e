// libFuzzer target over glyph catalogues. The first byte picks the input:
//   0  a GSUB table for the reader alone
//   1  a font program analysed into a catalogue, with letters rebuilt from
//      its own compositions
// Seeds: fuzz/corpus_glyphs, every fixture font for each reader
// (fuzz/make_font_seeds.py), and the fixture fonts as they are (GSUB):
//   fuzz_glyphs -max_len=65536 WORK fuzz/corpus_glyphs tests/fixtures/fonts
#include <cstddef>
#include <cstdint>
#include <string>

#include "fonts/glyph_ref.h"
#include "fonts/gsub.h"
#include "platform/fonts/font_face.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    fonts::GSUB g(rest);
    size_t n = 0;
    for (const auto& l : g.lookups) n += l.single.size() + l.alt.size() + l.multi.size() + l.liga.size();
    return n > fonts::GSUB::MAX_ENTRIES ? 1 : 0;
  }
  auto face = platform::FontFace::fromBytes(std::move(rest));
  if (!face) return 0;
  auto ref = fonts::GlyphRef::analyse(*face, fonts::GlyphRef::identity(*face));
  for (const auto& [body, marks] : ref->marksOn) {
    std::vector<fonts::GlyphRef::Mark> ms;
    for (uint64_t h : marks) ms.push_back({h, ref->dots.count(h) ? ref->dots.at(h) : 0, true});
    ref->letter(body, ms);
    if (!ms.empty()) ref->fit(body, ms[0], ms);
  }
  ref->bytes();
  return 0;
}
