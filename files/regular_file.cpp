/*
 * Opens a file, checks through the descriptor that it is a regular one, and reads at most the size
 * found then. Checking and reading share that descriptor, so replacing the path in between does
 * not change which file is read. The object owns the descriptor until it is moved from or
 * destroyed.
 */
#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/core/bytes.h"

namespace files {

namespace {
std::string describe(int err) { return std::error_code(err, std::generic_category()).message(); }
double seconds(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}
}  // namespace

std::optional<RegularFile> RegularFile::open(const std::string& path, std::string& why) {
  // c_str() would end at the zero byte, so "a\0b" would open "a".
  if (path.find('\0') != std::string::npos) {
    why = describe(ENOENT);
    return std::nullopt;
  }
  // Non-blocking: opening a FIFO for reading must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = describe(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The reason is taken before close, which may change errno.
    why = describe(errno);
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? describe(EISDIR) : "it is not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  // Reads of a regular file wait for the disk as they should.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return RegularFile(fd, st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0, seconds(st));
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<std::string> RegularFile::read(std::string& why) {
  auto out = std::make_shared<std::string>();
  try {
    platform::Bytes::grow(*out, size_);
  } catch (const std::bad_alloc&) {
    why = describe(ENOMEM);
    return nullptr;
  }
  std::size_t have = 0;
  while (have < out->size()) {
    ssize_t n = ::pread(fd_, out->data() + have, out->size() - have, static_cast<off_t>(have));
    // A signal interrupted the call before any byte was read; the same offset is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = describe(errno);
      return nullptr;
    }
    if (n == 0) break;  // the file shrank since it was opened
    have += static_cast<std::size_t>(n);
  }
  // Cuts off what was never filled: a file of 100 bytes that shrank to 60 gives 60, not 40 zero
  // bytes more.
  out->resize(have);
  return out;
}

std::optional<double> modificationTime(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return seconds(st);
}

}  // namespace files
