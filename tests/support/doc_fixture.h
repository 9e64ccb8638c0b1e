#pragma once
// Test documents from readable parts: zip archives (OpenDocument text) and
// OLE compound files (Word 97), built byte by byte.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

// A member holds data, then fill repeated fillTimes, then tail; a member
// with fill is deflated a megabyte at a time, so a bomb is never whole in
// memory.
struct ZipMember {
  std::string name, data;
  bool deflate = false;
  std::string fill{};
  uint64_t fillTimes = 0;
  std::string tail{};
  // The uncompressed size the headers claim instead of the true one.
  std::optional<uint32_t> claimedSize{};
  // Marked as a symbolic link (made on Unix, mode 0120777).
  bool link = false;
};
std::string zip(const std::vector<ZipMember>& members);

// An OpenDocument text whose office:text holds body, or whose content.xml
// is the given member.
std::string odt(const std::string& body);
std::string odt(const ZipMember& content);
// The content.xml of an OpenDocument text around body.
std::string odtContent(const std::string& body);

// An OLE compound file with a Word 97 text: the WordDocument stream with
// its file information block and the text, and the 1Table stream with the
// piece table. claimedWordSize: what the directory says of the
// WordDocument stream instead of its true size.
std::string wordDoc(const std::string& latin1Text, std::optional<uint32_t> claimedWordSize = std::nullopt);

}  // namespace fixture
