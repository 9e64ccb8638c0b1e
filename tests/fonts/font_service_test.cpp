// The font service's pure parts: the weight table, tags, the sfnt writer
// and the right-to-left decision.
#include <gtest/gtest.h>

#include "fonts/font_service.h"
#include "fonts/shaping.h"

namespace F = fonts::Fonts;

namespace {
// Big-endian read. Each char goes through uint8_t first, or a byte of 0x80 and above could
// sign-extend and spoil the higher bits. The caller keeps at + 3 inside the string.
uint32_t u32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
uint32_t u16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); }
}  // namespace

TEST(FontWeights, ManagerClassesToCss) {
  // Classes 0 to 2 share 100, 6 and 7 share 500, and 11 and up stay at 900; a negative class gives
  // the normal 400.
  std::pair<int, int> cases[] = {{0, 100}, {2, 100}, {3, 200},  {4, 300},  {5, 400},  {6, 500},  {7, 500},
                                 {8, 600}, {9, 700}, {10, 800}, {11, 900}, {12, 900}, {40, 900}, {-1, 400}};
  for (auto [w, css] : cases) EXPECT_EQ(F::css(w), css) << w;
  // OpenType weight classes go through the manager's classes and back.
  for (int ot = 100; ot <= 900; ot += 100) EXPECT_EQ(F::css(F::managerWeight(ot)), ot) << ot;
  EXPECT_EQ(F::managerWeight(400), 5);
  EXPECT_EQ(F::managerWeight(700), 9);
}

TEST(FontTags, NumbersAndTexts) {
  EXPECT_EQ(F::tagStr(0x43464620), "CFF ");
  // A first byte of 0x80 is outside ASCII, and the whole tag then gives an empty string, not its
  // readable part.
  EXPECT_EQ(F::tagStr(0x80414141), "");
  EXPECT_EQ(F::tagNum("wdth"), 0x77647468u);
  EXPECT_EQ(F::tagNum("wdt"), std::nullopt);
  EXPECT_FALSE(F::isCFF("OTTO"));
  // The explicit length keeps the NUL, which a plain literal would lose; the four letters alone
  // are not enough.
  EXPECT_TRUE(F::isCFF(std::string("OTTO\0", 5)));
}

TEST(SfntWriter, HeaderFieldsByTableCount) {
  struct Case {
    size_t n;
    // Range is 16 times the largest power of two within n, selector is that power's exponent, and
    // shift is 16 * n - range: for n = 3, 32, 1 and 48 - 32 = 16.
    uint32_t range, selector, shift;
  } cases[] = {{1, 16, 0, 0}, {2, 32, 1, 0}, {3, 32, 1, 16}, {17, 256, 4, 16}};
  for (auto c : cases) {
    std::vector<std::pair<uint32_t, std::string>> tables;
    for (size_t i = 0; i < c.n; ++i) tables.emplace_back(0x61616100 + uint32_t(i), "abcd");
    std::string f = F::sfnt(tables, false);
    EXPECT_EQ(u32(f, 0), 0x00010000u);
    EXPECT_EQ(u16(f, 4), c.n);
    EXPECT_EQ(u16(f, 6), c.range) << c.n;
    EXPECT_EQ(u16(f, 8), c.selector) << c.n;
    EXPECT_EQ(u16(f, 10), c.shift) << c.n;
  }
}

TEST(SfntWriter, RecordsSortedPaddedAndSummed) {
  // Given out of order: a 5-byte table and a 4-byte one.
  std::string f = F::sfnt({{0x7A7A7A7A, "wxyz"}, {0x61616161, std::string("\1\2\3\4\5", 5)}}, true);
  EXPECT_EQ(f.substr(0, 4), "OTTO");
  // A 12-byte header and two 16-byte records put the first table at 44.
  size_t first = 12 + 32;
  EXPECT_EQ(u32(f, 12), 0x61616161u);
  EXPECT_EQ(u32(f, 16), 0x01020304u + 0x05000000u);  // the fifth byte tops a zero-filled word
  EXPECT_EQ(u32(f, 20), first);
  // The record keeps the unpadded length, though the next table starts 8 bytes on.
  EXPECT_EQ(u32(f, 24), 5u);
  EXPECT_EQ(u32(f, 28), 0x7A7A7A7Au);
  EXPECT_EQ(u32(f, 36), first + 8);  // five bytes and three of padding
  EXPECT_EQ(f.substr(first + 5, 3), std::string(3, '\0'));
  EXPECT_EQ(f.substr(first + 8), "wxyz");
  EXPECT_EQ(F::sfnt({{1, ""}}, false).substr(16, 4), std::string(4, '\0'));  // an empty table sums to 0
}

TEST(Direction, FirstStrongLetterDecides) {
  // An explicit "rtl" or "ltr" overrides the letters; "x" falls back to them as "auto" does, and
  // text without letters is left-to-right.
  struct Case {
    const char* text;
    const char* dir;
    bool rtl;
  } cases[] = {
      {"123 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "auto", true},  // digits, then Hebrew
      {"123 456", "auto", false},
      {"abc", "rtl", true},
      {"\xD8\xA8\xD9\x8A\xD8\xAA", "ltr", false},
      {"\xD8\xA8\xD9\x8A\xD8\xAA", "x", true},
      {"(Hello) \xD8\xA8", "auto", false},
      {"", "auto", false},
  };
  for (auto& c : cases) EXPECT_EQ(F::rtl(c.text, c.dir), c.rtl) << c.text << " " << c.dir;
}
