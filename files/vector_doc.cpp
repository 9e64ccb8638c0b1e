#include "files/vector_doc.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "app/config.h"
#include "platform/core/inflate.h"
#include "platform/core/text.h"

namespace files::VectorDoc {

namespace {
constexpr std::string_view MARK = "/Type /Norvanta";
constexpr std::size_t REACH = 1024;  // how far past the mark "stream" may end

bool trailing(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The last MARK in b. It sits before the stream data, megabytes from the
// end; memrchr skips those bytes many times faster than rfind's byte-wise
// comparisons.
std::size_t lastMark(std::string_view b) {
  std::size_t end = b.size();
  while (end >= MARK.size()) {
    const void* at = ::memrchr(b.data(), MARK[0], end - MARK.size() + 1);
    if (!at) break;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(at) - b.data());
    if (b.compare(i, MARK.size(), MARK) == 0) return i;
    end = i + MARK.size() - 1;
  }
  return std::string_view::npos;
}
}  // namespace

std::size_t bound(std::size_t fileBytes) {
  const std::size_t byRatio = fileBytes > CAP / RATIO ? CAP : fileBytes * RATIO;
  return std::min({CAP, std::max(FLOOR, byRatio), static_cast<std::size_t>(app::G.MAX_BYTES)});
}

std::optional<std::string> read(std::string_view b) {
  // 1. The last marker counts.
  std::size_t mark = lastMark(b);
  if (mark == std::string_view::npos) return std::nullopt;
  std::size_t from = mark + MARK.size();
  // 2. "stream" wholly within the next 1024 bytes.
  std::string_view range = b.substr(from, REACH);
  std::size_t kw = range.find("stream");
  if (kw == std::string_view::npos) return std::nullopt;
  std::size_t streamAt = from + kw;
  // 3.-4. The first direct length in the dictionary after the marker.
  std::string dict = platform::Text::validUTF8(b.substr(mark, streamAt - mark));
  static const std::regex lengthRx("/Length (\\d+)");
  std::smatch m;
  if (!std::regex_search(dict, m, lengthRx)) return std::nullopt;
  std::string digits = m[1].str();
  std::size_t length = 0;
  for (char c : digits) {
    if (length > (std::size_t(1) << 40)) return std::nullopt;  // past any file this reads
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  std::size_t p = streamAt + 6;
  if (p < b.size() && b[p] == '\r') ++p;
  if (p < b.size() && b[p] == '\n') ++p;
  if (length < 7 || p > b.size() || length > b.size() - p) return std::nullopt;
  // 7. Nothing but blanks after the first %%EOF: another program's update
  // would add objects and a second %%EOF.
  std::size_t eof = b.find("%%EOF", p + length);
  if (eof == std::string_view::npos) return std::nullopt;
  for (std::size_t i = eof + 5; i < b.size(); ++i)
    if (!trailing(b[i])) return std::nullopt;
  // 8. Header and checksum are left out.
  auto text = platform::Inflate::raw(b.substr(p + 2, length - 6), bound(b.size()));
  if (!text) return std::nullopt;
  if (!platform::Text::isValidUTF8(*text) || text->find("zar-quillbay") == std::string::npos) return std::nullopt;
  return text;
}

}  // namespace files::VectorDoc
