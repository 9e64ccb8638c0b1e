#include "platform/inflate.h"

#include <zlib.h>

#include <algorithm>

namespace platform::Inflate {

std::optional<std::string> raw(std::string_view deflated, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  // Text documents inflate some four to ten times; start there and double.
  out.resize(std::min<std::size_t>(limit, std::max<std::size_t>(deflated.size() * 4, 4096)));
  std::size_t have = 0;
  std::size_t left = deflated.size();
  const Bytef* in = reinterpret_cast<const Bytef*>(deflated.data());
  int rc = Z_OK;
  while (true) {
    if (have == out.size()) {
      if (out.size() >= limit) break;
      out.resize(std::min<std::size_t>(limit, out.size() * 2));
    }
    // zlib counts in 32-bit units.
    uInt inChunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    uInt outChunk = static_cast<uInt>(std::min<std::size_t>(out.size() - have, 1u << 30));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = inChunk;
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = outChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    in += inChunk - z.avail_in;
    left -= inChunk - z.avail_in;
    have += outChunk - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // No progress with input left and room to write: the data is cut short.
    if (rc == Z_BUF_ERROR && z.avail_out > 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(have);
  return out;
}

}  // namespace platform::Inflate
