#include "platform/inflate.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace platform {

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

std::optional<std::string> Inflate::raw(std::string_view deflated, std::size_t limit) {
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

Inflate::~Inflate() {
  if (auto* z = static_cast<z_stream*>(z_)) {
    inflateEnd(z);
    delete z;
  }
}

bool Inflate::open(const uint8_t* p, std::size_t n) {
  if (z_ || n > UINT_MAX) return false;
  auto* z = new z_stream{};
  z->next_in = const_cast<Bytef*>(p);
  z->avail_in = static_cast<uInt>(n);
  if (inflateInit2(z, -15) != Z_OK) {
    delete z;
    return false;
  }
  z_ = z;
  return true;
}

std::size_t Inflate::read(uint8_t* out, std::size_t room, State& state) {
  auto* z = static_cast<z_stream*>(z_);
  state = State::error;
  if (!z) return 0;
  z->next_out = out;
  z->avail_out = static_cast<uInt>(room);
  state = State::more;
  while (z->avail_out > 0) {
    const uInt before = z->avail_out, in = z->avail_in;
    int r = inflate(z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      state = State::end;
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      state = State::error;
      break;
    }
    // No progress and nothing left to give it: the data ran dry.
    if (z->avail_out == before && z->avail_in == in) break;
  }
  return room - z->avail_out;
}

}  // namespace platform
