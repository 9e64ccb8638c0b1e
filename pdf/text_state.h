// The text state of PDF import: what q and Q save (TextState, inside the
// graphics state), one placed glyph (TGlyph), and what lives per page
// outside the saved state (PageText).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/geometry.h"
#include "pdf/pdf_font.h"

namespace pdf {

struct TextState {
  PDFFont* font = nullptr;  // owned by the page's font cache
  double size = 0;
  double tc = 0;  // character spacing
  double tw = 0;  // word spacing
  double tz = 1;  // horizontal scaling, as a fraction
  double tl = 0;  // leading
  int tr = 0;     // rendering mode
  double rise = 0;
};

// One placed glyph of a page.
struct TGlyph {
  PDFFont* f = nullptr;
  int code = 0;
  const PDFFont::Look* k = nullptr;  // kept by the font, which outlives the page's glyphs
  Point o;                           // origin in SVG space
  Affine T;                          // glyph space (ems, y up) to SVG space
  double size = 0;
  double angle = 0;  // of the baseline in SVG space, radians
  std::string fill;
  double alpha = 1;
  double track = 0;  // character spacing in thousandths of the size
  double w = 0;      // advance in ems
  // Set by the line builder: the advance along the baseline and the origin
  // across it; the dots and marks attached here, each with whether it lies
  // above and which letter of the glyph's text (from the end) it belongs to.
  double a = 0, b = 0, base = 0;
  int blk = 0;
  bool bad = false;  // a dot attached here found no letter
  bool out = false;  // wholly outside the clip box
  struct Mark {
    int i = 0;
    bool up = false;
    int part = 0;
  };
  std::vector<Mark> marks;
  bool fb = false;  // synthetic bold
};

struct PageText {
  Affine tm, tlm;
  std::vector<TGlyph> tg;
  std::vector<std::vector<TGlyph>> blocks;
  std::unordered_map<uintptr_t, std::unique_ptr<PDFFont>> fontCache;
  // The fonts of the document, read once for all its pages; the page's own
  // cache when null, and for direct font dictionaries.
  DocFonts* docFonts = nullptr;
  // Advances in ems of every code of a one-byte font, made on its first
  // string: a page shows thousands of short strings.
  std::unordered_map<const PDFFont*, std::array<double, 256>> oneByteWidths;
  // Glyph records of the page, bounded whatever one string holds.
  size_t records = 0;
  bool full = false;
  static constexpr size_t MAX_RECORDS = 1'000'000;
};

}  // namespace pdf
