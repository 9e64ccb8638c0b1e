// Text lines, logical order and text elements from placed glyphs: the
// glyph records a page would make, laid out by the page interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>

#include "pdf/pdf_to_svg.h"

using pdf::PDFFont;
using pdf::PDFToSVG;
using pdf::TGlyph;

namespace {

std::unique_ptr<PDFFont> testFont(const std::string& ps, int weight = 400, bool known = true) {
  auto f = PDFFont::make(platform::PDFObject());
  f->ps = ps;
  f->family = ps == "TestSans" ? "Test Sans" : ps;
  f->weight = weight;
  f->known = known;
  return f;
}

// Glyphs placed by hand: text, left end x, baseline y (SVG space), width in
// ems, at a size; the block and font as set on the builder.
struct Glyphs {
  std::unique_ptr<PDFFont> regular = testFont("TestSans"), bold = testFont("TestSans-Bold", 700);
  // A deque, because the glyphs keep pointers to its elements: push_back leaves those valid, where
  // a growing vector would move the elements.
  std::deque<PDFFont::Look> looks;
  std::vector<TGlyph> G;
  // Does not own the font, and must be declared after regular, from which it is initialised.
  // Setting it, blk, size, track or angle affects the glyphs added afterwards, as add() copies the
  // values.
  PDFFont* font = regular.get();
  int blk = 0;
  double size = 10;
  // In thousandths of an em: the cases pair 200 with a gap of 0.2 em.
  double track = 0;
  double angle = 0;  // degrees

  Glyphs& add(const std::string& text, double x, double y, double w = 0.5, bool known = true, int dots = 0) {
    looks.push_back(PDFFont::Look{text, known, dots, 0, std::nullopt});
    TGlyph g;
    g.f = font;
    g.k = &looks.back();
    double r = angle * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
    // Scale, turn and a flip from glyph space, with y up, to SVG, with y down. At size 10 and
    // angle 0 it is {10, 0, 0, -10, x, y}.
    g.T = pdf::Affine{size * c, size * s, size * s, -size * c, x, y};
    g.o = {x, y};
    g.size = size;
    g.angle = std::atan2(g.T.b, g.T.a);
    g.fill = "#000000";
    g.w = w;
    g.track = track;
    g.blk = blk;
    G.push_back(g);
    return *this;
  }
  // A word of one-character glyphs from x, each `w` ems wide and `gap` ems apart.
  Glyphs& word(const std::string& text, double x, double y, double w = 0.5, double gap = 0) {
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      // Unsigned, as a signed char would make lead bytes negative and split a letter into loose
      // bytes. The lead byte gives the length: 0xD8, the first byte of an Arabic seen, means 2.
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0xF0) n = 4;
      else if (c >= 0xE0) n = 3;
      else if (c >= 0xC0) n = 2;
      add(text.substr(i, n), x, y, w);
      // Width and gap are in ems, x in page units: at size 10, 0.5 em moves the next glyph by 5,
      // so "ab" from 100 ends at 110.
      x += (w + gap) * size;
      i += n;
    }
    return *this;
  }
  // The same, drawn glyph by glyph from the left for text typed right to
  // left: the last character first.
  Glyphs& visual(const std::string& text, double x, double y, double w = 0.5) {
    std::vector<std::string> cs;
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0xF0) n = 4;
      else if (c >= 0xE0) n = 3;
      else if (c >= 0xC0) n = 2;
      cs.push_back(text.substr(i, n));
      i += n;
    }
    // The glyphs enter G in the reverse of reading order while x grows, so the text code has to
    // restore the reading order itself.
    for (auto it = cs.rbegin(); it != cs.rend(); ++it) {
      add(*it, x, y, w);
      x += w * size;
    }
    return *this;
  }
  // Typed right to left in logical order: each glyph left of the one before.
  Glyphs& rtl(const std::string& text, double right, double y, double w = 0.5) {
    std::vector<std::string> cs;
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0xF0) n = 4;
      else if (c >= 0xE0) n = 3;
      else if (c >= 0xC0) n = 2;
      cs.push_back(text.substr(i, n));
      i += n;
    }
    for (const auto& c : cs) {
      // Moved before the glyph is placed, since x is the left end. Four letters from right = 200
      // stand at 195, 190, 185 and 180.
      right -= w * size;
      add(c, right, y, w);
    }
    return *this;
  }

  std::vector<std::string> lines() {
    PDFToSVG p;
    auto out = p.lines(G);
    counters = {p.state().device.counts().paths, p.state().device.counts().text, p.state().device.counts().words};
    return out;
  }
  std::array<int, 3> counters{};
};

