// Standard base64, in its own small target: the thumbnailer and the picture
// loader decode previews with it and link nothing else of the platform's text.
#include "platform/core/base64.h"

#include <array>
#include <cstring>

#include "platform/core/bytes.h"

namespace platform::Text {

namespace {
constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char NOT_B64 = 0xFF;

// Twelve bits at a time to two letters, and each letter back to its six
// bits: recovery copies carry pictures of many megabytes through here.
struct B64Tables {
  std::array<std::array<char, 2>, 4096> pair{};
  std::array<unsigned char, 256> value{};
};
constexpr B64Tables makeTables() {
  B64Tables t;
  for (unsigned i = 0; i < 4096; ++i) t.pair[i] = {B64[i >> 6], B64[i & 63]};
  for (auto& v : t.value) v = NOT_B64;
  for (unsigned i = 0; i < 64; ++i) t.value[static_cast<unsigned char>(B64[i])] = static_cast<unsigned char>(i);
  return t;
}
constexpr B64Tables TABLES = makeTables();
}  // namespace

void base64Append(std::string_view bytes, std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size(), whole = n - n % 3, at = out.size();
  Bytes::grow(out, at + (n + 2) / 3 * 4);  // every byte is written below
  char* o = out.data() + at;
  for (std::size_t i = 0; i < whole; i += 3, o += 4) {
    const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
    std::memcpy(o, TABLES.pair[v >> 12].data(), 2);
    std::memcpy(o + 2, TABLES.pair[v & 4095].data(), 2);
  }
  if (const std::size_t rest = n - whole) {
    const unsigned v = unsigned(in[whole]) << 16 | (rest > 1 ? unsigned(in[whole + 1]) << 8 : 0u);
    std::memcpy(o, TABLES.pair[v >> 12].data(), 2);
    o[2] = rest > 1 ? B64[v >> 6 & 63] : '=';
    o[3] = '=';
  }
}

std::string base64(std::string_view bytes) {
  std::string out;
  base64Append(bytes, out);
  return out;
}

bool unbase64(std::string_view text, std::string& out) {
  out.clear();
  const std::size_t n = text.size();
  if (n % 4) return false;
  if (n == 0) return true;
  // "=" only as the last one or two letters.
  const std::size_t pad = text[n - 1] != '=' ? 0 : text[n - 2] != '=' ? 1 : 2;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const auto& val = TABLES.value;
  Bytes::grow(out, n / 4 * 3);  // written below, or cleared on failure
  char* o = out.data();
  const std::size_t body = n - 4;
  for (std::size_t i = 0; i < body; i += 4, o += 3) {
    const unsigned a = val[in[i]], b = val[in[i + 1]], c = val[in[i + 2]], d = val[in[i + 3]];
    if ((a | b | c | d) & 0x80) {
      out.clear();
      return false;
    }
    const unsigned v = a << 18 | b << 12 | c << 6 | d;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const bool padded = k >= 4 - pad;
    const unsigned x = padded ? 0u : val[in[body + k]];
    if (x & 0x80) {
      out.clear();
      return false;
    }
    v = v << 6 | x;
  }
  o[0] = static_cast<char>(v >> 16);
  o[1] = static_cast<char>(v >> 8);
  o[2] = static_cast<char>(v);
  out.resize(out.size() - pad);
  return true;
}

}  // namespace platform::Text
