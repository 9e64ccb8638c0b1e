#pragma once
// The one writer of reply bytes, with the one table of status texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// "OK", "No Content", "Forbidden", "Not Found", "Length Required",
// "Payload Too Large"; "Error" for any other status.
const char* statusText(int status);

// Which cross-origin lines an allowed origin gets: none, the file routes'
// (allow-origin and Vary) or the JSON replies' (with methods and headers).
enum class Cors { none, file, json };

// Status line, Content-Type, Content-Length, Cache-Control, the extra
// header lines (each ending in CR LF), the cross-origin lines when ORIGINS
// holds the origin, "Connection: close", then the body.
std::string frame(int status, std::string_view type, std::string_view cache, std::string_view body,
                  Cors cors = Cors::none, const std::optional<std::string>& origin = std::nullopt,
                  std::string_view extra = {});
// The head alone, for a body of `length` bytes sent after it.
std::string head(int status, std::string_view type, std::string_view cache, std::uint64_t length, Cors cors,
                 const std::optional<std::string>& origin);
// The same, the head put in front of the body in the body's own buffer.
std::string frame(int status, std::string_view type, std::string_view cache, std::string&& body, Cors cors = Cors::none,
                  const std::optional<std::string>& origin = std::nullopt, std::string_view extra = {});

}  // namespace server
