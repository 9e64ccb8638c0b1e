#include "platform/inflate.h"

#include <zlib.h>

#include <climits>

namespace platform {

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
