// Text state and showing: strings to glyph records, read from fixture pages
// by the real scanner and operator table, before lines are made of them.
#include <gtest/gtest.h>

#include <cmath>

#include "pdf/pdf_to_svg.h"
#include "tests/support/pdf_fixture.h"

using pdf::PDFToSVG;
using pdf::TGlyph;

namespace {

// A font of one-byte codes, every width 600, no program.
const char* ONE = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [";
std::string oneByte() {
  std::string s = ONE;
  for (int i = 32; i <= 126; ++i) s += "600 ";
  return s + "] /Encoding /WinAnsiEncoding >>";
}
const char* TWO = "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [@cid] >>";
const char* CID = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /DW 1000 /CIDSystemInfo << >> >>";

// The page's interpreter after scanning `content`, its records not yet laid
// out: the open text object in txt.tg, finished ones in txt.blocks.
struct Scan {
  std::unique_ptr<platform::PDFDocument> doc;
  std::unique_ptr<PDFToSVG> p = std::make_unique<PDFToSVG>();
  std::vector<TGlyph> all() const {
    std::vector<TGlyph> v;
    for (const auto& b : p->state().txt.blocks) v.insert(v.end(), b.begin(), b.end());
    v.insert(v.end(), p->state().txt.tg.begin(), p->state().txt.tg.end());
    return v;
  }
};

Scan scan(const std::string& content, const std::string& extra = "") {
  fixture::Doc d;
  d.objects["one"] = {oneByte(), std::nullopt};
  d.objects["two"] = {TWO, std::nullopt};
  d.objects["cid"] = {CID, std::nullopt};
  d.objects["oc"] = {"<< /Type /OCG /Name (Hidden) >>", std::nullopt};
  d.catalogExtra = "/OCProperties << /OCGs [@oc] /D << /OFF [@oc] >> >>";
  d.pages.push_back({content, "<< /Font << /F @one /G @two >> /Properties << /H @oc >> " + extra + ">>", "", 612, 792});
  Scan s;
  s.doc = platform::PDFDocument::open(fixture::pdf(d));
  EXPECT_TRUE(s.doc);
  if (!s.doc) return s;
  auto page = s.doc->page(1);
  auto off = s.doc->catalog().get("OCProperties").get("D").get("OFF");
  for (size_t i = 0; i < off.size(); ++i) s.p->state().hiddenOCG.insert(off.at(i).id());
  s.p->state().flip = pdf::Affine{1, 0, 0, -1, 0, 792};
  platform::PDFContentStream cs(*page);
  platform::PDFScanner scanner(cs, pdf::ops::table(), *s.p, &s.p->state().budget);
  scanner.scan();
  return s;
}

}  // namespace

TEST(PDFTextShow, Advances) {
  struct Case {
    const char* what;
    const char* content;
    size_t records;
    double tmX;              // where the text matrix ends, in text space
    std::vector<double> xs;  // origins in SVG space
  };
  const Case cases[] = {
      {"two glyphs of width 600 at size 12", "BT /F 12 Tf (AB) Tj ET", 2, 14.4, {0, 7.2}},
      {"word spacing on a one-byte space", "BT /F 10 Tf 5 Tw (A B) Tj ET", 3, 23, {0, 6, 17}},
      {"no word spacing on two-byte 32", "BT /G 10 Tf 5 Tw <0020> Tj ET", 1, 10, {0}},
      {"character spacing", "BT /F 10 Tf 1 Tc (AB) Tj ET", 2, 14, {0, 7}},
      {"TJ number -500 at size 10", "BT /F 10 Tf [(A) -500 (B)] TJ ET", 2, 17, {0, 11}},
      {"horizontal scaling 50", "BT /F 12 Tf 50 Tz (AB) Tj ET", 2, 7.2, {0, 3.6}},
      {"mode 3 advances without records", "BT /F 12 Tf 3 Tr (AB) Tj 0 Tr (C) Tj ET", 1, 21.6, {14.4}},
      {"mode 7 too", "BT /F 12 Tf 7 Tr (AB) Tj ET", 0, 14.4, {}},
      {"hidden content advances without records", "BT /F 12 Tf /OC /H BDC (AB) Tj EMC (C) Tj ET", 1, 21.6, {14.4}},
      {"no font: nothing and no move", "BT 12 Tf (AB) Tj ET", 0, 0, {}},
      {"a font the resources lack", "BT /Nope 12 Tf (AB) Tj ET", 0, 0, {}},
      {"a mode far outside the integers reads as 0", "BT /F 12 Tf 1e300 Tr (A) Tj ET", 1, 7.2, {0}},
  };
  for (const auto& c : cases) {
    auto s = scan(c.content);
    auto g = s.all();
    ASSERT_EQ(g.size(), c.records) << c.what;
    EXPECT_NEAR(s.p->state().txt.tm.tx, c.tmX, 1e-9) << c.what;
    for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_NEAR(g[i].o.x, c.xs[i], 1e-9) << c.what << " glyph " << i;
  }
}

TEST(PDFTextShow, Records) {
  auto s = scan("BT /F 12 Tf 1 0 0 1 72 700 Tm 0.2 0.4 0.6 rg (A) Tj ET");
  auto g = s.all();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].code, 'A');
  EXPECT_EQ(g[0].k->u, "A");
  EXPECT_NEAR(g[0].o.x, 72, 1e-9);
  EXPECT_NEAR(g[0].o.y, 92, 1e-9);
  EXPECT_NEAR(g[0].size, 12, 1e-9);
  EXPECT_NEAR(g[0].angle, 0, 1e-12);
  EXPECT_NEAR(g[0].w, 0.6, 1e-12);
  EXPECT_EQ(g[0].fill, "#336699");
  EXPECT_FALSE(g[0].out);
  EXPECT_FALSE(g[0].fb);
  // Stroked text takes the stroke colour.
  auto st = scan("BT /F 12 Tf 1 0 0 RG 0.5 g 1 Tr (A) Tj ET").all();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].fill, "#FF0000");
  // A rise moves the origin, not the advance.
  auto r = scan("BT /F 10 Tf 3 Ts (A) Tj ET").all();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0].o.y, 789, 1e-9);
}

