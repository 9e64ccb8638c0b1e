#pragma once
// The editor document a .vector file carries inside its PDF: one stream
// object of /Type /Norvanta holding the document as zlib data.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace files::VectorDoc {

// How far the document may inflate: what a drawing can hold, not what the
// data asks for. Documents deflate some four to twenty times, so RATIO
// times the file's bytes leaves room; small files get FLOOR, and nothing
// passes CAP (the page could not take in more text than that).
inline constexpr std::size_t RATIO = 100;
inline constexpr std::size_t FLOOR = std::size_t(16) << 20;
inline constexpr std::size_t CAP = std::size_t(256) << 20;
// The bound for a file of fileBytes bytes.
std::size_t bound(std::size_t fileBytes);

// The embedded document text, or none when the bytes hold no readable one
// (missing, changed after writing, damaged, inflating past bound(), or not
// the program's own).
std::optional<std::string> read(std::string_view bytes);

}  // namespace files::VectorDoc
