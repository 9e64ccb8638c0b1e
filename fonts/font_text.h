// Small text helpers of the font readers: UTF-8, UTF-16 and hexadecimal
// digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fonts::fonttext {

inline bool scalar(uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

inline std::string utf8(char32_t c) {
  std::string s;
  append(s, c);
  return s;
}

// UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string fromUTF16(const std::vector<uint16_t>& u) {
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append(out, c);
  }
  return out;
}

// The first scalar of UTF-8 text, when it is well formed there.
inline std::optional<char32_t> first(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return c;
  int n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (n < 0 || size_t(n) >= s.size()) return std::nullopt;
  char32_t v = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[k]);
    if ((d & 0xC0) != 0x80) return std::nullopt;
    v = (v << 6) | (d & 0x3F);
  }
  return v;
}

// The one character of a text that holds exactly one.
inline std::optional<char32_t> only(std::string_view s) {
  auto c = first(s);
  if (!c || utf8(*c).size() != s.size()) return std::nullopt;
  return c;
}

// Hexadecimal digits to a number; nothing for an empty text, another
// character or a value above `max`. A leading "+" is allowed.
inline std::optional<uint64_t> hex(std::string_view s, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0 || v > (max - d) / 16) return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

inline bool endsWith(std::string_view s, std::string_view e) {
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

}  // namespace fonts::fonttext
