/*
 * Questions about a text are answered by walking it with each(), whose callback ends the walk by
 * returning false; length() instead counts bytes directly. Questions about one character go to
 * fixed ranges or to platform::Unicode.
 */
#include "pdf/text_script.h"

#include "platform/fonts/unicode_text.h"

namespace pdf::script {

bool inRTL(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool inLTR(char32_t c) { return !inRTL(c) && platform::Unicode::isLetter(c); }

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  each(s, [&](char32_t c) {
    out.push_back(c);
    return true;
  });
  return out;
}

char32_t first(std::string_view s) {
  char32_t f = 0;
  each(s, [&](char32_t c) {
    f = c;
    return false;
  });
  return f;
}

// Counts the bytes that do not continue a sequence (10xxxxxx), without decoding: C3 A9 is one
// scalar.
size_t length(std::string_view s) {
  size_t n = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

bool rtl(std::string_view s, std::string_view dir) {
  if (dir == "rtl") return true;
  if (dir == "ltr") return false;
  bool r = false;
  each(s, [&](char32_t c) {
    if (inRTL(c)) r = true;
    // Digits, spaces and punctuation outside the right-to-left blocks keep the walk going, so "12
    // א" is right to left.
    return !inRTL(c) && !inLTR(c);
  });
  return r;
}

bool anyRTL(std::string_view s) {
  // each() is false only when stopped, here by a right-to-left character; empty text gives false.
  return !each(s, [](char32_t c) { return !inRTL(c); });
}

bool numeric(char32_t c) { return platform::Unicode::numeric(c); }
bool letter(char32_t c) { return platform::Unicode::isLetter(c); }
bool alphabetic(char32_t c) { return platform::Unicode::alphabetic(c); }
bool nonspacingMark(char32_t c) { return platform::Unicode::nonspacingMark(c); }

}  // namespace pdf::script
