// libFuzzer target over PDF fonts. The first byte picks the input:
//   0  ToUnicode CMap text
//   1  a `cmap` table
//   2  a font program (any format FreeType takes): names (and their
//      text), encodings, outlines, hashes and boxes of its first glyphs
//   3  a font dictionary in PDF syntax, then a NUL and the bytes of a
//      stream it may name as @S (a program, a CMap, a CIDToGIDMap), read
//      as PDF import reads it: make, program, glyph ids and looks
// Seeds: fuzz/corpus_fonts (written by fuzz/make_font_seeds.py).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fonts/glyph_names.h"
#include "fonts/glyph_ref.h"
#include "pdf/pdf_font.h"
#include "platform/fonts/font_face.h"
#include "platform/pdf/pdf_writer.h"

namespace {

void face(std::string bytes) {
  auto f = platform::FontFace::fromBytes(std::move(bytes));
  if (!f) return;
  f->format();
  f->postScriptName();
  f->customEncoding();
  if (auto t = f->table("cmap")) pdf::PDFFont::cmaps(*t);
  int n = std::min(f->glyphCount(), 64);
  for (int g = 0; g < n; ++g) {
    fonts::GlyphNames::text(f->glyphName(g));
    fonts::GlyphRef::hash(*f, g);
    f->inkBox(g);
    f->advance(g);
  }
  for (int c = 0; c < 256; ++c) f->encodedGlyph(c);
  f->glyphForChar('A');
  f->glyphByName("A");
}

void dictionary(std::string_view in) {
  size_t nul = in.find('\0');
  std::string dict(in.substr(0, nul));
  std::string stream = nul == std::string_view::npos ? std::string() : std::string(in.substr(nul + 1));
  platform::PDFWriter w;
  int s = w.reserve();
  if (!w.setStream(s, "<< >>", stream)) return;
  for (size_t at; (at = dict.find("@S")) != std::string::npos;) dict.replace(at, 2, std::to_string(s) + " 0 R");
  int font = w.add(dict);
  if (!font) return;
  w.addPage("[0 0 10 10]", "", "<< /Font << /F " + std::to_string(font) + " 0 R >> >>");
  std::string bytes = w.document();
  auto doc = platform::PDFDocument::open(bytes);
  if (!doc) return;
  auto page = doc->page(1);
  if (!page) return;
  auto f = pdf::PDFFont::make(page->resources().get("Font").get("F"));
  f->program();
  for (int c : {0, 1, 2, 32, 65, 0x7B, 255, 256, 0xFFFF}) {
    f->gid(c);
    f->look(c);
  }
  f->reverse();
  f->recover(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      pdf::PDFFont f;
      f.parseCMap(in);
      break;
    }
    case 1: pdf::PDFFont::cmaps(in); break;
    case 2: face(std::string(in)); break;
    default: dictionary(in); break;
  }
  return 0;
}
