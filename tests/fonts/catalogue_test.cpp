// Glyph catalogues of fontTools-made fonts: the character map, the GSUB
// closure, Arabic decompositions, letters from pieces, and the search.
#include <gtest/gtest.h>

#include "fonts/glyph_ref.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"

using fonts::GlyphRef;
using Mark = GlyphRef::Mark;

namespace {

std::string fixture(const std::string& name) { return std::string(ZQ_FIXTURES) + "/fonts/" + name; }

struct Analysed {
  std::unique_ptr<platform::FontFace> face;
  std::unique_ptr<GlyphRef> ref;
  uint64_t h(const std::string& glyph) const {
    int g = face->glyphByName(glyph);
    EXPECT_GT(g, 0) << glyph;
    auto hash = GlyphRef::hash(*face, g);
    EXPECT_TRUE(hash) << glyph;
    return hash ? hash->h : 0;
  }
  std::optional<std::string> text(const std::string& glyph) const {
    auto t = ref->text.get(h(glyph));
    return t ? std::optional<std::string>(*t) : std::nullopt;
  }
};

Analysed analyse(const std::string& file) {
  Analysed a;
  a.face = platform::FontFace::fromFile(fixture(file), 0);
  EXPECT_TRUE(a.face) << file;
  if (a.face) a.ref = GlyphRef::analyse(*a.face, GlyphRef::identity(*a.face));
  return a;
}

}  // namespace

TEST(GlyphCatalogue, CharacterMapAndClosure) {
  Analysed a = analyse("closure.ttf");
  ASSERT_TRUE(a.ref);
  EXPECT_EQ(a.ref->ps, "NorvantaTestClosure");
  EXPECT_EQ(a.ref->family, "Norvanta Test Closure");
  EXPECT_EQ(a.ref->weight, 400);
  struct Case {
    const char* glyph;
    std::optional<std::string> text;
  } cases[] = {
      // Stored last link first: one link per pass, six passes.
      {"g0", "A"},
      {"g1", "A"},
      {"g6", "A"},
      {"g7", std::nullopt},
      {"g8", std::nullopt},
      // Stored first link first: the whole chain in the first pass.
      {"h1", "B"},
      {"h8", "B"},
      {"fi", "fi"},
      {"yeh", "\u064A"},   // the letter, not its presentation form U+FEF1
      {"late", "\uFF21"},  // a presentation form gives way to a later ordinary unit
      {"two", "C"},        // of two ordinary units, the lower
      // Equal outlines: the base letter over the presentation form, and at
      // equal rank the lower glyph id.
      {"pres", "\u0628"},
      {"beh", "\u0628"},
      {"same1", "S"},
      {"same2", "S"},
  };
  for (const Case& c : cases) EXPECT_EQ(a.text(c.glyph), c.text) << c.glyph;
  EXPECT_FALSE(a.ref->text.contains(0));

  // Equal outlines across scripts: the lower glyph's letter keeps the hash,
  // the other scripts' letters wait beside it for the line to choose.
  struct Other {
    const char* glyph;
    std::string text;
    std::vector<std::string> others;
  } others[] = {
      {"ell", "l", {"\u0627"}},
      {"alef", "l", {"\u0627"}},
      {"o", "o", {"\u03BF", "\u043E"}},
      {"cyro", "o", {"\u03BF", "\u043E"}},
      {"same2", "S", {}},     // one script
      {"beh", "\u0628", {}},  // a presentation form of the same script
      {"hyphen", "-", {}},    // no script
      {"g1", "A", {}},
  };
  for (const Other& o : others) {
    EXPECT_EQ(a.text(o.glyph), o.text) << o.glyph;
    auto got = a.ref->others(a.h(o.glyph));
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), o.others) << o.glyph;
  }
  EXPECT_EQ(a.ref->also.size(), 2u);
  EXPECT_TRUE(a.ref->dots.empty());
  EXPECT_TRUE(a.ref->compose.empty());
}

TEST(GlyphCatalogue, ArabicDecompositions) {
  Analysed a = analyse("dots.ttf");
  ASSERT_TRUE(a.ref);
  uint64_t one = a.h("dot1"), two = a.h("dot2");
  EXPECT_EQ(a.ref->dots, (std::unordered_map<uint64_t, int>{{one, 1}, {two, 2}}));
  EXPECT_FALSE(a.ref->text.contains(one));
  EXPECT_FALSE(a.ref->text.contains(two));
  EXPECT_EQ(a.text("dotless"), "\u066E");
  EXPECT_EQ(a.text("beh"), "\u0628");
  EXPECT_EQ(a.ref->compose, (std::map<std::string, std::string>{{GlyphRef::composeKey("\u066E", {one}), "\u0628"},
                                                                {GlyphRef::composeKey("\u066E", {two}), "\u062A"}}));
  EXPECT_EQ(a.ref->marksOn, (std::map<std::string, std::set<uint64_t>>{{"\u066E", {one, two}}}));

  // Letters from pieces with this font's own marks: marks without a dot
  // count reach the font's compositions.
  EXPECT_EQ(a.ref->letter("\u066E", {{one, 0, false}}), "\u0628");
  EXPECT_EQ(a.ref->letter("\u066E", {{two, 0, true}}), "\u062A");
  EXPECT_EQ(a.ref->letter("\u066E\u0627", {{two, 2, true}}), "\u066E\u0627");
  EXPECT_EQ(a.ref->fit("\u066E", {one, 0, false}, {}), 1);
  EXPECT_EQ(a.ref->fit("\u066E", {12345, 0, false}, {}), 2);
  EXPECT_EQ(a.ref->fit("\u0647", {one, 0, false}, {}), 2);
}

