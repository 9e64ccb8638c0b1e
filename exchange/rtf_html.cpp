#include "exchange/rtf_html.h"

namespace exchange {
std::optional<std::string> rtfToHTML(const std::string&) { return std::nullopt; }
}  // namespace exchange
