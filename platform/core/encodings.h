#pragma once
// Old single-byte text encodings read into UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace platform::Encodings {
// Mac OS Roman bytes as UTF-8; none when they cannot be converted.
std::optional<std::string> macRoman(std::string_view bytes);
}  // namespace platform::Encodings
