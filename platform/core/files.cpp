#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/text.h"

namespace platform::Files {

namespace {
// Up to maxBytes of a regular file; whole says a longer file is refused
// rather than cut.
bool readUpTo(const std::string& path, std::string& out, uint64_t maxBytes, bool whole, Refusal* why) {
  auto refuse = [why](Refusal r) {
    if (why) *why = r;
    return false;
  };
  if (why) *why = Refusal::none;
  if (path.find('\0') != std::string::npos) return refuse(Refusal::missing);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(errno == ENOENT || errno == ENOTDIR ? Refusal::missing : Refusal::notRegular);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(Refusal::notRegular);
  }
  if (whole && static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return refuse(Refusal::tooBig);
  }
  // Written by the reads below (or cut back to what they wrote).
  Bytes::grow(out, static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), maxBytes)));
  std::size_t have = 0;
  while (have < out.size()) {
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(have);  // a file that shrank meanwhile
  return true;
}
}  // namespace

bool readRegular(const std::string& path, std::string& out, uint64_t maxBytes, Refusal* why) {
  return readUpTo(path, out, maxBytes, true, why);
}

bool readHead(const std::string& path, std::string& out, uint64_t maxBytes, Refusal* why) {
  return readUpTo(path, out, maxBytes, false, why);
}

}  // namespace platform::Files

namespace platform::Files {

bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

bool isRegular(const std::string& path) {
  struct stat st;
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; none when one is broken, stands for NUL, or for a
// character in `illegal`.
std::optional<std::string> unescape(std::string_view s, std::string_view illegal) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      const int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
      const int lo = hi >= 0 ? hexValue(s[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      c = static_cast<char>(hi << 4 | lo);
      if (c == '\0' || illegal.find(c) != std::string_view::npos) return std::nullopt;
      i += 2;
    }
    out += c;
  }
  return out;
}

bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiAlnum(char c) { return asciiAlpha(c) || (c >= '0' && c <= '9'); }

// A host name of labels (letters, digits, inner hyphens) whose last label
// starts with a letter; empty is allowed, as is one final dot.
bool validHost(std::string_view h) {
  if (h.empty()) return true;
  std::size_t i = 0;
  for (;;) {
    if (i >= h.size() || !asciiAlnum(h[i])) return false;
    const char first = h[i++];
    char last = first;
    while (i < h.size() && (asciiAlnum(h[i]) || h[i] == '-')) last = h[i++];
    if (last == '-') return false;
    if (i == h.size() || (h[i] == '.' && i + 1 == h.size())) return asciiAlpha(first);
    if (h[i] != '.') return false;
    ++i;
  }
}

bool startsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Text::lower(s.substr(0, prefix.size())) == prefix;
}
}  // namespace

std::optional<std::string> pathFromFileURL(const std::string& url) {
  if (url.find('\0') != std::string::npos || !startsNoCase(url, "file:/")) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(5);
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  if (rest.substr(0, 3) == "///") {
    rest.remove_prefix(2);
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (!validHost(rest.substr(0, slash))) return std::nullopt;
    rest.remove_prefix(slash);
  }
  return unescape(rest, "/");
}

std::optional<std::string> fileURL(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  // Kept as they are: letters, digits and -_.!~*'()/$&+,:=@ (as the desktop
  // writes these URLs); every other byte as %XX.
  static constexpr std::string_view KEEP = "-_.!~*'()/$&+,:=@";
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string url = "file://";
  url.reserve(url.size() + path.size());
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && (asciiAlnum(c) || KEEP.find(c) != std::string_view::npos)) {
      url += c;
    } else {
      url += '%';
      url += HEX[u >> 4];
      url += HEX[u & 15];
    }
  }
  return url;
}

std::string standardPath(const std::string& path) {
  const std::string in = !path.empty() && path[0] == '/' ? path : "/" + path;
  std::size_t lead = 0;
  while (lead < in.size() && in[lead] == '/') ++lead;
  // Two slashes at the start may mean something else than one; more do not.
  std::string out = lead == 2 ? "//" : "/";
  const std::size_t root = out.size();
  for (std::size_t i = lead; i < in.size();) {
    std::size_t end = in.find('/', i);
    if (end == std::string::npos) end = in.size();
    const std::string_view seg(in.data() + i, end - i);
    if (seg == "..") {
      if (out.size() > root) {
        out.pop_back();
        out.resize(std::max(out.rfind('/') + 1, root));
      }
    } else if (!seg.empty() && seg != ".") {
      out.append(seg);
      out += '/';
    }
    i = end + 1;
  }
  if (out.size() > root) out.pop_back();
  return out;
}

}  // namespace platform::Files