TEST(GlyphCatalogue, ComposeKeys) {
  EXPECT_EQ(GlyphRef::composeKey("\u066E", {36, 35}), "\u066E|z,10");
  EXPECT_EQ(GlyphRef::composeKey("x", {0, 35, 35}), "x|0,z,z");
  EXPECT_EQ(GlyphRef::composeKey("x", {}), "x|");
  EXPECT_EQ(GlyphRef::composeKey("x", {~0ull}), "x|3w5e11264sgsf");
}

TEST(GlyphLetters, Tables) {
  GlyphRef none;
  struct Case {
    const char* body;
    std::vector<Mark> marks;
    const char* letter;
  } cases[] = {
      {"\u066E", {{1, 1, true}}, "\u0646"},
      {"\u066E", {{1, 1, false}}, "\u0628"},
      {"\u066E", {{1, 1, true}, {2, 1, true}}, "\u062A"},
      {"\u066E", {{1, 2, true}, {2, 2, true}}, "\u062B"},   // four dots count as three
      {"\u066E", {{1, 1, true}, {2, 2, false}}, "\u0646"},  // above first
      {"\u0647", {{1, 2, true}}, "\u0629"},
      {"\u0647", {{1, 1, true}}, "\u0647"},  // heh1a: no such letter, nothing composed
      {"\u066E\u066E", {{1, 1, true}}, "\u066E\u066E"},
      {"\u066E", {{1, 0, true}, {2, 0, false}}, "\u066E"},
      {"\u066E", {}, "\u066E"},
  };
  for (const Case& c : cases) EXPECT_EQ(none.letter(c.body, c.marks), c.letter) << c.body;
}

TEST(GlyphLetters, CatalogueKeysInOrder) {
  // Marks 36, 35, 35: all of them, the distinct ones, then each alone.
  std::vector<Mark> marks{{36, 0, true}, {35, 0, true}, {35, 0, true}};
  GlyphRef ref;
  ref.compose = {{"x|z,z,10", "all"}, {"x|z,10", "distinct"}, {"x|10", "first"}, {"x|z", "second"}};
  EXPECT_EQ(ref.letter("x", marks), "all");
  ref.compose.erase("x|z,z,10");
  EXPECT_EQ(ref.letter("x", marks), "distinct");
  ref.compose.erase("x|z,10");
  EXPECT_EQ(ref.letter("x", marks), "first");
  ref.compose.erase("x|10");
  EXPECT_EQ(ref.letter("x", marks), "second");
}

TEST(GlyphLetters, Fit) {
  GlyphRef ref;
  ref.marksOn["\u0628"] = {5};
  // A dotted letter: the font's word alone.
  EXPECT_EQ(ref.fit("\u0628", {5, 1, false}, {}), 1);
  EXPECT_EQ(ref.fit("\u0628", {6, 1, false}, {}), 2);
  EXPECT_EQ(ref.fit("\u066E", {1, 1, true}, {{2, 1, true}}), 0);   // beh2a
  EXPECT_EQ(ref.fit("\u066E", {1, 1, true}, {{2, 1, false}}), 0);  // beh1a
  EXPECT_EQ(ref.fit("\u0647", {1, 1, true}, {}), 2);               // heh1a is no letter
  EXPECT_EQ(ref.fit("x", {5, 1, true}, {}), 2);
}

// The family Norvanta Test Match: Regular and Bold share 17 outlines and
// have three each of their own.
TEST(GlyphCatalogue, FindStopsAtNinetyPercent) {
  ASSERT_TRUE(platform::lendFontFile(fixture("match-regular.ttf")));
  ASSERT_TRUE(platform::lendFontFile(fixture("match-bold.ttf")));
  Analysed regular = analyse("match-regular.ttf"), bold = analyse("match-bold.ttf");
  auto set = [&](int fromRegular) {
    std::unordered_set<uint64_t> s;
    for (int k = 0; k < 20; ++k) {
      std::string g(1, char('a' + k));
      s.insert(k < fromRegular ? regular.h(g) : bold.h(g));
    }
    return s;
  };
  size_t made = GlyphRef::made();
  EXPECT_EQ(GlyphRef::find("NorvantaTestMatch-Regular", "Norvanta Test Match", 400, false, {}), nullptr);
  EXPECT_EQ(GlyphRef::made(), made);  // no font made for an empty set

  // 18 of 20: the exact face, after one analysis.
  const GlyphRef* r = GlyphRef::find("NorvantaTestMatch-Regular", "Norvanta Test Match", 400, false, set(18));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ps, "NorvantaTestMatch-Regular");
  EXPECT_FALSE(r->office);
  EXPECT_EQ(GlyphRef::made(), made + 1);
  // 17 of 20 goes on to the family's bold face, which has all 20.
  const GlyphRef* b = GlyphRef::find("NorvantaTestMatch-Regular", "Norvanta Test Match", 400, false, set(17));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ps, "NorvantaTestMatch-Bold");
  EXPECT_EQ(b->weight, 700);
  EXPECT_EQ(GlyphRef::made(), made + 2);
  // The family from the name when none is given, and nothing for hashes no
  // face has.
  EXPECT_EQ(GlyphRef::find("NorvantaTestMatch-Regular", "", 400, false, {1, 2, 3}), nullptr);
}
