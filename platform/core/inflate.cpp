#include "platform/core/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "platform/core/bytes.h"

namespace platform {

std::optional<std::string> Inflate::raw(std::string_view deflated, std::size_t limit) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return std::nullopt;
  // The whole result in one buffer, written once: room that is never
  // written costs no memory, so it is ample (documents inflate some four to
  // ten times); only a stream inflating more is inflated again, to the limit.
  std::size_t room = std::min(limit, std::max<std::size_t>(deflated.size() * 16, 1 << 20));
  std::optional<std::string> out;
  while (true) {
    std::string buf;
    try {
      Bytes::grow(buf, room);
    } catch (const std::bad_alloc&) {
      break;
    }
    std::size_t made = 0;
    libdeflate_result r = libdeflate_deflate_decompress(d, deflated.data(), deflated.size(), buf.data(), room, &made);
    if (r == LIBDEFLATE_SUCCESS) {
      buf.resize(made);
      out = std::move(buf);
      break;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || room >= limit) break;
    room = limit;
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
