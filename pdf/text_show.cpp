// The text operators: text state, positioning and showing strings as glyph
// records.
#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "pdf/pdf_to_svg.h"

namespace pdf {

using platform::PDFObject;
using platform::PDFScanner;

// Starts from the line matrix, not from where the last glyph ended. With leading 12 and no
// scaling, a line begun at (72, 700) is followed by one at (72, 688).
void PDFToSVG::nextLine() {
  txt.tlm = Affine::translate(0, -gs.text.tl).concat(txt.tlm);
  txt.tm = txt.tlm;
}

// Looks in the document's fonts first, then in the page's cache, keyed by object id. Null when the
// resource is not a dictionary, and show() then does nothing.
PDFFont* PDFToSVG::font(PDFScanner& s, const std::string& name) {
  PDFObject d = s.contentStream().resource("Font", name);
  if (!d.isDict()) return nullptr;
  if (txt.docFonts)
    if (PDFFont* f = txt.docFonts->get(d)) return f;
  auto& slot = txt.fontCache[d.id()];
  if (!slot) slot = PDFFont::make(d);
  return slot.get();
}

// Places one TGlyph per code and moves the text matrix past it. The matrix moves even when nothing
// is recorded, so that later strings still land in the right place.
void PDFToSVG::show(std::string_view bytes) {
  TextState& t = gs.text;
  if (!t.font || bytes.empty()) return;
  PDFFont& f = *t.font;
  // Modes 3 and 7 paint nothing: invisible text, and text used only for clipping.
  bool record = t.tr != 3 && t.tr != 7 && hiddenDepth == 0;
  bool strokeMode = t.tr == 1 || t.tr == 5;
  std::string colour = (strokeMode ? gs.stroke : gs.fill).value_or("#000000");
  double alpha = strokeMode ? gs.CA : gs.ca;
  // Spacing 0.5 at size 10 is a track of 50; size 0 would divide by zero.
  double track = t.size == 0 ? 0 : t.tc / t.size * 1000;
  Affine tail = gs.ctm.concat(flip);
  double lineScale = gs.lw * std::hypot(gs.ctm.a, gs.ctm.b);
  const ClipState& clip = gs.clip;
  Rect clipBox = clip.box.grown(1);

  const double* small = nullptr;
  if (!f.twoByte) {
    auto [it, made] = txt.oneByteWidths.try_emplace(&f);
    // Filled only when the entry is new; a code without a width gets 500, half an em.
    if (made)
      for (int c = 0; c < 256; ++c) {
        auto wi = f.widths.find(c);
        it->second[size_t(c)] = (wi != f.widths.end() ? wi->second : 500) / 1000;
      }
    small = it->second.data();
  }
  Affine glyphSpace{t.size * t.tz, 0, 0, t.size, 0, t.rise};
  // Only the text matrix's translation moves within a string, so the size
  // and the angle of its glyphs are those of the first.
  Affine first = glyphSpace.concat(txt.tm).concat(tail);
  // The size is the length of the transformed y axis, so horizontal scaling does not change it;
  // the angle is that of the x axis.
  double size = std::hypot(first.c, first.d), angle = std::atan2(first.b, first.a);
  if (record) {
    // Room for the whole string at once rather than growing glyph by glyph.
    size_t room = std::min(bytes.size(), PageText::MAX_RECORDS - std::min(txt.records, PageText::MAX_RECORDS));
    // At least doubling keeps many short strings from reallocating the list each time.
    if (txt.tg.size() + room > txt.tg.capacity()) txt.tg.reserve(std::max(txt.tg.size() + room, 2 * txt.tg.capacity()));
  }

  for (size_t i = 0; i < bytes.size();) {
    int code;
    double w0;
    if (f.twoByte) {
      if (i + 1 < bytes.size()) {
        code = static_cast<unsigned char>(bytes[i]) * 256 + static_cast<unsigned char>(bytes[i + 1]);
        i += 2;
      } else {
        // An odd last byte is read as a code by itself.
        code = static_cast<unsigned char>(bytes[i]);
        ++i;
      }
      auto wi = f.widths.find(code);
      w0 = (wi != f.widths.end() ? wi->second : f.dw) / 1000;
    } else {
      code = static_cast<unsigned char>(bytes[i]);
      ++i;
      w0 = small[code];
    }
    bool keep = record && txt.records < PageText::MAX_RECORDS;
    Affine T;
    // Taken before the advance below, which already belongs to the next glyph.
    if (keep) T = glyphSpace.concat(txt.tm).concat(tail);
    // Size 10, width 0.5, spacing 1 and scaling 0.8 give (5 + 1) * 0.8 = 4.8.
    double tx = (t.size * w0 + t.tc) * t.tz;
    // Word spacing applies to the single-byte code 32 only, never to two-byte fonts.
    if (!f.twoByte && code == 32) tx += t.tw * t.tz;
    // The move is a translation in text space.
    txt.tm.tx += tx * txt.tm.a;
    txt.tm.ty += tx * txt.tm.b;
    if (record && !keep && !txt.full) {
      // Logs once per page; the remaining glyphs still move the matrix.
      txt.full = true;
      app::log("PDF import: page " + std::to_string(pageNumber) + " holds more than " +
               std::to_string(PageText::MAX_RECORDS) + " glyphs; the rest is not read as text");
    }
    // A matrix that overflowed places nothing.
    if (!keep || !std::isfinite(T.a + T.b + T.c + T.d + T.tx + T.ty)) continue;
    ++txt.records;
    TGlyph g;
    g.f = &f;
    g.code = code;
    g.k = &f.look(code);
    g.o = T.apply({0, 0});
    g.T = T;
    g.size = size;
    g.angle = angle;
    g.w = w0;
    g.track = track;
    g.fill = colour;
    g.alpha = alpha;
    // Filled and stroked text counts as bold once its line is wider than 1.5% of the size: above
    // 0.18 at size 12.
    if ((t.tr == 2 || t.tr == 6) && lineScale > 0.015 * g.size) g.fb = true;
    if (clip.active()) {
      // A narrow or zero-width glyph is tested as 0.3 em wide, so its box keeps an area.
      double m = std::max(w0, 0.3);
      Rect box;
      for (Point p : {Point{0, -0.3}, Point{m, -0.3}, Point{m, 1}, Point{0, 1}}) box.add(T.apply(p));
      // Still recorded: line() drops a line only when all its glyphs are out.
      if (!box.intersects(clipBox)) g.out = true;
    }
    txt.tg.push_back(std::move(g));
  }
}

namespace ops {
namespace {

// Integers from operands: anything outside a sane range reads as 0.
int truncInt(double v) {
  // Negated so that NaN fails too; converting such values to int would be undefined.
  if (!(v > -1e9 && v < 1e9)) return 0;
  return int(v);
}

}  // namespace

void beginText(PDFToSVG&, PageState& st, PDFScanner&) { st.txt.tm = st.txt.tlm = Affine{}; }
void endText(PDFToSVG& p, PageState&, PDFScanner&) { p.flushText(); }
void textFont(PDFToSVG& p, PageState& st, PDFScanner& s) {
  // The size is the last operand, so it is read before the name. Without a name, both font and
  // size stay as they were.
  double size = PDFToSVG::nums(s, 1)[0];
  std::string name;
  if (!s.popName(name)) return;
  st.gs.text.size = size;
  st.gs.text.font = p.font(s, name);
}
void charSpacing(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.text.tc = PDFToSVG::nums(s, 1)[0]; }
void wordSpacing(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.text.tw = PDFToSVG::nums(s, 1)[0]; }
void hScale(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.text.tz = PDFToSVG::nums(s, 1)[0] / 100; }
void leading(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.text.tl = PDFToSVG::nums(s, 1)[0]; }
void rise(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.text.rise = PDFToSVG::nums(s, 1)[0]; }
void renderMode(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.text.tr = truncInt(PDFToSVG::nums(s, 1)[0]); }
void textMove(PDFToSVG&, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 2);
  st.txt.tlm = Affine::translate(v[0], v[1]).concat(st.txt.tlm);
  st.txt.tm = st.txt.tlm;
}
void textMoveLead(PDFToSVG&, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 2);
  // A move of -14 sets the leading to 14, which later nextLine() calls use.
  st.gs.text.tl = -v[1];
  st.txt.tlm = Affine::translate(v[0], v[1]).concat(st.txt.tlm);
  st.txt.tm = st.txt.tlm;
}
void textMatrix(PDFToSVG&, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 6);
  // Replaces both matrices rather than adding to them.
  st.txt.tm = st.txt.tlm = Affine{v[0], v[1], v[2], v[3], v[4], v[5]};
}
void nextLine(PDFToSVG& p, PageState&, PDFScanner&) { p.nextLine(); }
void showText(PDFToSVG& p, PageState&, PDFScanner& s) {
  std::string str;
  if (s.popString(str)) p.show(str);
}
void nextLineShow(PDFToSVG& p, PageState&, PDFScanner& s) {
  std::string str;
  bool got = s.popString(str);
  // The line moves even when no string was found.
  p.nextLine();
  if (got) p.show(str);
}
void spacingNextLineShow(PDFToSVG& p, PageState& st, PDFScanner& s) {
  std::string str;
  bool got = s.popString(str);
  // The string lies above the two numbers, so it is popped first. Both spacings stay in force
  // after this string.
  auto v = PDFToSVG::nums(s, 2);
  st.gs.text.tw = v[0];
  st.gs.text.tc = v[1];
  p.nextLine();
  if (got) p.show(str);
}
void showPositioned(PDFToSVG& p, PageState& st, PDFScanner& s) {
  PDFObject a;
  if (!s.popArray(a)) return;
  for (size_t i = 0, n = a.size(); i < n; ++i) {
    PDFObject e = a.at(i);
    if (e.kind() == PDFObject::Kind::String) {
      if (auto b = e.bytes()) p.show(*b);
    } else if (auto v = e.number(); v && std::isfinite(*v)) {
      const TextState& t = st.gs.text;
      // Positive numbers move back, in thousandths of the size: 120 at size 10 is 1.2 to the left
      // when unscaled.
      st.txt.tm = Affine::translate(-*v / 1000 * t.size * t.tz, 0).concat(st.txt.tm);
    }
  }
}

}  // namespace ops
}  // namespace pdf
