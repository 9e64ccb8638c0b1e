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
