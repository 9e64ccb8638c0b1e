#pragma once
// The preview a saved document carries at its head, and the icon a saved
// file gets from its thumbnail.
#include <optional>
#include <string>
#include <string_view>

namespace files {

namespace Previews {
// How a document in the program's own format begins, byte for byte.
inline constexpr std::string_view HEAD = R"({"format":"zar-quillbay",)";
// The document with a JPEG of the thumbnail as its second member
// "preview"; unchanged without a thumbnail, without the head, or when the
// thumbnail cannot be read.
std::string embed(std::string_view doc, const std::optional<std::string>& thumb);
}  // namespace Previews

namespace Covers {
// Draws the picture as a card and makes it the file's thumbnail; returns at
// once, the drawing and writing follow on a global queue. Failures are silent.
void set(const std::string& path, std::string picture);
}  // namespace Covers

}  // namespace files
