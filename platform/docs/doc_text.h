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
// Bytes that are no property list are not of this kind; a property list
// that does not parse, nests deeper or makes more than any archive, holds a
// text with a NUL inside or has no main resource is unreadable.
struct Archive {
  enum class Is { archive, notThisKind, unreadable };
  Is is = Is::notThisKind;
  Resource main;
};
Archive webArchive(std::string_view bytes);
// Property lists nested deeper than this are refused before they are
// parsed: the library's readers recurse once per level.
constexpr int MAX_PLIST_DEPTH = 200;
// Nor is one read that would make more objects, or more bytes of text and
// data than twice its own size and MAX_PLIST_REPEATS: the library copies an
// object again for every reference to it, so a few hundred bytes that refer
// to one array twice at each of 32 levels would make 2^32 objects. A real
// archive holds a few thousand objects and repeats little.
constexpr uint64_t MAX_PLIST_OBJECTS = 200000;
constexpr uint64_t MAX_PLIST_REPEATS = 64ull << 20;
// What a reader made of a packaged document: its words, or why none.
struct Words {
  enum class Is { words, notThisKind, unreadable, tooBig };
  Is is = Is::notThisKind;
  std::string text;
};
// A document's content part is read as a stream, whatever size its package
// claims, and no further than this; nor are more words than MAX_WORDS made
// of it. A real document's words are a few megabytes.
constexpr uint64_t MAX_CONTENT = 64ull << 20;
constexpr uint64_t MAX_WORDS = 32ull << 20;
// The paragraphs of an OpenDocument text, one per line. Bytes that are no
// zip archive are not of this kind; an archive without a content part that
// parses is unreadable; entities are never expanded.
Words odt(std::string_view bytes);
// The plain text of every page of a PDF, in order.
std::optional<std::string> pdf(std::string_view bytes);
// Whether the bytes open as an OLE compound file.
bool isCompound(std::string_view bytes);
// One named stream of an OLE compound file, at most maxBytes (and never
// more than the file holds, whatever its directory claims).
std::optional<std::string> compoundStream(std::string_view bytes, const std::string& name, uint64_t maxBytes);

}  // namespace platform::DocText
