/*
 * Binds each operator name of PDF page content to the function that carries it out, and gives the
 * scanner a lookup table built from that list. A row's position in the list is its number in the
 * table, so a number reported by the scanner leads back to its row through all(). Rows with no
 * handler stay in the list as documentation but are not registered. Adding or moving a row
 * renumbers the ones after it, which is harmless as long as both views come from this one array.
 */
#include "pdf/operators.h"

namespace pdf::ops {

namespace {

// In the order of the format's operator summary. Inline images come whole
// from the scanner: BI counts the image, EI draws it, ID never reaches here.
constexpr Operator OPERATORS[] = {
    {"b", closeFillStroke, "close, fill and stroke, non-zero"},
    {"B", fillStroke, "fill and stroke, non-zero"},
    {"b*", closeFillStrokeEvenOdd, "close, fill and stroke, even-odd"},
    {"B*", fillStrokeEvenOdd, "fill and stroke, even-odd"},
    {"BDC", beginMarked, "begin marked content with properties"},
    {"BI", beginImage, "begin inline image"},
    {"BMC", beginMarkedPlain, "begin marked content"},
    {"BT", beginText, "begin text"},
    {"BX", nullptr, "begin compatibility section"},
    {"c", curveTo, "cubic curve"},
    {"cm", concat, "concatenate matrix"},
    {"CS", strokeSpace, "stroke colour space"},
    {"cs", fillSpace, "fill colour space"},
    {"d", dash, "dash pattern"},
    {"d0", nullptr, "Type 3 glyph width"},
    {"d1", nullptr, "Type 3 glyph width and box"},
    {"Do", xObject, "draw form or image"},
    {"DP", nullptr, "marked-content point with properties"},
    {"EI", endImage, "end inline image"},
    {"EMC", endMarked, "end marked content"},
    {"ET", endText, "end text"},
    {"EX", nullptr, "end compatibility section"},
    {"f", fill, "fill, non-zero"},
    {"F", fill, "fill, non-zero (obsolete name)"},
    {"f*", fillEvenOdd, "fill, even-odd"},
    {"G", strokeGray, "stroke gray"},
    {"g", fillGray, "fill gray"},
    {"gs", extGState, "extended graphics state"},
    {"h", closePath, "close subpath"},
    {"i", nullptr, "flatness"},
    {"ID", nullptr, "inline image data (read by the scanner)"},
    {"j", lineJoin, "line join"},
    {"J", lineCap, "line cap"},
    {"K", strokeCMYK, "stroke CMYK"},
    {"k", fillCMYK, "fill CMYK"},
    {"l", lineTo, "line"},
    {"m", moveTo, "move"},
    {"M", nullptr, "miter limit"},
    {"MP", nullptr, "marked-content point"},
    {"n", endPath, "end path without painting"},
    {"q", save, "save state"},
    {"Q", restore, "restore state"},
    {"re", rectangle, "rectangle"},
    {"RG", strokeRGB, "stroke RGB"},
    {"rg", fillRGB, "fill RGB"},
    {"ri", nullptr, "rendering intent"},
    {"s", closeStroke, "close and stroke"},
    {"S", stroke, "stroke"},
    {"SC", strokeColour, "stroke colour"},
    {"sc", fillColour, "fill colour"},
    {"SCN", strokeColour, "stroke colour, patterns too"},
    {"scn", fillColour, "fill colour, patterns too"},
    {"sh", shading, "paint shading"},
    {"T*", nextLine, "next text line"},
    {"Tc", charSpacing, "character spacing"},
    {"Td", textMove, "move text position"},
    {"TD", textMoveLead, "move text position, set leading"},
    {"Tf", textFont, "font and size"},
    {"Tj", showText, "show text"},
    {"TJ", showPositioned, "show text with positions"},
    {"TL", leading, "leading"},
    {"Tm", textMatrix, "text matrix"},
    {"Tr", renderMode, "text rendering mode"},
    {"Ts", rise, "text rise"},
    {"Tw", wordSpacing, "word spacing"},
    {"Tz", hScale, "horizontal scaling"},
    {"v", curveToV, "cubic curve, first control at the current point"},
    {"w", lineWidth, "line width"},
    {"W", clip, "clip, non-zero"},
    {"W*", clipEvenOdd, "clip, even-odd"},
    {"y", curveToY, "cubic curve, second control at the end"},
    {"'", nextLineShow, "next line, show text"},
    {"\"", spacingNextLineShow, "spacing, next line, show text"},
};

// Registers the rows that have a handler under their index in OPERATORS. Skipped rows leave gaps
// instead of closing up: BX is row 8 and is left out, yet c is still registered as 9. Numbering
// the registered rows on their own would make indexes into all() point at the wrong handler.
platform::PDFOperatorTable build() {
  platform::PDFOperatorTable t;
  for (size_t i = 0; i < std::size(OPERATORS); ++i)
    if (OPERATORS[i].run) t.set(OPERATORS[i].name, int(i));
  return t;
}

}  // namespace

// The span views a constant array with static lifetime, so callers may keep it. It includes the
// rows whose run is null, so code that walks it must test run before calling.
std::span<const Operator> all() { return OPERATORS; }

// Built on the first call and kept for the rest of the program; later calls return the same
// object. The language makes this first initialisation happen once even if several threads arrive
// together.
const platform::PDFOperatorTable& table() {
  static const platform::PDFOperatorTable t = build();
  return t;
}

}  // namespace pdf::ops