// The content of a text element.
std::string content(const std::string& el) {
  // The first '>' is taken as the end of the start tag, so attribute values must not hold a bare
  // one.
  size_t a = el.find('>'), b = el.rfind("</text>");
  return a == std::string::npos || b == std::string::npos ? "<not text>" : el.substr(a + 1, b - a - 1);
}
std::string attr(const std::string& el, const std::string& name) {
  // The leading space keeps x from matching inside a longer name such as data-x. The 3 skipped on
  // top of the name are the space, the equals sign and the quote. An absent attribute gives a
  // marker, so it differs from one with an empty value.
  size_t a = el.find(" " + name + "=\"");
  if (a == std::string::npos) return "<none>";
  a += name.size() + 3;
  return el.substr(a, el.find('"', a) - a);
}
std::vector<std::string> texts(const std::vector<std::string>& lines) {
  std::vector<std::string> v;
  for (const auto& l : lines) v.push_back(content(l));
  return v;
}

using V = std::vector<std::string>;

}  // namespace

TEST(PDFTextLines, Grouping) {
  struct Case {
    const char* what;
    std::function<void(Glyphs&)> draw;
    V want;
  };
  const Case cases[] = {
      {"words 0.5 em apart in two blocks make one line",
       [](Glyphs& g) {
         // "ab" ends at 110, so a start at 115 leaves 5 units, 0.5 em at size 10; the 130 of the
         // next case leaves 2 em.
         g.word("ab", 100, 100);
         g.blk = 1;
         g.word("cd", 115, 100);
       },
       {"ab cd"}},
      {"the same words 2 em apart make two lines",
       [](Glyphs& g) {
         g.word("ab", 100, 100);
         g.blk = 1;
         g.word("cd", 130, 100);
       },
       {"ab", "cd"}},
      {"a superscript 0.4 em up starts a line",
       [](Glyphs& g) { g.word("x", 100, 100).word("2", 105, 96).word("y", 110, 100); },
       {"x", "2", "y"}},
      {"a bold word in the same block starts a line",
       [](Glyphs& g) {
         // Both gaps are 0.5 em, which joins words of one font in the first case, so here it is
         // the font that splits the line.
         g.word("ab", 100, 100);
         g.font = g.bold.get();
         g.word("cd", 115, 100);
         g.font = g.regular.get();
         g.word("ef", 130, 100);
       },
       {"ab", "cd", "ef"}},
      {"Arabic drawn glyph by glyph from the left reads right to left",
       [](Glyphs& g) { g.visual("سلام", 100, 100); },
       {"سلام"}},
      {"Hebrew drawn glyph by glyph from the left too", [](Glyphs& g) { g.visual("שלום", 100, 100); }, {"שלום"}},
      {"Arabic typed in logical order keeps it", [](Glyphs& g) { g.rtl("سلام", 200, 100); }, {"سلام"}},
      {"a mark with no base is dropped", [](Glyphs& g) { g.add("\u064E", 100, 100); }, {}},
      {"a combining mark joins its letter",
       [](Glyphs& g) {
         // The letter spans 195 to 200 and the mark 193 to 195, so they touch and the mark has a
         // base to join.
         g.rtl("ب", 200, 100);
         g.add("\u064E", 193, 100, 0.2);
       },
       {"ب\u064E"}},
      {"two lines of one block", [](Glyphs& g) { g.word("ab", 100, 100).word("cd", 100, 120); }, {"ab", "cd"}},
  };
  for (const auto& c : cases) {
    Glyphs g;
    c.draw(g);
    EXPECT_EQ(texts(g.lines()), c.want) << c.what;
  }
}

