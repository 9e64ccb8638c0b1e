#pragma once
// RTF from another program's copy as HTML.
#include <optional>
#include <string>

namespace exchange {
// The HTML of the RTF bytes; none when they do not convert.
std::optional<std::string> rtfToHTML(const std::string& rtf);
}  // namespace exchange
