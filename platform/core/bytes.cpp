// Built as C++23 (see CMakeLists.txt) for std::string::resize_and_overwrite,
// the one standard way to size a string without writing its bytes.
#include "platform/core/bytes.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform::Bytes {

namespace {
constexpr std::size_t HUGE_FROM = std::size_t(8) << 20;

// Huge pages over the whole capacity: a few faults instead of one per 4 KiB
// page as the buffer fills.
void hugePages(std::string& s) {
  const auto page = std::uintptr_t(2) << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(s.data());
  const auto from = (at + page - 1) & ~(page - 1), to = (at + s.capacity()) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
}  // namespace

void grow(std::string& s, std::size_t n) {
  const std::size_t before = s.capacity();
  s.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
  if (s.capacity() != before && s.capacity() >= HUGE_FROM) hugePages(s);
}

}  // namespace platform::Bytes
