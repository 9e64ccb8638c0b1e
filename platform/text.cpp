/*
 * Checks, repairs, trims, classifies, encodes and digests strings that may hold arbitrary bytes.
 * Inputs are views read by their length, so a NUL does not end them, and results go into strings
 * of their own. GLib decides what is valid UTF-8 and which class a character has. NUL is the
 * special case: isValidUTF8 accepts it while everyChar refuses it. The one state kept between
 * calls is the crypto library that sha256 opens.
 */
#include "platform/text.h"

#include <glib.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

#include "platform/lazy_library.h"

namespace platform::Text {

namespace {
const char* B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Only meaningful for characters unbase64 has already checked, since anything else also yields 0.
int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : c == '/' ? 63 : 0;  // '=' counts as zero bits
}
}  // namespace

bool isValidUTF8(std::string_view s) {
  // GLib counts NUL as invalid; here it is a character like any other.
  for (std::size_t start = 0;;) {
    std::size_t nul = s.find('\0', start);
    std::size_t end = nul == std::string_view::npos ? s.size() : nul;
    // Each run between NULs is checked alone: "ab\0cd" is tested as "ab" and "cd". A NUL at the
    // very end leaves an empty run, which is valid.
    if (!g_utf8_validate_len(s.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    start = nul + 1;
  }
}

std::string validUTF8(std::string_view s) {
  if (isValidUTF8(s)) return std::string(s);
  gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  // GLib replaces NULs too when it repairs, so reading the result as a C string loses nothing.
  std::string out(v);
  g_free(v);
  return out;
}

namespace {
// Needs i < s.size(); len is set only when the answer is true. U+00A0, for example, gives 2.
bool spaceAt(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t') {
    len = 1;
    return true;
  }
  if (c < 0x80) return false;
  const gchar* p = s.data() + i;
  gunichar u = g_utf8_get_char_validated(p, static_cast<gssize>(s.size() - i));
  // These two values mean an invalid and a cut-off sequence; neither is a character that can be
  // classified.
  if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) return false;
  if (g_unichar_type(u) != G_UNICODE_SPACE_SEPARATOR) return false;
  len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
  return true;
}
}  // namespace

std::string trimSpaces(std::string_view s) {
  std::size_t b = 0, len = 0;
  while (b < s.size() && spaceAt(s, b, len)) b += len;
  std::size_t e = s.size();
  // Walk back to the start of each trailing character.
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The space must end exactly at e. In "a", space, stray byte 0x80, the walk back lands on the
    // space, but 1 + 1 is not 3, so the stray byte and the space before it stay.
    if (!spaceAt(s, start, len) || start + len != e) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}

std::string base64(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += B64[v >> 18 & 63];
    out += B64[v >> 12 & 63];
    // A short last group is padded: "M" (77) gives the values 19 and 16, so "TQ==".
    out += n > 1 ? B64[v >> 6 & 63] : '=';
    out += n > 2 ? B64[v & 63] : '=';
  }
  return out;
}

// text must not be a view of out, which is cleared before text is read. On false, out is left
// empty.
bool unbase64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4) return false;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // '=' may stand only in the last two places and nothing may follow it but '='. So "A===" and
    // "AB=C" both fail.
    if (c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=')) {
      ++pad;
      continue;
    }
    if (!ok || pad) return false;
  }
  if (text.empty()) return true;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned v =
        b64Value(text[i]) << 18 | b64Value(text[i + 1]) << 12 | b64Value(text[i + 2]) << 6 | b64Value(text[i + 3]);
    out += static_cast<char>(v >> 16 & 255);
    out += static_cast<char>(v >> 8 & 255);
    out += static_cast<char>(v & 255);
  }
  // Each padding character stood for one byte that was never there: "TQ==" decodes to three bytes
  // and is cut to one.
  out.resize(out.size() - pad);
  return true;
}

bool everyChar(std::string_view s, const std::function<bool(char32_t, CharKind)>& fn) {
  // The whole string is checked before the first call of fn, and the unchecked stepping below
  // relies on it. An empty string answers true without calling fn.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return false;
  for (const char *p = s.data(), *end = s.data() + s.size(); p < end; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    CharKind k = CharKind::other;
    switch (g_unichar_type(c)) {
      case G_UNICODE_LOWERCASE_LETTER:
      case G_UNICODE_MODIFIER_LETTER:
      case G_UNICODE_OTHER_LETTER:
      case G_UNICODE_TITLECASE_LETTER:
      case G_UNICODE_UPPERCASE_LETTER: k = CharKind::letter; break;
      case G_UNICODE_DECIMAL_NUMBER:
      case G_UNICODE_LETTER_NUMBER:
      case G_UNICODE_OTHER_NUMBER: k = CharKind::number; break;
      case G_UNICODE_SPACE_SEPARATOR: k = CharKind::space; break;
      default: break;
    }
    if (!fn(static_cast<char32_t>(c), k)) return false;
  }
  return true;
}

std::string sha256(std::string_view bytes) {
  // libcrypto is the costliest library to start of those most runs use
  // little; it is opened with the first digest.
  struct Crypto {
    detail::LazyLibrary lib{ZQ_LIB_CRYPTO};
    // Declared after lib because members are initialised in order and this one looks the function
    // up in lib.
    decltype(&::SHA256) digest = lib.get<decltype(::SHA256)>("SHA256");
  };
  static const Crypto c;  // once, also across threads
  // The outcome of opening is kept for the process, so after a failure each later call throws
  // again without a new attempt.
  if (!c.lib.ok()) throw std::runtime_error("no SHA-256: " + c.lib.error());
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  c.digest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace platform::Text
