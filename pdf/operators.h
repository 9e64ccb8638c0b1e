// The content operators of PDF and their handlers: pdf/operators.cpp lists
// every one, so the table is the map of what import draws.
#pragma once

#include <span>
#include <string_view>

#include "platform/pdf/pdf_reader.h"

namespace pdf {

class PDFToSVG;

namespace ops {

using Handler = void (*)(PDFToSVG&, platform::PDFScanner&);

struct Operator {
  std::string_view name;
  Handler run;  // nothing: not handled yet, the scanner skips it
  std::string_view what;
};

// Every content operator of the format, each once.
std::span<const Operator> all();
// The built operators by name, numbered as in all().
const platform::PDFOperatorTable& table();

// Graphics state (pdf/pdf_to_svg.cpp).
void save(PDFToSVG&, platform::PDFScanner&);
void restore(PDFToSVG&, platform::PDFScanner&);
void concat(PDFToSVG&, platform::PDFScanner&);
void lineWidth(PDFToSVG&, platform::PDFScanner&);
void lineCap(PDFToSVG&, platform::PDFScanner&);
void lineJoin(PDFToSVG&, platform::PDFScanner&);
void dash(PDFToSVG&, platform::PDFScanner&);
// Path construction and painting (pdf/pdf_to_svg.cpp).
void moveTo(PDFToSVG&, platform::PDFScanner&);
void lineTo(PDFToSVG&, platform::PDFScanner&);
void curveTo(PDFToSVG&, platform::PDFScanner&);
void curveToV(PDFToSVG&, platform::PDFScanner&);
void curveToY(PDFToSVG&, platform::PDFScanner&);
void closePath(PDFToSVG&, platform::PDFScanner&);
void rectangle(PDFToSVG&, platform::PDFScanner&);
void fill(PDFToSVG&, platform::PDFScanner&);
void fillEvenOdd(PDFToSVG&, platform::PDFScanner&);
void stroke(PDFToSVG&, platform::PDFScanner&);
void closeStroke(PDFToSVG&, platform::PDFScanner&);
void fillStroke(PDFToSVG&, platform::PDFScanner&);
void fillStrokeEvenOdd(PDFToSVG&, platform::PDFScanner&);
void closeFillStroke(PDFToSVG&, platform::PDFScanner&);
void closeFillStrokeEvenOdd(PDFToSVG&, platform::PDFScanner&);
void endPath(PDFToSVG&, platform::PDFScanner&);
void clip(PDFToSVG&, platform::PDFScanner&);
void clipEvenOdd(PDFToSVG&, platform::PDFScanner&);
// Forms, images and marked content (pdf/pdf_to_svg.cpp, pdf/images.cpp).
void xObject(PDFToSVG&, platform::PDFScanner&);
void beginImage(PDFToSVG&, platform::PDFScanner&);
void endImage(PDFToSVG&, platform::PDFScanner&);
void beginMarked(PDFToSVG&, platform::PDFScanner&);
void beginMarkedPlain(PDFToSVG&, platform::PDFScanner&);
void endMarked(PDFToSVG&, platform::PDFScanner&);
// Colour (pdf/colour_space.cpp).
void fillGray(PDFToSVG&, platform::PDFScanner&);
void strokeGray(PDFToSVG&, platform::PDFScanner&);
void fillRGB(PDFToSVG&, platform::PDFScanner&);
void strokeRGB(PDFToSVG&, platform::PDFScanner&);
void fillCMYK(PDFToSVG&, platform::PDFScanner&);
void strokeCMYK(PDFToSVG&, platform::PDFScanner&);
void fillSpace(PDFToSVG&, platform::PDFScanner&);
void strokeSpace(PDFToSVG&, platform::PDFScanner&);
void fillColour(PDFToSVG&, platform::PDFScanner&);
void strokeColour(PDFToSVG&, platform::PDFScanner&);
// Shadings (pdf/shadings.cpp).
void shading(PDFToSVG&, platform::PDFScanner&);
// Transparency (pdf/transparency.cpp).
void extGState(PDFToSVG&, platform::PDFScanner&);

// Text (pdf/text_show.cpp).
void beginText(PDFToSVG&, platform::PDFScanner&);
void endText(PDFToSVG&, platform::PDFScanner&);
void textFont(PDFToSVG&, platform::PDFScanner&);
void charSpacing(PDFToSVG&, platform::PDFScanner&);
void wordSpacing(PDFToSVG&, platform::PDFScanner&);
void hScale(PDFToSVG&, platform::PDFScanner&);
void leading(PDFToSVG&, platform::PDFScanner&);
void rise(PDFToSVG&, platform::PDFScanner&);
void renderMode(PDFToSVG&, platform::PDFScanner&);
void textMove(PDFToSVG&, platform::PDFScanner&);
void textMoveLead(PDFToSVG&, platform::PDFScanner&);
void textMatrix(PDFToSVG&, platform::PDFScanner&);
void nextLine(PDFToSVG&, platform::PDFScanner&);
void showText(PDFToSVG&, platform::PDFScanner&);
void nextLineShow(PDFToSVG&, platform::PDFScanner&);
void spacingNextLineShow(PDFToSVG&, platform::PDFScanner&);
void showPositioned(PDFToSVG&, platform::PDFScanner&);

}  // namespace ops
}  // namespace pdf
