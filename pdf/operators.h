// The content operators of PDF and their handlers: pdf/operators.cpp lists
// every one, so the table is the map of what import draws.
#pragma once

#include <span>
#include <string_view>

#include "platform/pdf_reader.h"

namespace pdf {

// Declarations are enough here because the handlers take both by reference; a source file that
// uses their members needs the full definitions.
class PDFToSVG;
struct PageState;

namespace ops {

using Handler = void (*)(PDFToSVG&, PageState&, platform::PDFScanner&);

// One row of the operator list. Both strings are views that own nothing, so a row must be filled
// from text that outlives it, as the literals in pdf/operators.cpp do.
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
void save(PDFToSVG&, PageState&, platform::PDFScanner&);
// PageState::stackFloor sets the limit for a surplus Q inside a form, which must not pop a state
// saved by the form's caller.
void restore(PDFToSVG&, PageState&, platform::PDFScanner&);
void concat(PDFToSVG&, PageState&, platform::PDFScanner&);
void lineWidth(PDFToSVG&, PageState&, platform::PDFScanner&);
void lineCap(PDFToSVG&, PageState&, platform::PDFScanner&);
void lineJoin(PDFToSVG&, PageState&, platform::PDFScanner&);
void dash(PDFToSVG&, PageState&, platform::PDFScanner&);
// Path construction and painting (pdf/pdf_to_svg.cpp).
void moveTo(PDFToSVG&, PageState&, platform::PDFScanner&);
void lineTo(PDFToSVG&, PageState&, platform::PDFScanner&);
void curveTo(PDFToSVG&, PageState&, platform::PDFScanner&);
// v carries two points instead of the three of c, since the current point serves as first control.
void curveToV(PDFToSVG&, PageState&, platform::PDFScanner&);
// y also carries two points; the last one serves as both second control and end.
void curveToY(PDFToSVG&, PageState&, platform::PDFScanner&);
void closePath(PDFToSVG&, PageState&, platform::PDFScanner&);
void rectangle(PDFToSVG&, PageState&, platform::PDFScanner&);
// Runs for both f and F, so it cannot tell which of the two the page used.
void fill(PDFToSVG&, PageState&, platform::PDFScanner&);
void fillEvenOdd(PDFToSVG&, PageState&, platform::PDFScanner&);
void stroke(PDFToSVG&, PageState&, platform::PDFScanner&);
// In the format, s equals h followed by S.
void closeStroke(PDFToSVG&, PageState&, platform::PDFScanner&);
void fillStroke(PDFToSVG&, PageState&, platform::PDFScanner&);
void fillStrokeEvenOdd(PDFToSVG&, PageState&, platform::PDFScanner&);
// Likewise b equals h followed by B, and the even-odd form below equals h followed by B*.
void closeFillStroke(PDFToSVG&, PageState&, platform::PDFScanner&);
void closeFillStrokeEvenOdd(PDFToSVG&, PageState&, platform::PDFScanner&);
// Although n paints nothing, it ends the path, and so is the usual place for a clip requested by W
// or W* to take effect.
void endPath(PDFToSVG&, PageState&, platform::PDFScanner&);
// In the format, W leaves the clip unchanged until the path's painting operator; PageState carries
// pendingClip and pendingEO across that gap.
void clip(PDFToSVG&, PageState&, platform::PDFScanner&);
void clipEvenOdd(PDFToSVG&, PageState&, platform::PDFScanner&);
// Forms, images and marked content (pdf/pdf_to_svg.cpp, pdf/images.cpp).
void xObject(PDFToSVG&, PageState&, platform::PDFScanner&);
void beginImage(PDFToSVG&, PageState&, platform::PDFScanner&);
// Takes the inline image from the scanner as a ready stream, so it relies on the scanner having
// read the data already.
void endImage(PDFToSVG&, PageState&, platform::PDFScanner&);
void beginMarked(PDFToSVG&, PageState&, platform::PDFScanner&);
void beginMarkedPlain(PDFToSVG&, PageState&, platform::PDFScanner&);
// Closes the innermost section, whether BDC or BMC opened it, so both must keep the nesting count
// in step.
void endMarked(PDFToSVG&, PageState&, platform::PDFScanner&);
// Colour (pdf/colour_space.cpp).
void fillGray(PDFToSVG&, PageState&, platform::PDFScanner&);
void strokeGray(PDFToSVG&, PageState&, platform::PDFScanner&);
void fillRGB(PDFToSVG&, PageState&, platform::PDFScanner&);
void strokeRGB(PDFToSVG&, PageState&, platform::PDFScanner&);
void fillCMYK(PDFToSVG&, PageState&, platform::PDFScanner&);
void strokeCMYK(PDFToSVG&, PageState&, platform::PDFScanner&);
void fillSpace(PDFToSVG&, PageState&, platform::PDFScanner&);
void strokeSpace(PDFToSVG&, PageState&, platform::PDFScanner&);
// Shared by sc and scn, so the operands may be plain components or end in a pattern name.
void fillColour(PDFToSVG&, PageState&, platform::PDFScanner&);
void strokeColour(PDFToSVG&, PageState&, platform::PDFScanner&);
// Shadings (pdf/shadings.cpp).
void shading(PDFToSVG&, PageState&, platform::PDFScanner&);
// Transparency (pdf/transparency.cpp).
void extGState(PDFToSVG&, PageState&, platform::PDFScanner&);

// Text (pdf/text_show.cpp).
void beginText(PDFToSVG&, PageState&, platform::PDFScanner&);
void endText(PDFToSVG&, PageState&, platform::PDFScanner&);
void textFont(PDFToSVG&, PageState&, platform::PDFScanner&);
void charSpacing(PDFToSVG&, PageState&, platform::PDFScanner&);
void wordSpacing(PDFToSVG&, PageState&, platform::PDFScanner&);
// The operand of Tz is a percentage: 100 means normal width.
void hScale(PDFToSVG&, PageState&, platform::PDFScanner&);
void leading(PDFToSVG&, PageState&, platform::PDFScanner&);
void rise(PDFToSVG&, PageState&, platform::PDFScanner&);
void renderMode(PDFToSVG&, PageState&, platform::PDFScanner&);
void textMove(PDFToSVG&, PageState&, platform::PDFScanner&);
// In the format, TD also sets the leading to minus its vertical operand: 0 -14 TD gives a leading
// of 14.
void textMoveLead(PDFToSVG&, PageState&, platform::PDFScanner&);
void textMatrix(PDFToSVG&, PageState&, platform::PDFScanner&);
void nextLine(PDFToSVG&, PageState&, platform::PDFScanner&);
void showText(PDFToSVG&, PageState&, platform::PDFScanner&);
void nextLineShow(PDFToSVG&, PageState&, platform::PDFScanner&);
// The operands come in the order word spacing, character spacing, string, so popping them from the
// end yields the string first.
void spacingNextLineShow(PDFToSVG&, PageState&, platform::PDFScanner&);
// Numbers in the TJ array are thousandths of the font size and are subtracted: 120 at size 10
// moves back by 1.2.
void showPositioned(PDFToSVG&, PageState&, platform::PDFScanner&);

}  // namespace ops
}  // namespace pdf
