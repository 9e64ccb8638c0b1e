// PDF font loading: widths, encodings, ToUnicode and cmap tables, identity.
#include "pdf/pdf_font.h"

#include <cmath>
#include <limits>

#include "fonts/glyph_names.h"
#include "fonts/glyph_ref.h"
#include "fonts/font_text.h"
#include "platform/fonts/font_face.h"
#include "platform/core/text.h"

namespace pdf {

using namespace fonts::fonttext;
using platform::PDFObject;

PDFFont::PDFFont() = default;
PDFFont::~PDFFont() = default;

namespace {

// A number usable as a code or a range end: finite and well inside the
// integer range, its fraction dropped.
std::optional<long long> codeNumber(const PDFObject& o) {
  auto v = o.number();
  // The range is tested while the value is still a double, because casting one that does not fit
  // is undefined. 65.9 becomes 65.
  if (!v || !std::isfinite(*v) || std::fabs(*v) > 2147483647.0) return std::nullopt;
  return (long long)std::trunc(*v);
}

std::optional<double> finite(const PDFObject& o) {
  auto v = o.number();
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

}  // namespace

// The order matters. dict and ps are set first because the simple path reads them for encodings
// and standard widths. ToUnicode is parsed after the encoding so that its entries replace letters
// guessed from it, and identity() works on the name without its subset tag.
std::unique_ptr<PDFFont> PDFFont::make(const PDFObject& d) {
  auto f = std::make_unique<PDFFont>();
  f->dict = d;
  PDFObject subtype = d.get("Subtype");
  // ABCDEF+Arial ends up as Arial; the length test below asks for at least one character after the
  // plus sign.
  f->ps = d.get("BaseFont").name().value_or("");
  // A subset tag: six characters and a plus sign.
  if (f->ps.size() >= 8 && f->ps[6] == '+') f->ps.erase(0, 7);
  if (subtype.name() == "Type0") f->composite(d);
  else f->simple(d, subtype);

  PDFObject tu = d.get("ToUnicode");
  if (tu.isStream()) {
    if (auto data = tu.data(MAX_TO_UNICODE)) f->parseCMap(data->bytes);
    // Only codes that the CMap itself set are in uniTrusted, so a stream that yields no usable
    // entry does not count as a map.
    f->hasMap = !f->uniTrusted.empty();
    // One Arabic text among the trusted codes is enough; letters that came from the encoding are
    // not consulted.
    for (int c : f->uniTrusted) {
      auto it = f->toUni.find(c);
      if (fonts::GlyphRef::arabic(it == f->toUni.end() ? std::string() : it->second)) {
        f->arabicMap = true;
        break;
      }
    }
  }
  f->identity();
  return f;
}

// Marks the font as two-byte before anything can fail, so codes are still split correctly when the
// descendant font is missing.
void PDFFont::composite(const PDFObject& d) {
  twoByte = true;
  PDFObject desc = d.get("DescendantFonts").at(0);
  if (!desc.isDict()) return;
  // A missing CIDToGIDMap and a name such as Identity both count as identity; only a stream holds
  // a real mapping.
  if (desc.get("Subtype").name() == "CIDFontType2") gidIdentity = !desc.get("CIDToGIDMap").isStream();
  dw = finite(desc.get("DW")).value_or(1000);
  PDFObject w = desc.get("W");
  size_t n = w.size();
  // Bounds the work, not the size of the map: ranges that overlap are counted again each time they
  // are written.
  long assigned = 0;
  // W mixes two forms: a first code with an array of widths, and a first code, last code and one
  // shared width. [10 [500 600] 20 22 250] gives 10 the width 500, 11 the width 600, and 20 to 22
  // the width 250.
  for (size_t i = 0; i < n && assigned < MAX_ASSIGNED;) {
    PDFObject a = w.at(i);
    // Without a number here the grouping is lost, so reading stops. A number that is out of range
    // merely leaves first empty, and its group is stepped over.
    if (!a.number()) break;
    auto first = codeNumber(a);
    PDFObject next = w.at(i + 1);
    if (next.isArray()) {
      size_t m = next.size();
      for (size_t j = 0; first && j < m && assigned < MAX_ASSIGNED; ++j) {
        long long code = *first + (long long)j;
        if (code > MAX_CODE) break;
        auto v = finite(next.at(j));
        // A bad width skips its own code only; the codes after it keep their places.
        if (!v || code < 0) continue;
        widths[int(code)] = *v;
        ++assigned;
      }
      i += 2;
      continue;
    }
    PDFObject lo = w.at(i + 1), wv = w.at(i + 2);
    if (!lo.number() || !wv.number()) break;
    auto last = codeNumber(lo);
    auto v = finite(wv);
    if (first && last && v && *last >= *first && *last - *first < 70000) {
      // Clamped before the loop, so a range that starts below zero spends none of the budget on
      // codes that cannot be stored.
      long long from = std::max(*first, 0LL), to = std::min(*last, (long long)MAX_CODE);
      if (to >= from) widths.reserve(std::min<size_t>(widths.size() + size_t(to - from + 1), MAX_CODE + 1));
      for (long long c = from; c <= to && assigned < MAX_ASSIGNED; ++c, ++assigned) widths[int(c)] = *v;
    }
    i += 3;
  }
}

// Text for a code comes from its Differences name, then Mac Roman for the upper half if that is
// the base, then Windows Latin. standardWidths runs last because it finds glyphs through the
// differences and texts gathered here.
void PDFFont::simple(const PDFObject& d, const PDFObject& subtype) {
  (void)subtype;
  long long firstChar = d.get("FirstChar").integer().value_or(0);
  PDFObject w = d.get("Widths");
  // Beyond the codes we keep, the sum below could overflow.
  size_t n = firstChar > MAX_CODE || firstChar < -(1LL << 40) ? 0 : w.size();
  // Widths below code 0 are passed over without shifting the rest: with FirstChar -2, the third
  // width belongs to code 0.
  for (size_t i = 0; i < n; ++i) {
    long long code = firstChar + (long long)i;
    if (code > MAX_CODE) break;
    auto v = finite(w.at(i));
    if (v && code >= 0) widths[int(code)] = *v;
  }

  PDFObject enc = d.get("Encoding");
  std::string base;
  if (enc.isDict()) {
    PDFObject diffs = enc.get("Differences");
    long long code = 0;
    size_t m = diffs.size();
    // A number sets the current code and each name takes it and moves on: [65 /A /B 97 /a] names
    // 65, 66 and 97.
    for (size_t i = 0; i < m; ++i) {
      PDFObject e = diffs.at(i);
      if (auto k = e.integer()) {
        code = *k;
      } else if (auto name = e.name()) {
        if (code >= 0 && code <= 255) differences_[int(code)] = *name;
        // Codes past 255 still advance so later names stay aligned; the limit keeps a huge
        // starting number from overflowing.
        if (code < (1LL << 40)) ++code;
      }
    }
    base = enc.get("BaseEncoding").name().value_or("");
  } else {
    base = enc.name().value_or("");
  }
  bool mac = base == "MacRomanEncoding";
  for (int c = 0; c <= 255; ++c) {
    auto it = differences_.find(c);
    if (it != differences_.end()) {
      if (auto t = fonts::GlyphNames::text(it->second)) {
        toUni[c] = *t;
        continue;
      }
      std::string l = platform::Text::lower(it->second);
      bool arabicForm = l.find("arab") != std::string::npos || l.compare(0, 6, "afii57") == 0;
      for (const auto& f : fonts::GlyphNames::FORMS()) arabicForm = arabicForm || endsWith(l, f);
      // An Arabic glyph name without known text leaves the code without any, since the Latin
      // letter of the base encoding would be wrong. Other unknown names fall through to that
      // letter.
      if (arabicForm) continue;
    }
    // Below 128 the two encodings agree on the printable characters, so only the upper half needs
    // the Mac table.
    if (mac && c >= 128) {
      if (auto t = macRoman(c)) {
        toUni[c] = *t;
        continue;
      }
    }
    if (auto t = winAnsi(c)) toUni[c] = *t;
  }
  if (enc.isNull()) ownEncoding();
  standardWidths(!w.isArray());
}

// A simple font without Encoding draws through its program's own encoding;
// where that is not the standard one, the Windows letters are wrong (a TeX
// font's "{" is an en dash), so the text comes from the glyph names.
void PDFFont::ownEncoding() {
  PDFObject fd = dict.get("FontDescriptor");
  bool type1 = fd.get("FontFile").isStream();
  PDFObject ff3 = fd.get("FontFile3");
  bool cff = ff3.isStream() && ff3.get("Subtype").name() == "Type1C";
  if (!type1 && !cff) return;
  const Program* p = program();
  // If the program cannot be loaded or uses the standard encoding, the letters set by simple()
  // stay.
  if (!p || !p->face->customEncoding()) return;
  for (int c = 0; c <= 255; ++c) {
    int g = p->face->encodedGlyph(c);
    std::string name = g > 0 ? p->face->glyphName(g) : std::string();
    std::optional<std::string> t;
    if (!name.empty() && name != ".notdef") t = fonts::GlyphNames::text(name);
    // A code whose glyph has no name with known text loses its Windows letter too, so no guess
    // remains beside the real names.
    if (t) toUni[c] = *t;
    else toUni.erase(c);
  }
}

// The standard fonts an old PDF names without Widths take them from the
// metric-compatible installed face.
void PDFFont::standardWidths(bool noWidths) {
  if (!noWidths) return;
  struct Std {
    const char* ps;
    const char* family;
    int weight;
    bool italic;
  };
  static const Std std14[] = {{"Times-Roman", "Times", 400, false},
                              {"Times-Bold", "Times", 700, false},
                              {"Times-Italic", "Times", 400, true},
                              {"Times-BoldItalic", "Times", 700, true},
                              {"Helvetica", "Helvetica", 400, false},
                              {"Helvetica-Bold", "Helvetica", 700, false},
                              {"Helvetica-Oblique", "Helvetica", 400, true},
                              {"Helvetica-BoldOblique", "Helvetica", 700, true},
                              {"Courier", "Courier", 400, false},
                              {"Courier-Bold", "Courier", 700, false},
                              {"Courier-Oblique", "Courier", 400, true},
                              {"Courier-BoldOblique", "Courier", 700, true},
                              {"Symbol", "Symbol", 400, false},
                              {"ZapfDingbats", "Dingbats", 400, false}};
  const Std* s = nullptr;
  // The name must match exactly, and ps has already lost any subset tag. Other fonts without
  // Widths get none from here.
  for (const Std& e : std14)
    if (ps == e.ps) s = &e;
  if (!s) return;
  auto m = platform::matchFamily(s->family, s->weight, s->italic);
  static const char* compatible[] = {"Nimbus Roman", "Nimbus Sans",     "Nimbus Mono PS",   "Standard Symbols PS",
                                     "D050000L",     "Liberation Sans", "Liberation Serif", "Liberation Mono"};
  // The system may answer with any substitute, but only these families share the advances of the
  // standard fonts. Passing this test also proves that m holds a match, which the code below
  // relies on.
  bool ok = false;
  for (const char* c : compatible) ok = ok || (m && m->family == c);
  if (!ok) return;
  bool symbolic = s->family == std::string("Symbol") || s->family == std::string("Dingbats");
  // Liberation Sans is a text face, so its advances say nothing about symbols or dingbats.
  if (symbolic && (!m || m->family == "Liberation Sans")) return;
  auto face = platform::FontFace::fromFile(m->file, m->index);
  if (!face || face->unitsPerEm() < 1) return;
  // Brings advances to thousandths of an em: 1229 units in a face of 2048 per em become about 600.
  double scale = 1000.0 / face->unitsPerEm();
  bool encoded = !dict.get("Encoding").isNull();
  for (int c = 0; c <= 255; ++c) {
    // The glyph is sought by its Differences name, then for a symbol font without Encoding by the
    // face's own encoding, and last by character. Codes with no glyph keep whatever width they
    // had.
    int g = 0;
    auto d = differences_.find(c);
    if (d != differences_.end()) g = face->glyphByName(d->second);
    if (!g && symbolic && !encoded) g = face->encodedGlyph(c);
    // A text of several letters (a ligature's) has no one character to
    // find its glyph by.
    if (!g) {
      auto t = toUni.find(c);
      if (t != toUni.end())
        if (auto u = only(t->second)) g = face->glyphForChar(*u);
    }
    if (g <= 0) continue;
    if (auto a = face->advance(g)) widths[c] = *a * scale;
  }
}

void PDFFont::identity() {
  installed = platform::installedFont(ps);
  // The lookup may return a font with another name, so only an exact PostScript name counts as the
  // same font; otherwise the result is dropped and the name is taken apart.
  if (installed && installed->ps == ps) {
    known = true;
    family = installed->family;
    italic = installed->italic;
    weight = installed->weight;
    return;
  }
  installed.reset();
  std::string part = ps;
  auto dash = ps.rfind('-');
  // The last hyphen separates family from style: TimesNewRomanPS-BoldMT gives the style boldmt,
  // hence weight 700, and the family TimesNewRoman once PS is cut.
  if (dash != std::string::npos) {
    part = ps.substr(0, dash);
    std::string style = platform::Text::lower(ps.substr(dash + 1));
    if (style.find("bold") != std::string::npos || style.find("black") != std::string::npos ||
        style.find("heavy") != std::string::npos)
      weight = 700;
    if (style.find("italic") != std::string::npos || style.find("oblique") != std::string::npos) italic = true;
  }
  for (const char* cut : {"MT", "PS"})
    for (size_t at; (at = part.find(cut)) != std::string::npos;) part.erase(at, 2);
  family = part;
}

// ------------------------------------------------------------- ToUnicode

namespace {

// The hex strings of a piece of CMap text, one at a time, so a long
// section costs no memory of its own.
struct Tokens {
  // A view into the caller's text, which must outlive the tokens handed out.
  std::string_view s;
  size_t i = 0;
  // Returns the text between brackets and leaves i just after the closing one. A second opening
  // bracket restarts the string, a stray closing one is ignored, and an unclosed string ends the
  // sequence.
  std::optional<std::string_view> next() {
    size_t open = std::string_view::npos;
    for (; i < s.size(); ++i) {
      if (s[i] == '<') open = i + 1;
      else if (s[i] == '>' && open != std::string_view::npos) return s.substr(open, i++ - open);
    }
    return std::nullopt;
  }
};

// A hex number with an optional sign: -1F is -31. The limit for negatives is one higher because
// the signed range reaches one further down, and the negation is done unsigned so that this lowest
// value does not overflow.
std::optional<long long> code(std::string_view t) {
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.remove_prefix(1);
  else if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) return std::nullopt;
  auto v = hex(t, neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1);
  if (!v) return std::nullopt;
  return neg ? (long long)(0 - *v) : (long long)*v;
}

// A hex string to text: groups of four characters as UTF-16 units.
std::string uni(std::string_view t) {
  // Groups are counted in characters, not bytes, so the text is decoded first; a malformed byte
  // becomes one replacement character and spoils only its own group.
  std::vector<uint16_t> units;
  std::u32string chars;
  for (size_t i = 0; i < t.size();) {
    size_t from = i;
    auto c = first(t.substr(i));
    unsigned char b = static_cast<unsigned char>(t[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (!c) len = 1;
    i = std::min(t.size(), from + len);
    chars.push_back(c ? *c : 0xFFFD);
  }
  // 00660069 gives the two letters fi, and D835DC00 gives a surrogate pair that joins into one
  // character. Fewer than four characters at the end are dropped.
  for (size_t g = 0; g + 4 <= chars.size(); g += 4) {
    std::string group;
    bool ascii = true;
    for (size_t k = 0; k < 4; ++k) {
      ascii = ascii && chars[g + k] < 0x80;
      // The cast can mangle a character above 127, but the ascii flag then discards the whole
      // group.
      group += char(chars[g + k]);
    }
    if (!ascii) continue;
    if (auto v = hex(group, 0xFFFF)) units.push_back(uint16_t(*v));
  }
  return fromUTF16(units);
}

}  // namespace

// Reads every bfchar section before any bfrange section, so for a code found in both the range
// wins, wherever it stands in the stream. No view of the text is kept afterwards.
void PDFFont::parseCMap(std::string_view text) {
  long assigned = 0;
  auto set = [&](long long c, std::string t) {
    // Counts refused codes as well, so a map full of unusable codes still reaches the limit.
    ++assigned;
    if (c < 0 || c > MAX_CODE) return;
    toUni[int(c)] = std::move(t);
    uniTrusted.insert(int(c));
  };
  for (size_t at = 0; assigned < MAX_ASSIGNED;) {
    size_t b = text.find("beginbfchar", at);
    if (b == std::string_view::npos) break;
    b += 11;
    size_t e = text.find("endbfchar", b);
    if (e == std::string_view::npos) break;
    Tokens t{text.substr(b, e - b)};
    while (assigned < MAX_ASSIGNED) {
      // The declarations are evaluated left to right, so from is the code and to its text.
      auto from = t.next(), to = t.next();
      if (!from || !to) break;
      if (auto c = code(*from)) set(*c, uni(*to));
    }
    at = e + 9;
  }
  for (size_t at = 0; assigned < MAX_ASSIGNED;) {
    size_t b = text.find("beginbfrange", at);
    if (b == std::string_view::npos) break;
    b += 12;
    size_t e = text.find("endbfrange", b);
    if (e == std::string_view::npos) break;
    std::string_view body = text.substr(b, e - b);
    // Each line is parsed by itself, so an incomplete range cannot borrow strings from the next
    // one.
    for (size_t ls = 0; ls < body.size() && assigned < MAX_ASSIGNED;) {
      size_t le = body.find_first_of("\r\n", ls);
      if (le == std::string_view::npos) le = body.size();
      std::string_view line = body.substr(ls, le - ls);
      ls = le + 1;
      Tokens t{line};
      auto t0 = t.next(), t1 = t.next(), t2 = t.next();
      if (!t2) continue;
      auto lo = code(*t0), hi = code(*t1);
      if (!lo || !hi || *hi < *lo) continue;
      // Both fit in 63 bits, so the difference is exact as unsigned.
      if (uint64_t(*hi) - uint64_t(*lo) >= 70000) continue;
      if (line.find('[') != std::string_view::npos) {
        long long j = 0;
        // The array form gives each code its own string: <10> <12> [<0041> <0042> <0043>] maps 16,
        // 17 and 18 to A, B and C. It stops at the end of the list or the range, whichever comes
        // first.
        for (auto d = t2; d && *lo + j <= *hi && assigned < MAX_ASSIGNED; d = t.next(), ++j) set(*lo + j, uni(*d));
        continue;
      }
      // With a single target the text counts up with the code: <20> <22> <0041> maps 32, 33 and 34
      // to A, B and C.
      auto dst = hex(*t2, 0xFFFFFFFF);
      if (!dst) continue;
      size_t span = size_t(std::min<long long>(*hi, MAX_CODE) - std::max<long long>(*lo, 0) + 1);
      if (*hi >= 0 && *lo <= MAX_CODE) {
        toUni.reserve(std::min<size_t>(toUni.size() + span, MAX_CODE + 1));
        uniTrusted.reserve(std::min<size_t>(uniTrusted.size() + span, MAX_CODE + 1));
      }
      for (long long k = 0; *lo + k <= *hi && assigned < MAX_ASSIGNED; ++k) {
        uint64_t v = *dst + uint64_t(k);
        long long c = *lo + k;
        if (c > MAX_CODE) break;
        if (c < 0) {
          k = -*lo - 1;  // straight on to code 0
          continue;
        }
        if (scalar(v)) set(c, utf8(char32_t(v)));
      }
    }
    at = e + 10;
  }
}

// ------------------------------------------------------------- cmap tables

namespace {

// Big-endian reads from a font table. A read past the end returns nothing, so offsets taken from
// the file can be tried without a check beforehand.
struct Bytes {
  std::string_view b;
  std::optional<uint32_t> u16(uint64_t at) const {
    if (at + 2 > b.size()) return std::nullopt;
    return uint32_t(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
  }
};

// Reads one cmap subtable at off into a map from code to glyph. Formats 0, 4 and 6 are understood;
// any other gives an empty map.
PDFFont::CodeMap subtable(const Bytes& t, uint64_t off) {
  PDFFont::CodeMap m;
  long assigned = 0;
  auto put = [&](long long code, uint32_t g) {
    ++assigned;
    // Glyph 0 is the missing glyph, so leaving it out makes an absent code and an unmapped one
    // look the same.
    if (g != 0 && code >= 0 && code <= PDFFont::MAX_CODE) m[int(code)] = int(g);
  };
  uint32_t format = t.u16(off).value_or(0);
  if (format == 0) {
    for (int j = 0; j < 256; ++j)
      if (off + 6 + j < t.b.size()) put(j, static_cast<unsigned char>(t.b[off + 6 + j]));
  } else if (format == 4) {
    auto seg2 = t.u16(off + 6);
    if (!seg2 || *seg2 == 0) return m;
    // S is twice the number of segments, hence the length in bytes of each parallel array. With
    // two segments S is 4: end codes start at 14, start codes at 20 after two padding bytes,
    // deltas at 24 and range offsets at 28.
    uint64_t S = *seg2;
    for (uint64_t s = 0; s < S && assigned < PDFFont::MAX_ASSIGNED; s += 2) {
      uint32_t end = t.u16(off + 14 + s).value_or(0), start = t.u16(off + 16 + S + s).value_or(0);
      uint32_t delta = t.u16(off + 16 + 2 * S + s).value_or(0);
      uint64_t roAt = off + 16 + 3 * S + s;
      uint32_t ro = t.u16(roAt).value_or(0);
      // The closing segment at 0xFFFF is only a terminator, and the clamp below keeps that code
      // out of wider segments.
      if (end < start || (start == 0xFFFF && end == 0xFFFF)) continue;
      end = std::min(end, 0xFFFEu);
      for (uint32_t c = start; c <= end && assigned < PDFFont::MAX_ASSIGNED; ++c) {
        if (ro == 0) {
          // The delta wraps at 65536, which is how it expresses a negative shift: code 65 with
          // delta 65476 gives glyph 5.
          put(c, (c + delta) & 0xFFFF);
        } else {
          // The offset counts from the position of its own entry, not from the table start. With
          // an offset of 4, the second code of the segment is read 6 bytes after roAt.
          auto idx = t.u16(roAt + ro + 2ull * (c - start));
          // A zero entry means no glyph, so the delta must not be added to it; it still uses up
          // budget.
          if (!idx || *idx == 0) {
            ++assigned;
            continue;
          }
          put(c, (*idx + delta) & 0xFFFF);
        }
      }
    }
  } else if (format == 6) {
    uint32_t firstCode = t.u16(off + 6).value_or(0);
    auto count = t.u16(off + 8);
    if (!count) return m;
    // A dense array with one glyph per code: with first code 32, the third entry belongs to 34. A
    // truncated table keeps what was read.
    for (uint32_t k = 0; k < *count; ++k) {
      auto g = t.u16(off + 10 + 2ull * k);
      if (!g) break;
      put((long long)firstCode + k, *g);
    }
  }
  return m;
}

}  // namespace

// The first map comes from platform 3 and the second from platform 1, both with encoding 0. Other
// records are skipped, and a later record of the same kind replaces an earlier one.
std::pair<PDFFont::CodeMap, PDFFont::CodeMap> PDFFont::cmaps(std::string_view table) {
  std::pair<CodeMap, CodeMap> out;
  if (table.size() <= 3) return out;
  Bytes t{table};
  uint32_t n = t.u16(2).value_or(0);
  for (uint32_t i = 0; i < n; ++i) {
    // Records of 8 bytes follow a 4-byte header; the offset in each counts from the start of the
    // whole table.
    uint64_t rec = 4 + 8ull * i;
    uint32_t platform = t.u16(rec).value_or(0), encoding = t.u16(rec + 2).value_or(0);
    if (rec >= table.size()) break;  // records past the end read as nothing
    uint32_t off = t.u16(rec + 4).value_or(0) << 16 | t.u16(rec + 6).value_or(0);
    if (encoding != 0 || (platform != 3 && platform != 1) || off >= table.size()) continue;
    (platform == 3 ? out.first : out.second) = subtable(t, off);
  }
  return out;
}

}  // namespace pdf
