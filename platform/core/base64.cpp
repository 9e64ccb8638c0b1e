// Standard base64, in its own small target: the thumbnailer and the picture
// loader decode previews with it and link nothing else of the platform's text.
#include "platform/core/base64.h"

#include <array>
#include <cstring>
#include <optional>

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

namespace {
// Decodes n letters (n a positive multiple of 4) to o. o may be the letters'
// own start: each group of four is read before its three bytes are written,
// never past them. The byte count, or none for a letter outside the alphabet
// or "=" anywhere but the last one or two.
std::optional<std::size_t> decode(const unsigned char* in, std::size_t n, char* o) {
  const std::size_t pad = in[n - 1] != '=' ? 0 : in[n - 2] != '=' ? 1 : 2;
  const auto& val = TABLES.value;
  const std::size_t body = n - 4;
  char* const start = o;
  for (std::size_t i = 0; i < body; i += 4, o += 3) {
    const unsigned a = val[in[i]], b = val[in[i + 1]], c = val[in[i + 2]], d = val[in[i + 3]];
    if ((a | b | c | d) & 0x80) return std::nullopt;
    const unsigned v = a << 18 | b << 12 | c << 6 | d;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const bool padded = k >= 4 - pad;
    const unsigned x = padded ? 0u : val[in[body + k]];
    if (x & 0x80) return std::nullopt;
    v = v << 6 | x;
  }
  o[0] = static_cast<char>(v >> 16);
  if (pad < 2) o[1] = static_cast<char>(v >> 8);
  if (pad < 1) o[2] = static_cast<char>(v);
  return static_cast<std::size_t>(o - start) + 3 - pad;
}
}  // namespace

bool unbase64(std::string_view text, std::string& out) {
  out.clear();
  const std::size_t n = text.size();
  if (n % 4) return false;
  if (n == 0) return true;
  Bytes::grow(out, n / 4 * 3);  // written below, or cleared on failure
  auto got = decode(reinterpret_cast<const unsigned char*>(text.data()), n, out.data());
  if (!got) {
    out.clear();
    return false;
  }
  out.resize(*got);
  return true;
}

std::optional<std::size_t> unbase64InPlace(char* text, std::size_t n) {
  if (n % 4) return std::nullopt;
  if (n == 0) return 0;
  return decode(reinterpret_cast<const unsigned char*>(text), n, text);
}

}  // namespace platform::Text
