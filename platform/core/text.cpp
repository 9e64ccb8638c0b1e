#include "platform/core/text.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/core/lazy_library.h"

namespace platform::Text {


namespace {
// The character at s[i], moving i past it; negative when none starts there.
UChar32 nextChar(std::string_view s, std::size_t& i) {
  UChar32 c;
  const auto n = static_cast<int32_t>(s.size());
  auto at = static_cast<int32_t>(i);
  U8_NEXT(s.data(), at, n, c);
  i = static_cast<std::size_t>(at);
  return c;
}
// A stretch of bytes none of which is ASCII.
bool validStretch(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (nextChar(s, i) < 0) return false;
  return true;
}
}  // namespace

bool isValidUTF8(std::string_view s) {
  // ASCII (NUL counted as a character like any other) is skipped eight bytes
  // at a time; only the stretches of other bytes are decoded, and since no
  // character holds an ASCII byte, each stretch stands alone.
  const char* p = s.data();
  const char* const end = p + s.size();
  auto ascii = [](const char* q) { return static_cast<unsigned char>(*q) < 0x80; };
  while (p < end) {
    for (std::uint64_t w; end - p >= 8; p += 8) {
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
    }
    while (p < end && ascii(p)) ++p;
    const char* q = p;
    while (q < end && !ascii(q)) ++q;
    if (q > p && !validStretch(std::string_view(p, static_cast<std::size_t>(q - p)))) return false;
    p = q;
  }
  return true;
}

std::string validUTF8(std::string_view s) {
  if (isValidUTF8(s)) return std::string(s);
  // Each byte that starts no character, and each NUL, becomes U+FFFD.
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (s[i] != '\0' && nextChar(s, i) >= 0) {
      out.append(s, start, i - start);
    } else {
      out += "\xEF\xBF\xBD";
      i = start + 1;
    }
  }
  return out;
}

namespace {
bool spaceAt(std::string_view s, std::size_t i, std::size_t& len, bool lines) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t' || (lines && c >= '\n' && c <= '\r')) {
    len = 1;
    return true;
  }
  if (c < 0x80) return false;
  std::size_t next = i;
  const UChar32 u = nextChar(s, next);
  const bool lineBreak = lines && (u == 0x85 || u == 0x2028 || u == 0x2029);
  if (u < 0 || (u_charType(u) != U_SPACE_SEPARATOR && !lineBreak)) return false;
  len = next - i;
  return true;
}
}  // namespace

std::string trimSpaces(std::string_view s, bool lines) {
  std::size_t b = 0, len = 0;
  while (b < s.size() && spaceAt(s, b, len, lines)) b += len;
  std::size_t e = s.size();
  // Walk back to the start of each trailing character.
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!spaceAt(s, start, len, lines) || start + len != e) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

std::string xmlSafe(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') o += char(c);
      ++i;
      continue;
    }
    int n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    bool ok = n > 0 && i + size_t(n) < s.size();
    char32_t v = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; ok && k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
      ok = (d & 0xC0) == 0x80;
      v = (v << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and the two non-characters XML forbids.
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF) {
      i += ok ? size_t(n) + 1 : 1;
      continue;
    }
    o.append(s.substr(i, size_t(n) + 1));
    i += size_t(n) + 1;
  }
  return o;
}

// Markup characters as entities, after what XML cannot hold is gone; in
// attribute values quotes too, and the remaining controls as spaces.
std::string markup(std::string_view raw, bool inAttribute) {
  std::string s = xmlSafe(raw);
  std::string o;
  o.reserve(s.size());
  for (char ch : s) switch (ch) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"':
        if (inAttribute) o += "&quot;";
        else o += ch;
        break;
      case '\'':
        if (inAttribute) o += "&apos;";
        else o += ch;
        break;
      default:
        if (inAttribute && static_cast<unsigned char>(ch) < 0x20) o += ' ';
        else o += ch;
    }
  return o;
}

bool everyChar(std::string_view s, const std::function<bool(char32_t, CharKind)>& fn) {
  if (s.find('\0') != std::string_view::npos || !isValidUTF8(s)) return false;
  for (std::size_t i = 0; i < s.size();) {
    const UChar32 c = nextChar(s, i);
    CharKind k = CharKind::other;
    switch (u_charType(c)) {
      case U_LOWERCASE_LETTER:
      case U_MODIFIER_LETTER:
      case U_OTHER_LETTER:
      case U_TITLECASE_LETTER:
      case U_UPPERCASE_LETTER: k = CharKind::letter; break;
      case U_DECIMAL_DIGIT_NUMBER:
      case U_LETTER_NUMBER:
      case U_OTHER_NUMBER: k = CharKind::number; break;
      case U_SPACE_SEPARATOR: k = CharKind::space; break;
      default: break;
    }
    if (!fn(static_cast<char32_t>(c), k)) return false;
  }
  return true;
}

namespace {
// libcrypto is the costliest library to start of those most runs use
// little; it is opened with the first digest.
struct Crypto {
  detail::LazyLibrary lib{ZQ_LIB_CRYPTO};
  ZQ_LAZY_MEMBER(lib, SHA256);
  ZQ_LAZY_MEMBER(lib, EVP_Q_digest);
  std::array<const detail::LazyLibrary*, 1> libs() const { return {&lib}; }
};
const Crypto& crypto() {
  std::string why;
  const Crypto* c = detail::openTable<Crypto>(&why);
  if (!c) throw std::runtime_error("no digests: " + why);
  return *c;
}
}  // namespace

std::string sha256(std::string_view bytes) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  crypto().SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                  reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string md5(std::string_view bytes) {
  std::string out(16, '\0');
  std::size_t n = 0;
  if (!crypto().EVP_Q_digest(nullptr, "MD5", nullptr, bytes.data(), bytes.size(),
                             reinterpret_cast<unsigned char*>(out.data()), &n) ||
      n != out.size())
    throw std::runtime_error("no MD5 digest");
  return out;
}

}  // namespace platform::Text
