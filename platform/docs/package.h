#pragma once
// Zip packages read in memory, bounded: a crafted package can make the
// reader neither write anything nor run or grow without end.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Package {
 public:
  struct Limits {
    uint64_t entryBytes = 256ull << 20;  // one entry unpacked
    uint64_t entries = 10000;            // entries in the package
    double seconds = 5;                  // everything read from one package
  };
  // None when the bytes are not a zip package (or libzip is missing) or
  // hold more entries than allowed. The bytes must outlive the package.
  static std::unique_ptr<Package> open(std::string_view bytes, Limits limits);
  static std::unique_ptr<Package> open(std::string_view bytes) { return open(bytes, Limits{}); }
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Entry names in the package's order.
  const std::vector<std::string>& names() const { return names_; }
  // An entry's bytes as they inflate; none for a missing entry, a symbolic
  // link, one past entryBytes, or once the time is up.
  std::optional<std::string> read(const std::string& name);
  // Whether the time allowed has passed.
  bool timedOut() const { return timedOut_; }

 private:
  Package() = default;
  void* zip_ = nullptr;
  Limits limits_;
  std::chrono::steady_clock::time_point deadline_;
  bool timedOut_ = false;
  std::vector<std::string> names_;
};

}  // namespace platform
