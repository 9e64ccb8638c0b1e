#include "platform/inflate.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace platform::Inflate {

namespace {
// Large pages for a large result: far fewer faults as it fills.
void hugePages(std::string& s) {
  if (s.capacity() < (std::size_t(8) << 20)) return;
  const auto page = std::uintptr_t(2) << 20;
  auto from = (reinterpret_cast<std::uintptr_t>(s.data()) + page - 1) & ~(page - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(s.data()) + s.capacity()) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
}  // namespace

std::optional<std::string> raw(std::string_view deflated, std::size_t limit) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return std::nullopt;
  // The whole result in one buffer: documents inflate some four to ten
  // times; a buffer too small is doubled and the data inflated again.
  std::size_t room = std::min(limit, std::max<std::size_t>(deflated.size() * 4, 4096));
  std::optional<std::string> out;
  while (true) {
    std::string buf;
    buf.reserve(room);
    hugePages(buf);
    buf.resize(room);
    std::size_t made = 0;
    libdeflate_result r = libdeflate_deflate_decompress(d, deflated.data(), deflated.size(), buf.data(), room, &made);
    if (r == LIBDEFLATE_SUCCESS) {
      buf.resize(made);
      out = std::move(buf);
      break;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || room >= limit) break;
    room = room > limit / 2 ? limit : room * 2;
  }
  libdeflate_free_decompressor(d);
  return out;
}

}  // namespace platform::Inflate
