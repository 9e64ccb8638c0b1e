// PDF fonts read from fixture PDFs: names, encodings, widths, ToUnicode
// CMaps, cmap tables, embedded programs and the look of each code.
#include <gtest/gtest.h>

#include <ctime>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include <zlib.h>

#include "fonts/glyph_ref.h"
#include "pdf/pdf_font.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"
#include "tests/support/pdf_fixture.h"

using pdf::PDFFont;
using platform::PDFDocument;

namespace {

// Hash that look() is expected to give for the square glyph. Both the TrueType and the bare CFF
// fixture are checked against it, so it has to come from the shape alone, whatever the program
// format.
constexpr uint64_t SQUARE = 13363346913714829035ull;

// Reads the fixture in binary, so no byte is translated. A file that cannot be opened gives an
// empty string, not an error at this point.
std::string fontFile(const std::string& name) {
  std::ifstream in(std::string(ZQ_FIXTURES) + "/fonts/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds the smallest file that carries a font: one page with no content, whose resources name the
// object "font" as /F. That key is set after the caller's objects are moved in, so an entry of the
// same name is overwritten.
std::unique_ptr<PDFDocument> fontDoc(const std::string& dict, std::map<std::string, fixture::Obj> objects) {
  fixture::Doc d;
  d.objects = std::move(objects);
  d.objects["font"] = {dict, std::nullopt};
  d.pages.push_back({"", "<< /Font << /F @font >> >>"});
  return PDFDocument::open(fixture::pdf(d));
}

// Pages count from 1. The font is reached through the page's resources, so the document must have
// opened before this is called.
platform::PDFObject fontOf(const PDFDocument& doc) { return doc.page(1)->resources().get("Font").get("F"); }

// Keeps the document alive beside the font made from it. Members are destroyed in reverse order,
// so the font goes first. The arrow reaches straight through to the font, which lets tests write
// f->ps.
struct Loaded {
  std::unique_ptr<PDFDocument> doc;
  std::unique_ptr<PDFFont> font;
  PDFFont* operator->() const { return font.get(); }
};

// A one-page file whose font /F is `dict`; other objects by @name.
Loaded load(const std::string& dict, std::map<std::string, fixture::Obj> objects = {}) {
  Loaded l;
  l.doc = fontDoc(dict, std::move(objects));
  EXPECT_TRUE(l.doc);
  // The check above cannot be an ASSERT, as this function returns a value. When the document did
  // not open, the font is made from an empty object instead of dereferencing null.
  l.font = PDFFont::make(l.doc ? fontOf(*l.doc) : platform::PDFObject());
  return l;
}

// Wraps only the mapping operators under test in a CMap prologue and epilogue. No codespace range
// is declared, so the font has to read the mappings without one.
std::string cmap(const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + body + "\nendcmap end end\n";
}

// Keeps "no entry" apart from "an entry with empty text": the first gives nullopt, the second an
// empty string, as a ToUnicode target of <> does.
std::optional<std::string> text(const PDFFont& f, int code) {
  auto it = f.toUni.find(code);
  if (it == f.toUni.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// A subset tag is dropped only when six letters and a plus sign precede a name:
// ABCDEF+Helvetica-Bold loses it, while AB+Foo and the bare ABCDEF+ stay whole. The family then
// loses style words and the PS and MT endings, and Black counts as weight 700 just like Bold.
TEST(PDFFont, NamesAndIdentity) {
  struct Case {
    const char* base;
    const char* ps;
    const char* family;
    int weight;
    bool italic;
  } cases[] = {
      {"/ABCDEF+Helvetica-Bold", "Helvetica-Bold", "Helvetica", 700, false},
      {"/AB+Foo", "AB+Foo", "AB+Foo", 400, false},
      {"/ABCDEF+", "ABCDEF+", "ABCDEF+", 400, false},
      {"/TimesNewRomanPS-BoldItalicMT", "TimesNewRomanPS-BoldItalicMT", "TimesNewRoman", 700, true},
      {"/ArialMT", "ArialMT", "Arial", 400, false},
      {"/Foo-BlackOblique", "Foo-BlackOblique", "Foo", 700, true},
  };
  for (const Case& c : cases) {
    auto f = load(std::string("<< /Type /Font /Subtype /TrueType /BaseFont ") + c.base + " >>");
    EXPECT_EQ(f->ps, c.ps) << c.base;
    EXPECT_EQ(f->family, c.family) << c.base;
    EXPECT_EQ(f->weight, c.weight) << c.base;
    EXPECT_EQ(f->italic, c.italic) << c.base;
    EXPECT_FALSE(f->known) << c.base;
  }
  // A font without BaseFont still loads and has an empty name.
  EXPECT_EQ(load("<< /Type /Font /Subtype /Type1 >>")->ps, "");
}

// Installed faces take their identity from fontconfig, not from the name.
TEST(PDFFont, InstalledFaces) {
  struct Case {
    const char* ps;
    const char* family;
    int weight;
    bool italic;
  } cases[] = {
      {"DejaVuSans-Bold", "DejaVu Sans", 700, false},
      {"NimbusSans-Italic", "Nimbus Sans", 400, true},
      {"NimbusRoman-BoldItalic", "Nimbus Roman", 700, true},
      {"Amiri-Regular", "Amiri", 400, false},
  };
  for (const Case& c : cases) {
    // The subset tag goes in front on purpose: it has to be stripped before the installed face can
    // be found by its PostScript name.
    auto f = load(std::string("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+") + c.ps + " >>");
    EXPECT_TRUE(f->known) << c.ps;
    EXPECT_EQ(f->family, c.family) << c.ps;
    EXPECT_EQ(f->weight, c.weight) << c.ps;
    EXPECT_EQ(f->italic, c.italic) << c.ps;
    // Must stop the test on failure, since the next lines dereference the installed face.
    ASSERT_TRUE(f->installed) << c.ps;
    // fonts-urw-base35 installs .otf, .t1 and .pfb copies: the sfnt one counts.
    std::string file = f->installed->file;
    EXPECT_TRUE(file.ends_with(".otf") || file.ends_with(".ttf")) << file;
  }
  // Names only fontconfig's aliases resolve are not installed.
  for (const char* ps : {"Helvetica", "Times-Roman", "dejavusans-bold"})
    EXPECT_FALSE(load(std::string("<< /Subtype /Type1 /BaseFont /") + ps + " >>")->known) << ps;
}

// In Differences a number sets the code and each name after it takes the next one: [24 /breve
// /caron 39 /quotesingle] gives 24, 25 and 39. An unknown name such as /foo leaves the base text
// "A" in place, whereas /beh.medi and /afii57999.fina leave the code with no text at all.
TEST(PDFFont, SimpleEncodings) {
  struct Case {
    const char* encoding;
    int code;
    std::optional<std::string> text;
  } cases[] = {
      {"/MacRomanEncoding", 0xD2, "\u201C"},
      {"/MacRomanEncoding", 0x41, "A"},
      {"/MacRomanEncoding", 0xDB, "\u20AC"},
      {"/WinAnsiEncoding", 0x80, "\u20AC"},
      {"/WinAnsiEncoding", 0x81, std::nullopt},
      {"<< /BaseEncoding /MacRomanEncoding /Differences [65 /quoteright] >>", 0x41, "\u2019"},
      {"<< /BaseEncoding /MacRomanEncoding >>", 0xA5, "\u2022"},
      {"<< /Differences [24 /breve /caron 39 /quotesingle] >>", 39, "'"},
      {"<< /Differences [24 /breve /caron 39 /quotesingle] >>", 24, "\u02D8"},
      {"<< /Differences [24 /breve /caron 39 /quotesingle] >>", 25, "\u02C7"},
      {"<< /Differences [24 /a /b 39 /quotesingle] >>", 25, "b"},
      {"<< /Differences [65 /beh.medi] >>", 0x41, std::nullopt},
      {"<< /Differences [65 /beh.init] >>", 0x41, "A"},
      {"<< /Differences [65 /foo] >>", 0x41, "A"},
      {"<< /Differences [65 /afii57400.fina] >>", 0x41, "\u0668"},
      {"<< /Differences [65 /afii57999.fina] >>", 0x41, std::nullopt},
      {"<< /Differences [65 /alefisolated] >>", 0x41, "\u0627"},
      {"<< /Differences [65 /uni0627] >>", 0x41, "\u0627"},
      {"/StandardEncoding", 0x7F, std::nullopt},
      {"/StandardEncoding", 0xA0, "\u00A0"},
  };
  for (const Case& c : cases) {
    auto f = load(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Foo /Encoding ") + c.encoding + " >>");
    EXPECT_EQ(text(*f.font, c.code), c.text) << c.encoding << " " << c.code;
    EXPECT_FALSE(f->twoByte);
  }
}

TEST(PDFFont, Widths) {
  // An entry that is no number still uses up its code: with FirstChar 32, 250 goes to 32, the
  // string takes 33 without a width, and 333.5 lands on 34.
  auto simple = load("<< /Subtype /TrueType /BaseFont /Foo /FirstChar 32 /Widths [250 (x) 333.5] >>");
  EXPECT_EQ(simple->widths, (std::unordered_map<int, double>{{32, 250}, {34, 333.5}}));
  // A simple font has no default width, so codes outside Widths fall back to 0.
  EXPECT_EQ(simple->dw, 0);

  // The descendant is a separate object behind a reference, so these cases also cover resolving
  // it.
  auto type0 = [](const std::string& descendant) {
    return load("<< /Subtype /Type0 /BaseFont /Foo /DescendantFonts [@d] >>", {{"d", {descendant, std::nullopt}}});
  };
  // W mixes two forms: "first [w w]" for consecutive codes and "first last w" for a range. The
  // first case gives codes 1 and 2 plus the eleven from 10 to 20, hence 13. Codes are clipped to
  // 0..65535, so [-5 2 7] leaves 0, 1 and 2. A range of 70000 codes is clipped but one of 70001 is
  // dropped whole. A bad range uses up its three numbers, and reading goes on after it.
  struct Case {
    const char* w;
    std::map<int, double> some;
    size_t count;
  } cases[] = {
      {"[1 [500 600] 10 20 250]", {{1, 500}, {2, 600}, {10, 250}, {20, 250}}, 13},
      {"[0 70000 1]", {}, 0},
      {"[0 69999 1]", {{0, 1}, {65535, 1}}, 65536},
      {"[-5 2 7]", {{0, 7}, {2, 7}}, 3},
      {"[65530 [1 2 3 4 5 6 7 8]]", {{65535, 6}}, 6},
      {"[1 99999999999999999999.5 5 5 6 7]", {{5, 7}, {6, 7}}, 2},
      {"[1 [2 /x 4] (y) 9 9 9]", {{1, 2}, {3, 4}}, 2},
      {"[9999999999 9999999999 5 1 1 8]", {{1, 8}}, 1},
  };
  for (const Case& c : cases) {
    auto f = type0(std::string("<< /Subtype /CIDFontType0 /W ") + c.w + " >>");
    EXPECT_TRUE(f->twoByte);
    EXPECT_EQ(f->widths.size(), c.count) << c.w;
    // A missing code compares as -1, which no case expects, so it shows up as a readable mismatch
    // instead of an exception from at().
    for (auto [code, w] : c.some) EXPECT_EQ(f->widths.count(code) ? f->widths.at(code) : -1, w) << c.w << " " << code;
    // 1000 is the default for a descendant without DW. The two checks after the loop show DW
    // replacing it, and 0 when there is no descendant at all.
    EXPECT_EQ(f->dw, 1000);
  }
  EXPECT_EQ(type0("<< /Subtype /CIDFontType0 /DW 500 >>")->dw, 500);
  EXPECT_EQ(load("<< /Subtype /Type0 /BaseFont /Foo >>")->dw, 0);
}

// Old files name the standard fonts without widths; the metric-compatible
// faces give them.
TEST(PDFFont, StandardFontWidths) {
  auto helv = load("<< /Subtype /Type1 /BaseFont /Helvetica >>");
  // The widths come from a substitute face, and using one must not mark the font itself as known.
  EXPECT_FALSE(helv->known);
  EXPECT_EQ(helv->widths.at('A'), 667);
  EXPECT_EQ(helv->widths.at(' '), 278);
  auto courier = load("<< /Subtype /Type1 /BaseFont /Courier-Bold /Encoding /WinAnsiEncoding >>");
  EXPECT_EQ(courier->widths.at('i'), 600);
  auto times = load("<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [65 /emdash] >> >>");
  // The width follows the glyph the encoding puts at the code: Differences turns 65 into an em
  // dash, which is 1000 wide, so the letter A's own width must not appear here.
  EXPECT_EQ(times->widths.at('A'), 1000);
  // Widths of its own stay.
  auto own = load("<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [500] >>");
  EXPECT_EQ(own->widths, (std::unordered_map<int, double>{{65, 500}}));
}

// Only a stream in CIDToGIDMap turns identity off for a CIDFontType2. A missing entry or an
// unexpected name counts as identity. A CIDFontType0 is not an identity font even when it says
// /Identity.
TEST(PDFFont, IdentityMaps) {
  struct Case {
    const char* descendant;
    bool identity;
  } cases[] = {
      {"<< /Subtype /CIDFontType2 /CIDToGIDMap /Identity >>", true},
      {"<< /Subtype /CIDFontType2 >>", true},
      {"<< /Subtype /CIDFontType2 /CIDToGIDMap /Other >>", true},
      {"<< /Subtype /CIDFontType2 /CIDToGIDMap @map >>", false},
      {"<< /Subtype /CIDFontType0 /CIDToGIDMap /Identity >>", false},
  };
  for (const Case& c : cases) {
    // The map stream is defined in every case, but only the one that refers to @map uses it. Its
    // length is given explicitly because the data starts with a zero byte.
    auto f = load("<< /Subtype /Type0 /BaseFont /Foo /DescendantFonts [@d] >>",
                  {{"d", {c.descendant, std::nullopt}}, {"map", {"<< >>", std::string("\0\1", 2)}}});
    EXPECT_EQ(f->gidIdentity, c.identity) << c.descendant;
  }
}

// Each map sits on a Type1 font whose own encoding gives 0x41 the text "A", so a rejected mapping
// shows as "A" without trust. Range targets count up from the first: <0020> <0022> <0041> sends
// 0x22 to 0x41 + 2, "C", and 0xFFFF from 4E00 reaches U+14DFF. A bfrange beats a bfchar for the
// same code, whichever comes first.
TEST(PDFFont, ToUnicodeCMaps) {
  struct Case {
    std::string body;
    int code;
    std::optional<std::string> text;
    // False marks cases where the text comes from the encoding, because the map's entry was out of
    // range, malformed or outside its begin and end operators.
    bool trusted = true;
  } cases[] = {
      {"1 beginbfchar <0041> <0062> endbfchar", 0x41, "b"},
      {"1 beginbfchar <41> <00660066006C> endbfchar", 0x41, "ffl"},
      {"1 beginbfchar <41> <D83DDE00> endbfchar", 0x41, "\U0001F600"},
      {"1 beginbfchar <41> <D83D> endbfchar", 0x41, "\uFFFD"},
      {"1 beginbfchar <41> <004100> endbfchar", 0x41, "A", true},
      {"1 beginbfchar <41> <> endbfchar", 0x41, ""},
      {"1 beginbfrange\n<0000> <0002> [<0041> <0042> <0043>]\nendbfrange", 2, "C"},
      {"1 beginbfrange\n<0000> <0005> [<0041>]\nendbfrange", 1, std::nullopt},
      {"1 beginbfrange\n<0020> <0022> <0041>\nendbfrange", 0x22, "C"},
      {"1 beginbfrange\n<0000> <0002> <00660069>\nendbfrange", 0, std::nullopt},
      {"2 beginbfrange\r\n<0001> <0001> <0041>\r\n<0002> <0002> <0042>\r\nendbfrange", 2, "B"},
      {"1 beginbfrange\n<0000> <FFFF> <4E00>\nendbfrange", 0xFFFF, "\U00014DFF"},
      {"1 beginbfrange\n<0000> <11170> <0041>\nendbfrange", 0, std::nullopt},
      {"1 beginbfrange\n<D7FF> <D800> <D7FF>\nendbfrange", 0xD800, std::nullopt},
      {"1 beginbfchar <41> <0061> endbfchar 1 beginbfrange\n<41> <41> <0062>\nendbfrange", 0x41, "b"},
      {"1 beginbfrange\n<41> <41> <0062>\nendbfrange 1 beginbfchar <41> <0061> endbfchar", 0x41, "b"},
      {"1 beginbfchar <10041> <0061> endbfchar", 0x41, "A", false},
      {"1 beginbfchar <-1> <0061> <zz> <0062> endbfchar", 0x41, "A", false},
      {"1 beginbfchar <41> <0061> endbfchar <42> <0062>", 0x42, "B", false},
      {"1 beginbfrange\n<FFFFFFFFFFFFFFF0> <FFFFFFFFFFFFFFFF> <0041>\nendbfrange", 0x41, "A", false},
      {"1 beginbfrange\n<-7FFFFFFFFFFFFFFF> <7FFFFFFFFFFFFFFF> <0041>\nendbfrange", 0x41, "A", false},
  };
  for (const Case& c : cases) {
    auto f = load("<< /Subtype /Type1 /BaseFont /Foo /ToUnicode @tu >>", {{"tu", {"<< >>", cmap(c.body)}}});
    EXPECT_EQ(text(*f.font, c.code), c.text) << c.body;
    // Trust needs both a text and the map as its source, so a case that expects no text also
    // expects no trust, whatever its flag says.
    EXPECT_EQ(f->uniTrusted.count(c.code) == 1, c.text.has_value() && c.trusted) << c.body;
  }
}

TEST(PDFFont, MapFlags) {
  // The Arabic letter comes from Differences and the map holds only Latin, so arabicMap must stay
  // false: the flag describes the ToUnicode map, not the font's text as a whole.
  auto latin =
      load("<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [66 /alefisolated] >> /ToUnicode @tu >>",
           {{"tu", {"<< >>", cmap("1 beginbfchar <41> <0041> endbfchar")}}});
  EXPECT_TRUE(latin->hasMap);
  EXPECT_FALSE(latin->arabicMap);
  EXPECT_EQ(text(*latin.font, 'B'), "\u0627");
  auto arabic = load("<< /Subtype /Type0 /BaseFont /Foo /ToUnicode @tu >>",
                     {{"tu", {"<< >>", cmap("1 beginbfchar <0003> <FEFB> endbfchar")}}});
  EXPECT_TRUE(arabic->hasMap);
  EXPECT_TRUE(arabic->arabicMap);
  auto empty = load("<< /Subtype /Type1 /BaseFont /Foo /ToUnicode @tu >>", {{"tu", {"<< >>", cmap("")}}});
  // A ToUnicode stream that is present but maps nothing counts as having no map.
  EXPECT_FALSE(empty->hasMap);
}

// The cmap reader: (3, 0) and (1, 0) subtables only, the last of each
// platform winning, nothing read past the end.
TEST(PDFFont, CmapTables) {
  // Font tables are big-endian, so the high byte goes first. Masking keeps the low 16 bits, which
  // lets fmt4 pass negative deltas.
  auto u16 = [](int v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
  auto u32 = [&](long v) { return u16(int(v >> 16)) + u16(int(v & 0xFFFF)); };
  // Format 4 with segments (start, end, delta) and a closing 0xFFFF one.
  auto fmt4 = [&](std::vector<std::array<int, 3>> segs) {
    std::string ends, starts, deltas, ros;
    for (auto& s : segs) ends += u16(s[1]), starts += u16(s[0]), deltas += u16(s[2]), ros += u16(0);
    int n = int(segs.size());
    return u16(4) + u16(0) + u16(0) + u16(2 * n) + u16(0) + u16(0) + u16(0) + ends + u16(0) + starts + deltas + ros;
  };
  // Lays out the table header, one 8-byte record per subtable and then the subtables. Offsets
  // count from the start of the table, so the first is 4 + 8 * n.
  auto table = [&](std::vector<std::pair<std::pair<int, int>, std::string>> subs) {
    std::string head = u16(0) + u16(int(subs.size())), body;
    long off = 4 + 8 * long(subs.size());
    for (auto& [pe, data] : subs) {
      head += u16(pe.first) + u16(pe.second) + u32(off + long(body.size()));
      body += data;
    }
    return head + body;
  };
  // Format 0 has a 6-byte header and one glyph byte per code, 262 bytes in all, so the glyph for a
  // code sits at 6 + code.
  std::string fmt0 = u16(0) + u16(262) + u16(0) + std::string(256, '\0');
  fmt0[6 + 'A'] = 7;
  // A format 12 number followed by zeros, which yields no mappings.
  std::string fmt12 = u16(12) + std::string(20, '\0');

  auto [s1, r1] = PDFFont::cmaps(table({{{3, 0}, fmt4({{0xF020, 0xF041, 0x1000 - 0xF020}, {0xFFFF, 0xFFFF, 1}})}}));
  // 0xF020 to 0xF041 is 34 codes; the closing 0xFFFF segment adds none.
  EXPECT_EQ(s1.size(), 34u);
  // The delta wraps: 0x1000 - 0xF020 is stored as 0x1FE0, and 0xF041 + 0x1FE0 = 0x11021, of which
  // the low 16 bits are 0x1021.
  EXPECT_EQ(s1.at(0xF041), 0x1021);
  EXPECT_TRUE(r1.empty());
  auto [s2, r2] = PDFFont::cmaps(table({{{3, 1}, fmt4({{0x41, 0x41, 1}})}}));
  EXPECT_TRUE(s2.empty() && r2.empty());
  // The second (3, 0) subtable replaces the first even though it is empty; the two are not merged.
  // In the (1, 0) one, codes with glyph 0 are left out, so only 'A' remains of 256.
  auto [s3, r3] = PDFFont::cmaps(table({{{3, 0}, fmt4({{0x41, 0x41, 1}})}, {{3, 0}, fmt12}, {{1, 0}, fmt0}}));
  EXPECT_TRUE(s3.empty());
  EXPECT_EQ(r3, (PDFFont::CodeMap{{'A', 7}}));
  auto [s4, r4] = PDFFont::cmaps(table({{{3, 0}, fmt4({{0xFF00, 0xFFFF, 1}})}}));
  EXPECT_EQ(s4.size(), 255u);  // stops at 0xFFFE
  EXPECT_FALSE(s4.count(0xFFFF));
  // Format 6 from code 0x20 with three glyphs: 5, 0 and 9. The middle code, 0x21, has glyph 0 and
  // gets no entry.
  std::string six = u16(6) + u16(0) + u16(0) + u16(0x20) + u16(3) + u16(5) + u16(0) + u16(9);
  auto [s5, r5] = PDFFont::cmaps(table({{{1, 0}, six}}));
  EXPECT_EQ(r5, (PDFFont::CodeMap{{0x20, 5}, {0x22, 9}}));
  // Cut short anywhere: fewer entries, never a read past the end.
  std::string whole = table({{{3, 0}, fmt4({{0x20, 0x7E, 3}, {0xFFFF, 0xFFFF, 1}})}, {{1, 0}, fmt0}});
  // Each prefix is tried, from the empty string to the whole table, so cuts fall inside headers,
  // records and arrays alike.
  for (size_t n = 0; n <= whole.size(); ++n) {
    auto [s, r] = PDFFont::cmaps(std::string_view(whole).substr(0, n));
    EXPECT_LE(s.size(), 65535u);
    EXPECT_LE(r.size(), 256u);
  }
}

// Glyph names: tests/fonts/glyph_names_test.cpp.
TEST(PDFFont, WindowsEncoding) {
  // The codes include gaps in the encoding, 0x7F and 0x81, and 300, which is past one byte: each
  // must give no text.
  struct Win {
    int code;
    std::optional<std::string> text;
  } win[] = {{0x80, "\u20AC"}, {0x81, std::nullopt}, {0x7F, std::nullopt},
             {0xA0, "\u00A0"}, {0x41, "A"},          {300, std::nullopt}};
  for (const Win& w : win) EXPECT_EQ(PDFFont::winAnsi(w.code), w.text) << w.code;
}

// ------------------------------------------------------------ looks

namespace {

const char* SIMPLE_TT = "<< /Subtype /TrueType /BaseFont /ABCDEF+NorvantaTestSymbol /FontDescriptor @fd %s >>";

// The template must contain %s: without it find() gives npos and replace() throws.
std::string format(const char* f, const std::string& extra) {
  std::string s(f);
  return s.replace(s.find("%s"), 2, extra);
}

// Adds a descriptor "fd" and the font file "prog" to the caller's objects, replacing any of those
// names. The key chooses the slot, such as FontFile2 for TrueType, and the font dictionary has to
// refer to @fd itself.
std::map<std::string, fixture::Obj> program(const char* key, const std::string& file, const std::string& streamDict,
                                            std::map<std::string, fixture::Obj> more = {}) {
  more["fd"] = {std::string("<< /Type /FontDescriptor /FontName /Foo /") + key + " @prog >>", std::nullopt};
  more["prog"] = {streamDict, fontFile(file)};
  return more;
}

}  // namespace

TEST(PDFFontLook, TrustAndFallbacks) {
  auto plain = load("<< /Subtype /Type1 /BaseFont /Foo >>");
  const auto& a = plain.font->look('A');
  EXPECT_EQ(a.u, "A");
  EXPECT_TRUE(a.known);
  // Comparing addresses shows that the second call returns the stored result, and that the first
  // reference is still good.
  EXPECT_EQ(&plain.font->look('A'), &a);  // worked out once
  EXPECT_EQ(plain->look(1).u, "");
  EXPECT_FALSE(plain->look(1).known);
  EXPECT_TRUE(plain->look(32).known);

  auto mapped = load("<< /Subtype /Type1 /BaseFont /Foo /ToUnicode @tu >>",
                     {{"tu", {"<< >>", cmap("2 beginbfchar <42> <0062> <43> <FFFD> endbfchar")}}});
  EXPECT_EQ(mapped->look('B').u, "b");
  EXPECT_TRUE(mapped->look('B').known);
  // Once a font has a map, its encoding alone is not believed: 'A' is missing from the map and 'C'
  // maps to U+FFFD, so both come back empty and unknown.
  for (int c : {'A', 'C'}) {
    EXPECT_EQ(mapped->look(c).u, "") << c;
    EXPECT_FALSE(mapped->look(c).known) << c;
  }
  EXPECT_TRUE(mapped->look(32).known);  // a one-byte space

  auto cid = load("<< /Subtype /Type0 /BaseFont /Foo /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>");
  // With two-byte codes and no map a code says nothing about text, so even 32 is not taken for a
  // space.
  for (int c : {32, 65}) {
    EXPECT_EQ(cid->look(c).u, "");
    EXPECT_FALSE(cid->look(c).known);
  }
  // Presentation forms and no-break spaces come back clean.
  auto forms = load("<< /Subtype /Type1 /BaseFont /Foo /ToUnicode @tu >>",
                    {{"tu", {"<< >>", cmap("2 beginbfchar <41> <00A0> <42> <0061FEFB> endbfchar")}}});
  EXPECT_EQ(forms->look('A').u, " ");
}

// A symbol TrueType: code 0x41 reaches its square through 0xF041.
TEST(PDFFontLook, SymbolTrueType) {
  // The map covers only 0x7A, a code the program has no glyph for. It is there so that the other
  // codes lose the trust their encoding would give them.
  auto f = load(
      format(SIMPLE_TT, "/ToUnicode @tu"),
      program("FontFile2", "symbol.ttf", "<< >>", {{"tu", {"<< >>", cmap("1 beginbfchar <7A> <007A> endbfchar")}}}));
  const auto* p = f->program();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->upem, 1000);
  EXPECT_EQ(f->gid(0x41), 2);
  const auto& sq = f->look(0x41);
  EXPECT_EQ(sq.h, SQUARE);
  ASSERT_TRUE(sq.ink);
  EXPECT_EQ(*sq.ink, geometry::Rect::make(0, 0, 0.1, 0.1));
  // Hash and ink are found from the outline, yet the character stays unknown: a shape alone does
  // not name it.
  EXPECT_FALSE(sq.known);
  EXPECT_EQ(fonts::GlyphRef::hash(*p->face, 2), (fonts::GlyphRef::Hash{SQUARE, 1}));
  // Empty outlines: a space is known as a space at code 32 only.
  EXPECT_EQ(f->look(0x20).u, " ");
  EXPECT_TRUE(f->look(0x20).known);
  // An empty outline has nothing to hash, so h is 0.
  EXPECT_EQ(f->look(0x20).h, 0u);
  EXPECT_EQ(f->gid(0x7A), std::nullopt);
  EXPECT_FALSE(f->reference());
}

TEST(PDFFontLook, EmptyOutlineUnderAMap) {
  // Code 0x50 is named space; the symbol program finds it by that name.
  auto f = load(
      format(SIMPLE_TT, "/Encoding << /Differences [80 /space] >> /ToUnicode @tu"),
      program("FontFile2", "symbol.ttf", "<< >>", {{"tu", {"<< >>", cmap("1 beginbfchar <7A> <007A> endbfchar")}}}));
  EXPECT_EQ(f->gid(0x50), 1);
  // Known with empty text: the glyph is found to draw nothing, but only code 0x20 yields a space
  // character for that.
  EXPECT_EQ(f->look(0x50).u, "");
  EXPECT_TRUE(f->look(0x50).known);
}

TEST(PDFFontLook, CIDToGIDMapStream) {
  auto f = load("<< /Subtype /Type0 /BaseFont /Foo /DescendantFonts [@d] >>",
                program("FontFile2", "symbol.ttf", "<< >>",
                        {{"d", {"<< /Subtype /CIDFontType2 /FontDescriptor @fd /CIDToGIDMap @map >>", std::nullopt}},
                         {"map", {"<< >>", std::string("\0\0\0\2\0", 5)}}}));
  ASSERT_TRUE(f->program());
  // The map holds two big-endian bytes per code. Code 0 gets glyph 0, which counts as none, code 1
  // gets 2, and code 2 has just one byte left, so it gets nothing.
  EXPECT_EQ(f->gid(0), std::nullopt);
  EXPECT_EQ(f->gid(1), 2);
  EXPECT_EQ(f->gid(2), std::nullopt);
  EXPECT_EQ(f->look(1).h, SQUARE);
  // Without a map the code is the glyph id, below the glyph count.
  auto id = load("<< /Subtype /Type0 /BaseFont /Foo /DescendantFonts [@d] >>",
                 program("FontFile2", "symbol.ttf", "<< >>",
                         {{"d", {"<< /Subtype /CIDFontType2 /FontDescriptor @fd >>", std::nullopt}}}));
  // The program has three glyphs, so 2 is the last valid id and 3 is refused.
  EXPECT_EQ(id->gid(2), 2);
  EXPECT_EQ(id->gid(3), std::nullopt);
}

// A bare CFF with its own encoding: glyph-name text for a font without
// Encoding, and the program's encoding for codes nothing else reaches.
TEST(PDFFontLook, CustomEncodedCFF) {
  const char* dict = "<< /Subtype /Type1 /BaseFont /NorvantaTestCustom /FontDescriptor @fd %s >>";
  auto own = load(format(dict, ""), program("FontFile3", "custom.cff", "<< /Subtype /Type1C >>"));
  // Without an Encoding the text comes from the program's own glyph names, so 0x7B is an en dash
  // and not the brace other encodings put there. A code the program does not encode, such as 0x61,
  // gets no text.
  EXPECT_EQ(text(*own.font, 0x7B), "\u2013");
  EXPECT_EQ(text(*own.font, 0x41), "A");
  EXPECT_EQ(text(*own.font, 0x61), std::nullopt);
  EXPECT_EQ(own->look(0x7B).u, "\u2013");
  EXPECT_TRUE(own->look(0x7B).known);

  auto win = load(format(dict, "/Encoding /WinAnsiEncoding /ToUnicode @tu"),
                  program("FontFile3", "custom.cff", "<< /Subtype /Type1C >>",
                          {{"tu", {"<< >>", cmap("1 beginbfchar <7A> <007A> endbfchar")}}}));
  // Text and glyph part ways here: WinAnsiEncoding calls the code a brace, while the glyph drawn
  // is the program's dash. The ink checked below is the dash's.
  EXPECT_EQ(text(*win.font, 0x7B), "{");
  ASSERT_TRUE(win->program());
  EXPECT_EQ(win->program()->face->format(), "CFF");
  EXPECT_EQ(win->gid(0x7B), 2);  // the en dash, through the program's encoding
  const auto& dash = win->look(0x7B);
  ASSERT_TRUE(dash.ink);
  EXPECT_DOUBLE_EQ(dash.ink->minX(), 0);
  EXPECT_DOUBLE_EQ(dash.ink->minY(), 0.2);
  EXPECT_DOUBLE_EQ(dash.ink->width(), 0.5);
  EXPECT_DOUBLE_EQ(dash.ink->height(), 0.05);
  // A CFF contour ends in its close alone too: the same square.
  EXPECT_EQ(win->look('A').h, SQUARE);
}

TEST(PDFFontLook, RecoverFromTheInstalledFont) {
  // Must come before load(), because whether a font is installed is settled while it is being
  // made.
  ASSERT_TRUE(platform::lendFontFile(std::string(ZQ_FIXTURES) + "/fonts/arabic.ttf"));
  auto f = load("<< /Subtype /Type0 /BaseFont /NorvantaTestArabic-Regular /DescendantFonts [@d] >>",
                {{"d", {"<< /Subtype /CIDFontType2 /CIDToGIDMap /Identity >>", std::nullopt}}});
  ASSERT_TRUE(f->known);
  EXPECT_EQ(f->family, "Norvanta Test Arabic");
  EXPECT_TRUE(f->gidIdentity);
  // Glyph ids are looked up backwards in the installed font. One ligature glyph can give two
  // letters, as 2 does, and recover() may return a presentation form unchanged, as 4 does. Glyph 0
  // and ids without a character give nothing.
  struct Case {
    int gid;
    std::optional<std::string> text;
  } cases[] = {{2, "\u0644\u0627"}, {3, "\u0628\u0627"}, {4, "\uFEFC"}, {1, " "}, {0, std::nullopt}, {9, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(f->recover(c.gid), c.text) << c.gid;
    // With no ToUnicode map, a code is known exactly when recovery finds text for it.
    EXPECT_EQ(f->look(c.gid).known, c.text.has_value()) << c.gid;
  }
  // Not by identity: nothing to recover.
  auto mapped = load("<< /Subtype /Type0 /BaseFont /NorvantaTestArabic-Regular /DescendantFonts [@d] >>",
                     {{"d", {"<< /Subtype /CIDFontType2 /CIDToGIDMap @m >>", std::nullopt}},
                      {"m", {"<< >>", std::string("\0\2", 2)}}});
  EXPECT_EQ(mapped->recover(2), std::nullopt);
}

// ------------------------------------------------------------ hostile input

namespace {

// Flate data that inflates to `size` bytes: `head`, then zeros.
std::string deflated(const std::string& head, size_t size) {
  // Zeroed fields make zlib use its default allocators.
  z_stream z{};
  deflateInit(&z, 9);
  std::string out, zeros(1 << 20, '\0');
  std::vector<unsigned char> buf(1 << 16);
  auto feed = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    // A full output buffer may mean more is pending, so deflate runs again until it leaves room.
    // Stopping after one call could lose data.
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  // Zeros go in as whole 1 MiB blocks, so the inflated size can pass the requested one by less
  // than a block, and the memory used here stays small.
  for (size_t n = head.size(); n < size; n += zeros.size()) feed(zeros, Z_NO_FLUSH);
  // Finishing with no input flushes what zlib still holds and writes the trailer; without it the
  // stream would be cut short.
  feed("", Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Processor time of this thread: the work done, however busy the machine.
double seconds(const std::function<void()>& f) {
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  };
  double t0 = now();
  f();
  return now() - t0;
}

}  // namespace

TEST(PDFFontHostile, HugeWidthArrays) {
  std::string w = "[";
  // Each triple covers all 65536 codes, so storing them one by one would take about 13 billion
  // writes. The time bound holds only if repeated ranges are not expanded in full.
  for (int i = 0; i < 200000; ++i) w += "0 65535 500 ";
  w += "]";
  auto doc = fontDoc("<< /Subtype /Type0 /BaseFont /Foo /DescendantFonts [<< /Subtype /CIDFontType0 /W @w >>] >>",
                     {{"w", {w, std::nullopt}}});
  // The reader parses the 600,000 numbers once, whoever asks first; the
  // bound is on what the font makes of them.
  double parse = seconds([&] { fontOf(*doc).get("DescendantFonts").at(0).get("W").size(); });
  std::unique_ptr<PDFFont> f;
  double t = seconds([&] { f = PDFFont::make(fontOf(*doc)); });
  std::printf("reader %.2f s, font %.2f s\n", parse, t);
  EXPECT_EQ(f->widths.size(), 65536u);
  EXPECT_LT(t, 2.0);
}

TEST(PDFFontHostile, HugeToUnicodeRanges) {
  std::string body = "100000 beginbfrange\n";
  // The same trap for ToUnicode: 100,000 ranges over 65536 codes each, about 6.5 billion mappings
  // if all were expanded.
  for (int i = 0; i < 100000; ++i) body += "<0000> <FFFF> <0041>\n";
  body += "endbfrange";
  auto doc = fontDoc("<< /Subtype /Type0 /BaseFont /Foo /ToUnicode @tu >>", {{"tu", {"<< >>", cmap(body)}}});
  std::unique_ptr<PDFFont> f;
  double t = seconds([&] { f = PDFFont::make(fontOf(*doc)); });
  EXPECT_TRUE(f->hasMap);
  EXPECT_LE(f->toUni.size(), 65536u);
  EXPECT_LT(t, 2.0);
}

// A ToUnicode stream inflating past its cap counts as unreadable.
TEST(PDFFontHostile, ToUnicodeInflatingTo256MiB) {
  // A valid map stands at the very front, before the zeros. A reader that kept the part before the
  // cap would give "b", so the "A" expected below shows that the stream is dropped whole.
  std::string data = deflated(cmap("1 beginbfchar <41> <0062> endbfchar"), size_t(256) << 20);
  auto doc =
      fontDoc("<< /Subtype /Type1 /BaseFont /Foo /ToUnicode @tu >>", {{"tu", {"<< /Filter /FlateDecode >>", data}}});
  std::unique_ptr<PDFFont> f;
  double t = seconds([&] { f = PDFFont::make(fontOf(*doc)); });
  EXPECT_FALSE(f->hasMap);
  EXPECT_EQ(text(*f, 'A'), "A");
  EXPECT_LT(t, 2.0);
  // The same under the cap is read.
  auto small =
      load("<< /Subtype /Type1 /BaseFont /Foo /ToUnicode @tu >>",
           {{"tu", {"<< /Filter /FlateDecode >>", deflated(cmap("1 beginbfchar <41> <0062> endbfchar"), 1 << 20)}}});
  EXPECT_TRUE(small->hasMap);
}

TEST(PDFFontHostile, BrokenPrograms) {
  std::string ttf = fontFile("symbol.ttf");
  // Cuts at nothing, at the 12-byte sfnt header, at half and one byte short of the end. Nothing is
  // asserted about the results: the looks only have to return.
  for (size_t n : {size_t(0), size_t(12), ttf.size() / 2, ttf.size() - 1}) {
    auto f = load(format(SIMPLE_TT, ""),
                  {{"fd", {"<< /FontFile2 @prog >>", std::nullopt}}, {"prog", {"<< >>", ttf.substr(0, n)}}});
    f->look(0x41);
    f->look(0x20);
  }
  // Garbage in every program slot.
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
    auto f = load(format(SIMPLE_TT, ""), {{"fd", {std::string("<< /") + key + " @prog >>", std::nullopt}},
                                          {"prog", {"<< /Subtype /Type1C >>", std::string(5000, 'x')}}});
    // Data that is no font leaves the PDF font without a program, whichever slot it came from,
    // while the font object itself is still made.
    EXPECT_FALSE(f->program()) << key;
  }
}