TEST(PDFTextLines, LogicalOrder) {
  struct Case {
    const char* what;
    V visual;  // glyph texts, left to right on the page
    // Indices into visual, in reading order. For the price, the run 12.50 keeps its left-to-right
    // order but is read before the letter to its left: 1 2 3 4 5, then 0.
    std::vector<int> want;
  };
  const Case cases[] = {
      {"Arabic letters", {"ا", "ب", "ج"}, {2, 1, 0}},
      {"a number inside Arabic", {"ب", "1", "2", "3", "ا"}, {4, 1, 2, 3, 0}},
      {"a price", {"ب", "1", "2", ".", "5", "0"}, {1, 2, 3, 4, 5, 0}},
      {"a full stop after a Latin word", {"ب", ".", "a", "b"}, {2, 3, 1, 0}},
      {"two Latin words", {"ب", "a", "b", " ", "c", "d"}, {1, 2, 3, 4, 5, 0}},
      {"Latin words split by Arabic", {"a", "b", " ", "ب", "c", "d"}, {4, 5, 3, 2, 0, 1}},
      {"glyphs without text", {"", ""}, {1, 0}},
      {"one glyph", {"a"}, {0}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    Glyphs g;
    std::vector<int> idx;
    double x = 0;
    for (const auto& t : c.visual) {
      idx.push_back(int(g.G.size()));
      g.add(t, x, 100);
      x += 5;
    }
    EXPECT_EQ(PDFToSVG::logical(idx, g.G), c.want) << c.what;
  }
}

TEST(PDFTextElements, Text) {
  struct Case {
    const char* what;
    std::function<void(Glyphs&)> draw;
    std::string want;
  };
  // The first two rows bracket the limit for a space: 0.3 em gives one, 0.1 em does not. Of the
  // two yeh and keheh rows, the one with a gaf keeps its Persian forms. In the last row the string
  // is split before "b", which the \x escape would otherwise take as one more hex digit.
  const Case cases[] = {
      {"letters 0.3 em apart get a space", [](Glyphs& g) { g.word("ab", 100, 100, 0.5, 0.3); }, "a b"},
      {"letters 0.1 em apart do not", [](Glyphs& g) { g.word("ab", 100, 100, 0.5, 0.1); }, "ab"},
      {"track 200 takes its own spacing out",
       [](Glyphs& g) {
         g.track = 200;
         g.word("abc", 100, 100, 0.5, 0.2);
       },
       "abc"},
      {"track 200 with 0.3 em more",
       [](Glyphs& g) {
         // Of the 0.5 em gap, 0.2 em belongs to the track; the 0.3 em left over is enough for a
         // space.
         g.track = 200;
         g.word("ab", 100, 100, 0.5, 0.5);
       },
       "a b"},
      {"a year range inside Arabic is kept left to right",
       [](Glyphs& g) {
         // The glyphs are added out of page order; by position the range runs from 231 to 280. In
         // right-to-left text, two numbers around a spaced hyphen would show in swapped order,
         // hence the U+202A and U+202C expected around them.
         g.rtl("في", 300, 100).add(" ", 285, 100, 0.3);
         g.word("1990", 231, 100);
         g.add(" ", 251, 100, 0.3).add("-", 254, 100, 0.3).add(" ", 257, 100, 0.3);
         g.word("2000", 260, 100);
         g.add(" ", 227, 100, 0.3);
         g.rtl("من", 227, 100);
       },
       "في \u202A1990 - 2000\u202C من"},
      {"a time of day is one word and not wrapped",
       [](Glyphs& g) {
         g.rtl("في", 300, 100).add(" ", 285, 100, 0.3);
         g.word("10:30", 250, 100);
       },
       "في 10:30"},
      {"a colon left of a Latin word in Arabic gets a right-to-left mark",
       [](Glyphs& g) {
         g.rtl("في", 300, 100).add(" ", 285, 100, 0.3);
         g.word("abc", 260, 100);
         g.add(":", 257, 100, 0.3);
       },
       "في abc\u200F:"},
      {"mirrored brackets when that balances them", [](Glyphs& g) { g.rtl(")ب(", 300, 100); }, "(ب)"},
      {"brackets already balanced stay", [](Glyphs& g) { g.rtl("(ب)", 300, 100); }, "(ب)"},
      {"Persian keeps its yeh and keheh", [](Glyphs& g) { g.rtl("گی ک", 300, 100); }, "گی ک"},
      {"Arabic gets Arabic yeh and kaf", [](Glyphs& g) { g.rtl("ی ک", 300, 100); }, "ي ك"},
      {"a doubled alef before the divine name", [](Glyphs& g) { g.rtl("االله", 300, 100); }, "الله"},
      {"what XML cannot hold is dropped",
       [](Glyphs& g) { g.word(std::string("a\x01") + "\xEF\xBF\xBE" + "b<", 100, 100); }, "ab&lt;"},
  };
  for (const auto& c : cases) {
    Glyphs g;
    c.draw(g);
    auto out = g.lines();
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(content(out[0]), c.want) << c.what << "\n" << out[0];
  }
}

TEST(PDFTextElements, Attributes) {
  Glyphs plain;
  plain.word("Hi", 72, 84, 0.6);
  auto out = plain.lines();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0],
            "<text x=\"72\" y=\"84\" font-family=\"Test Sans\" font-size=\"10\" font-weight=\"400\" fill=\"#000000\" "
            "data-ps=\"TestSans\" data-w=\"12\" data-dir=\"ltr\" data-known=\"1\" xml:space=\"preserve\">Hi</text>");
  EXPECT_EQ(plain.counters, (std::array<int, 3>{0, 0, 1}));

  struct Case {
    double angle;
    std::string transform;
  };
  // 0.005 degrees counts as level and gives no transform. x and y stay at the unrotated start,
  // which is also the centre of rotation.
  for (const Case& c : {Case{90, "rotate(90 100 100)"}, Case{0.005, "<none>"}, Case{-30, "rotate(-30 100 100)"}}) {
    Glyphs g;
    g.angle = c.angle;
    g.add("A", 100, 100);
    auto o = g.lines();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(attr(o[0], "transform"), c.transform) << c.angle;
    EXPECT_EQ(attr(o[0], "x"), "100");
    EXPECT_EQ(attr(o[0], "y"), "100");
  }

  Glyphs tracked;
  tracked.track = 200;
  tracked.word("abc", 100, 100, 0.5, 0.2);
  EXPECT_EQ(attr(tracked.lines()[0], "data-track"), "200");

  Glyphs arabic;
  arabic.rtl("سلام", 200, 100);
  auto a = arabic.lines();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(attr(a[0], "data-dir"), "rtl");
  // x is the left end even though reading starts at the right: 200 - 4 x 5 = 180, and data-w is
  // the 20 between.
  EXPECT_EQ(attr(a[0], "x"), "180");
  EXPECT_EQ(attr(a[0], "data-w"), "20");
}

