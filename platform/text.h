#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace platform::Text {
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string validUTF8(std::string_view s);
bool isValidUTF8(std::string_view s);
// Trims spaces, tabs and the other Unicode space separators (not line breaks).
std::string trimSpaces(std::string_view s);
std::string lower(std::string_view s);  // ASCII lower case
// Text for HTML content or a quoted attribute: valid UTF-8 with & < > " '
// as character references.
std::string escapeHTML(std::string_view s);
std::string base64(std::string_view bytes);
// Appends the base64 of bytes to out (room reserved beforehand is used as is).
void base64Append(std::string_view bytes, std::string& out);
// Standard base64 (with padding); false on bad input.
bool unbase64(std::string_view text, std::string& out);

// The Unicode class of a character: a letter (Lu, Ll, Lt, Lm, Lo), a number
// (Nd, Nl, No), a space separator (Zs), or anything else.
enum class CharKind { letter, number, space, other };
// Calls fn with every character of s in turn while it answers true. False
// when s is not valid UTF-8 (or holds a NUL) or fn answered false.
bool everyChar(std::string_view s, const std::function<bool(char32_t, CharKind)>& fn);
// The SHA-256 digest (32 bytes).
std::string sha256(std::string_view bytes);
}  // namespace platform::Text
