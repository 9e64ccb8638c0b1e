#pragma once
// Which language a text is written in (CLD2, opened on first use).
#include <optional>
#include <string>
#include <string_view>

namespace platform::Language {
// The code of the text's main language ("en", "es", "zh-Hant"...); none
// when the recogniser is unsure or cannot be opened.
std::optional<std::string> detect(std::string_view text);
}  // namespace platform::Language