TEST(PDFTextElements, Dropped) {
  Glyphs spaces;
  spaces.word("   ", 100, 100);
  EXPECT_TRUE(spaces.lines().empty());
  // A line of spaces gives no element but raises the text count, while the clipped glyphs below
  // leave the counters at 0.
  EXPECT_EQ(spaces.counters, (std::array<int, 3>{0, 1, 0}));

  Glyphs clipped;
  clipped.word("ab", 100, 100);
  for (auto& g : clipped.G) g.out = true;
  EXPECT_TRUE(clipped.lines().empty());
  EXPECT_EQ(clipped.counters, (std::array<int, 3>{0, 0, 0}));

  // An unknown font's right-to-left text names an installed Arabic family.
  Glyphs unknown;
  // The font is unknown but its characters are known, so the text is kept under another family.
  // data-ps is then present and empty.
  unknown.regular->known = false;
  unknown.rtl("سلام", 200, 100, 0.5);
  for (auto& g : unknown.G) const_cast<PDFFont::Look*>(g.k)->known = true;
  auto u = unknown.lines();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(attr(u[0], "font-family"), "Noto Naskh Arabic");
  EXPECT_EQ(attr(u[0], "data-ps"), "");
  EXPECT_EQ(attr(u[0], "data-known"), "0");
}

TEST(PDFTextElements, SyntheticBold) {
  Glyphs g;
  g.word("abc", 100, 100);
  for (size_t i = 0; i < 2; ++i) g.G[i].fb = true;
  auto out = g.lines();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(attr(out[0], "font-weight"), "700");
  EXPECT_EQ(attr(out[0], "data-ps"), "");
}
