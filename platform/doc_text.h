#pragma once
// The words of documents, through the libraries that read their formats:
// HTML, web archives, OpenDocument text, PDF, and the streams of an OLE
// compound file (Word 97). Every reader is bounded and never goes to the
// network; none means the bytes are not of that kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::DocText {

// Body text without scripts or styles, one line per block. encoding: the
// document's character set when known (empty: as the document says).
std::optional<std::string> html(std::string_view bytes, const std::string& encoding = "");
// A web archive's main resource: its bytes and their character set.
struct Resource {
  std::string data, encoding, mime;
};
std::optional<Resource> webArchive(std::string_view bytes);
// The paragraphs of an OpenDocument text, one per line; a content part
// inflating past maxInflated is not read.
std::optional<std::string> odt(std::string_view bytes, uint64_t maxInflated);
// The plain text of every page of a PDF, in order.
std::optional<std::string> pdf(std::string_view bytes);
// One named stream of an OLE compound file, at most maxBytes.
std::optional<std::string> compoundStream(std::string_view bytes, const std::string& name, uint64_t maxBytes);

}  // namespace platform::DocText
