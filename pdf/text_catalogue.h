// Where the glyph catalogue meets the text writer: how well a dot fits a
// letter, the letter a skeleton and its dots make, and the face a line
// names. Without a catalogue (PDFFont::reference() none) dots fit worst, no
// letter is rebuilt and the font's own names stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fonts {
class GlyphRef;
}

namespace pdf {
struct TGlyph;
}

namespace pdf::catalogue {

// Glyphs whose outline the catalogue knows as letters of several scripts
// take the letter of their word's script: the nearest letters on either
// side up to a space or a gap, else the script most of the glyphs of the
// same block show; the catalogue's own text where they do not tell. Call
// once the glyphs are measured (a, b, base set).
void settle(std::vector<TGlyph>& G);

// One dot glyph attached to a letter.
struct Dot {
  uint64_t h = 0;  // its outline hash
  int dots = 0;    // how many dots it draws
  bool up = false;
};

// The fit of a dot glyph on letter `letter`: 0 when the letter's dot table
// takes the dots, 1 when the catalogue has seen this mark on the letter, 2
// otherwise. `dots` holds the dots already on that letter part plus this one
// (last).
int fit(const fonts::GlyphRef* ref, std::string_view letter, const std::vector<Dot>& dots, uint64_t markHash);
// The text a letter and its dots make; the text itself when nothing fits.
std::string letter(const fonts::GlyphRef* ref, std::string_view text, const std::vector<Dot>& dots);

// Makes the catalogue's font usable by name in this process where it has to
// be lent first.
void lend(const fonts::GlyphRef& ref);
// The bold face of a family that only a lent font has, by PostScript name.
std::optional<std::string> boldFace(std::string_view family);

}  // namespace pdf::catalogue
