#pragma once
// The editor's own files under /web/, and the framing of plain replies.
#include <optional>
#include <string>
#include <string_view>

namespace server::StaticWeb {
const std::optional<std::string>& dir();
std::string serve(const std::string& path);
std::string raw(int status, std::string_view type, std::string_view body);
std::string typeFor(const std::string& name);
}  // namespace server::StaticWeb
