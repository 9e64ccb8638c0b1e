#pragma once
// Raw DEFLATE data (no zlib header, no checksum) inflated in memory.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::Inflate {

// The inflated bytes; none for damaged or unfinished data, or when the
// result would pass `limit` bytes.
std::optional<std::string> raw(std::string_view deflated, std::size_t limit);

}  // namespace platform::Inflate
