#pragma once
// Opening a file for reading only when it is a regular file: a folder,
// FIFO or device answers at once instead of blocking a thread, and no more
// than the size it had when opened is read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace files {

class RegularFile {
 public:
  // None with `why` set (the system's description) when it cannot be opened
  // or is no regular file.
  static std::optional<RegularFile> open(const std::string& path, std::string& why);
  RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_), mtime_(o.mtime_) { o.fd_ = -1; }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  uint64_t size() const { return size_; }
  double mtime() const { return mtime_; }  // seconds since 1970
  // The whole file, at most size() bytes; none with `why` set on failure.
  std::shared_ptr<std::string> read(std::string& why);

 private:
  RegularFile(int fd, uint64_t size, double mtime) : fd_(fd), size_(size), mtime_(mtime) {}
  int fd_ = -1;
  uint64_t size_ = 0;
  double mtime_ = 0;
};

// The modification time of the file at path in seconds since 1970; none
// when it cannot be read.
std::optional<double> modificationTime(const std::string& path);

}  // namespace files
