// What line layout needs of Unicode (ICU): letters, scripts, bidirectional
// levels, grapheme clusters, case mapping and character names. ICU's
// headers stay in unicode_text.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::Unicode {

// A letter of the general categories Lu, Ll, Lt, Lm or Lo.
bool isLetter(char32_t c);
bool alphabetic(char32_t c);  // the Alphabetic property
bool numeric(char32_t c);     // any numeric type: digits, Arabic-Indic digits, fractions
bool nonspacingMark(char32_t c);
// The character's script (ICU's code); -1 for the shared scripts Common
// and Inherited (digits, punctuation, spaces, marks).
int script(char32_t c);
// The Name property; empty when the character has none.
std::string charName(char32_t c);

// One directional run in visual order: a range of UTF-16 units.
struct BidiRun {
  size_t start = 0;
  size_t length = 0;
  bool rtl = false;
};
// The runs of one paragraph under a base direction, left to right.
std::vector<BidiRun> bidiRuns(const std::u16string& text, bool rtl);

// The UTF-16 offsets where extended grapheme clusters begin, and the end.
std::vector<size_t> graphemes(const std::u16string& text);
// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
std::u16string utf16(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8(const std::u16string& utf16);
// UTF-16 bytes to UTF-8. A byte order mark gives the order and is dropped;
// without one, the order whose high bytes are more often zero (text mostly
// below U+0100, as identifiers are), little-endian on a tie. None for an
// odd byte count or an unpaired surrogate.
std::optional<std::string> fromUTF16(std::string_view bytes);
// Full case mapping, without a locale's special rules.
std::u16string upper(const std::u16string& s);
std::u16string lower(const std::u16string& s);

// Canonical composition (NFC) of UTF-8 text; ill-formed bytes become U+FFFD.
std::string nfc(std::string_view text);
// The first n extended grapheme clusters of UTF-8 text (all of it when it
// holds fewer); ill-formed bytes become U+FFFD.
std::string firstGraphemes(std::string_view text, size_t n);
// The byte offset in UTF-8 text where its n-th extended grapheme cluster
// ends: text.size() when it holds no more than n. Only those clusters are
// walked, however long the text.
size_t graphemesEnd(std::string_view text, size_t n);

}  // namespace platform::Unicode
