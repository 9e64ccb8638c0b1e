/*
 * Answers questions about single code points from ICU's property tables, keeping no state.
 */
#include "platform/unicode.h"

#include <unicode/uchar.h>

namespace platform::Unicode {

bool letter(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_L_MASK) != 0; }

bool alphabetic(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }

// Wider than the number categories: U+4E00 is a letter, yet has a numeric type.
bool numeric(char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

bool nonspacingMark(char32_t c) { return u_charType(UChar32(c)) == U_NON_SPACING_MARK; }

}  // namespace platform::Unicode
