// What the text writer asks of characters: script ranges, the direction of a
// text, and Unicode properties, over UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pdf::script {

// The right-to-left blocks: Hebrew to Arabic Extended, the Hebrew and
// Arabic presentation forms.
bool inRTL(char32_t c);
// Letters of every other script.
bool inLTR(char32_t c);
// Right to left for "rtl", left to right for "ltr"; otherwise the first
// strong letter decides, and a text without one is left to right.
bool rtl(std::string_view utf8, std::string_view dir);
bool anyRTL(std::string_view utf8);

// Calls fn with each scalar of UTF-8 text while it answers true; malformed
// bytes read as U+FFFD. False when fn stopped the walk.
template <class F>
bool each(std::string_view s, F fn) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (!fn(char32_t(c))) return false;
      continue;
    }
    int n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t v = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = n > 0 && i + size_t(n) < s.size();
    for (int k = 1; ok && k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) ok = false;
      else v = (v << 6) | (d & 0x3F);
    }
    if (!ok || v > 0x10FFFF) {
      ++i;
      if (!fn(char32_t(0xFFFD))) return false;
      continue;
    }
    i += size_t(n) + 1;
    if (!fn(v)) return false;
  }
  return true;
}

// The scalars of UTF-8 text; malformed bytes read as U+FFFD.
std::vector<char32_t> scalars(std::string_view utf8);
// The first scalar, U+FFFD for malformed text, 0 for empty text.
char32_t first(std::string_view utf8);
size_t length(std::string_view utf8);  // in scalars

bool numeric(char32_t c);
bool letter(char32_t c);
bool alphabetic(char32_t c);
bool nonspacingMark(char32_t c);

}  // namespace pdf::script
