// Unicode character properties (ICU), whose headers stay in unicode.cpp.
#pragma once

namespace platform::Unicode {

bool letter(char32_t c);      // a general category L*
bool alphabetic(char32_t c);  // the Alphabetic property
bool numeric(char32_t c);     // any numeric type: digits, Arabic-Indic digits, fractions
bool nonspacingMark(char32_t c);

}  // namespace platform::Unicode
