#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::Text {
std::string base64(std::string_view bytes);
// Appends the base64 of bytes to out (room reserved beforehand is used as is).
void base64Append(std::string_view bytes, std::string& out);
// Standard base64 (with padding); false on bad input, a line break or space
// included.
bool unbase64(std::string_view text, std::string& out);
// The same over the text's own bytes, which the decoded bytes replace from
// its start: their count, or none on bad input (the text then half decoded).
std::optional<std::size_t> unbase64InPlace(char* text, std::size_t n);
}  // namespace platform::Text
