#include "platform/text.h"

#include <glib.h>
#include <openssl/evp.h>

namespace platform::Text {

bool isValidUTF8(std::string_view s) {
  // GLib counts NUL as invalid; here it is a character like any other.
  for (std::size_t start = 0;;) {
    std::size_t nul = s.find('\0', start);
    std::size_t end = nul == std::string_view::npos ? s.size() : nul;
    if (!g_utf8_validate_len(s.data() + start, static_cast<gssize>(end - start), nullptr))
      return false;
    if (nul == std::string_view::npos) return true;
    start = nul + 1;
  }
}

std::string validUTF8(std::string_view s) {
  if (isValidUTF8(s)) return std::string(s);
  gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

namespace {
bool spaceAt(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t') {
    len = 1;
    return true;
  }
  if (c < 0x80) return false;
  const gchar* p = s.data() + i;
  gunichar u = g_utf8_get_char_validated(p, static_cast<gssize>(s.size() - i));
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
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (!bytes.empty())
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
  return out;
}

bool unbase64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4) return false;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=')) {
      ++pad;
      continue;
    }
    if (!ok || pad) return false;
  }
  if (text.empty()) return true;
  out.resize(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  out.resize(static_cast<std::size_t>(n) - pad);
  return true;
}

bool everyChar(std::string_view s, const std::function<bool(char32_t, CharKind)>& fn) {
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

}  // namespace platform::Text
