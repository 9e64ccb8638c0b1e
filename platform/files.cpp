/*
 * Reads regular files into memory under a size limit, tests whether paths exist, and converts
 * between paths and file URLs through GLib. No state is kept between calls. Strings GLib hands
 * back are copied and freed here, and a failed URL conversion gives nullopt.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>

namespace platform::Files {

bool readRegular(const std::string& path, std::string& out, uint64_t maxBytes, Refusal* why) {
  auto refuse = [why](Refusal r) {
    if (why) *why = r;
    return false;
  };
  if (why) *why = Refusal::none;
  if (path.find('\0') != std::string::npos) return refuse(Refusal::missing);
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The fstat below
  // then checks the opened file itself, so a path swapped in between changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(errno == ENOENT || errno == ENOTDIR ? Refusal::missing : Refusal::notRegular);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(Refusal::notRegular);
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return refuse(Refusal::tooBig);
  }
  // Sized after the last refusal, so a refused read leaves `out` as it was. A file that grows
  // meanwhile is cut at this size and stays within maxBytes.
  out.resize(static_cast<std::size_t>(st.st_size));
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

}  // namespace platform::Files

namespace platform::Files {

bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> pathFromFileURL(const std::string& url) {
  // c_str() would end at the NUL and a shorter URL would be converted.
  if (url.find('\0') != std::string::npos) return std::nullopt;
  gchar* p = g_filename_from_uri(url.c_str(), nullptr, nullptr);
  if (!p) return std::nullopt;
  std::string path(p);
  g_free(p);
  return path;
}

std::optional<std::string> fileURL(const std::string& path) {
  gchar* u = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!u) return std::nullopt;
  std::string url(u);
  g_free(u);
  return url;
}

// Works on the text alone, following no links: "/a/./b/../c" becomes "/a/c", and a relative "x"
// becomes "/x".
std::string standardPath(const std::string& path) {
  gchar* c = g_canonicalize_filename(path.c_str(), "/");
  std::string out(c);
  g_free(c);
  return out;
}

}  // namespace platform::Files