TEST(PDFTextShow, Leading) {
  auto s = scan("BT /F 12 Tf 10 100 TD 0 -14 TD T* ET");
  EXPECT_NEAR(s.p->state().gs.text.tl, 14, 1e-12);
  EXPECT_NEAR(s.p->state().txt.tm.ty, 100 - 14 - 14, 1e-9);
  EXPECT_NEAR(s.p->state().txt.tm.tx, 10, 1e-9);
  // The ' and " operators move down a line first; " sets both spacings.
  auto q = scan("BT /F 10 Tf 20 TL 0 100 Td (A) ' 3 2 (B) \" ET");
  auto g = q.all();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_NEAR(g[0].o.y, 792 - 80, 1e-9);
  EXPECT_NEAR(g[1].o.y, 792 - 60, 1e-9);
  EXPECT_NEAR(q.p->state().gs.text.tw, 3, 1e-12);
  EXPECT_NEAR(q.p->state().gs.text.tc, 2, 1e-12);
  // q and Q save the text state; BT resets only the matrices.
  auto saved = scan("BT /F 10 Tf 4 Tc q 9 Tc Q ET");
  EXPECT_NEAR(saved.p->state().gs.text.tc, 4, 1e-12);
}

TEST(PDFTextShow, SyntheticBold) {
  struct Case {
    const char* content;
    bool fb;
  };
  const Case cases[] = {
      {"BT /F 12 Tf 2 Tr 0.1 w (A) Tj ET", false},   // a hairline
      {"BT /F 12 Tf 2 Tr 0.24 w (A) Tj ET", true},   // 2 % of the size
      {"BT /F 12 Tf 0 Tr 0.24 w (A) Tj ET", false},  // filled only
      {"2 0 0 2 0 0 cm BT /F 12 Tf 6 Tr 0.1 w (A) Tj ET", false},
      {"2 0 0 2 0 0 cm BT /F 12 Tf 6 Tr 0.2 w (A) Tj ET", true},
  };
  for (const auto& c : cases) {
    auto g = scan(c.content).all();
    ASSERT_EQ(g.size(), 1u) << c.content;
    EXPECT_EQ(g[0].fb, c.fb) << c.content;
  }
}

TEST(PDFTextShow, ClipBox) {
  struct Case {
    const char* content;
    bool out;
  };
  const Case cases[] = {
      {"0 0 100 100 re W n BT /F 10 Tf 300 300 Td (A) Tj ET", true},
      {"0 0 100 100 re W n BT /F 10 Tf 50 50 Td (A) Tj ET", false},
      // The box reaches 0.3 em below the baseline; 1 unit of slack.
      {"0 0 100 100 re W n BT /F 10 Tf 50 103.5 Td (A) Tj ET", false},
      {"0 0 100 100 re W n BT /F 10 Tf 50 104.5 Td (A) Tj ET", true},
  };
  for (const auto& c : cases) {
    auto g = scan(c.content).all();
    ASSERT_EQ(g.size(), 1u) << c.content;
    EXPECT_EQ(g[0].out, c.out) << c.content;
  }
}

TEST(PDFTextShow, TwoByteCodes) {
  auto g = scan("BT /G 10 Tf <004100420043> Tj ET").all();
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].code, 0x41);
  auto odd = scan("BT /G 10 Tf <414243> Tj ET").all();
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0].code, 0x4142);
  EXPECT_EQ(odd[1].code, 0x43);
  EXPECT_NEAR(odd[1].o.x, 10, 1e-9);  // the default width 1000
}

TEST(PDFTextShow, Blocks) {
  // An object that shows nothing leaves no block; glyphs after the last ET
  // wait for the end of the page.
  auto s = scan("BT ET BT /F 10 Tf (A) Tj ET BT (B) Tj ET (C) Tj");
  ASSERT_EQ(s.p->state().txt.blocks.size(), 2u);
  EXPECT_EQ(s.p->state().txt.tg.size(), 1u);
  EXPECT_EQ(s.p->state().txt.blocks[1][0].code, 'B');
}

TEST(PDFTextShow, RecordsAreBounded) {
  // Past the page's bound a string still advances and records nothing.
  size_t n = pdf::PageText::MAX_RECORDS + 10;
  auto s = scan("BT /F 1 Tf (" + std::string(n, 'A') + ") Tj ET");
  size_t records = s.p->state().txt.tg.size();
  for (const auto& b : s.p->state().txt.blocks) records += b.size();
  EXPECT_EQ(records, pdf::PageText::MAX_RECORDS);
  EXPECT_NEAR(s.p->state().txt.tm.tx, 0.6 * double(n), 1e-3);
}
