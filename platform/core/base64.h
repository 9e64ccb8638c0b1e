#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include <string>
#include <string_view>

namespace platform::Text {
std::string base64(std::string_view bytes);
// Appends the base64 of bytes to out (room reserved beforehand is used as is).
void base64Append(std::string_view bytes, std::string& out);
// Standard base64 (with padding); false on bad input, a line break or space
// included.
bool unbase64(std::string_view text, std::string& out);
}  // namespace platform::Text
