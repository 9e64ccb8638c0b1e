#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/base64.h"

namespace platform::Text {
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string validUTF8(std::string_view s);
bool isValidUTF8(std::string_view s);
// Trims spaces, tabs and the other Unicode space separators; with lines,
// line breaks too (line feed, carriage return, vertical tab, form feed,
// U+0085, U+2028, U+2029).
std::string trimSpaces(std::string_view s, bool lines = false);
// ASCII lower case, whatever the locale. Inline, for the window module too.
inline std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}
// UTF-8 text without what XML cannot hold (controls other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, malformed bytes).
std::string xmlSafe(std::string_view s);
// The one escaper of text for markup (SVG, HTML): xmlSafe, then & < > as
// entities; inside a quoted attribute value quotes too, and controls as spaces.
std::string markup(std::string_view s, bool inAttribute);

// The Unicode class of a character: a letter (Lu, Ll, Lt, Lm, Lo), a number
// (Nd, Nl, No), a space separator (Zs), or anything else.
enum class CharKind { letter, number, space, other };
// Calls fn with every character of s in turn while it answers true. False
// when s is not valid UTF-8 (or holds a NUL) or fn answered false.
bool everyChar(std::string_view s, const std::function<bool(char32_t, CharKind)>& fn);
// The SHA-256 digest (32 bytes).
std::string sha256(std::string_view bytes);
// The MD5 digest (16 bytes), for names others derive with it.
std::string md5(std::string_view bytes);
}  // namespace platform::Text
