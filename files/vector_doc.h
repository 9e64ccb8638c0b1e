#pragma once
// The editor document a .vector file carries inside its PDF: one stream
// object of /Type /Norvanta holding the document as zlib data.
#include <optional>
#include <string>
#include <string_view>

namespace files::VectorDoc {

// The embedded document text, or none when the bytes hold no readable one
// (missing, changed after writing, damaged, or not the program's own).
std::optional<std::string> read(std::string_view bytes);

}  // namespace files::VectorDoc
