#include "pdf/text_script.h"

#include "platform/unicode.h"

namespace pdf::script {

bool inRTL(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool inLTR(char32_t c) { return !inRTL(c) && platform::Unicode::letter(c); }

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t v = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = n > 0 && i + size_t(n) < s.size();
    for (int k = 1; ok && k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) ok = false;
      else v = (v << 6) | (d & 0x3F);
    }
    if (!ok || v > 0x10FFFF) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(v);
    i += size_t(n) + 1;
  }
  return out;
}

char32_t first(std::string_view s) {
  if (s.empty()) return 0;
  return scalars(s.substr(0, 4)).front();
}

size_t length(std::string_view s) {
  size_t n = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

bool rtl(std::string_view s, std::string_view dir) {
  if (dir == "rtl") return true;
  if (dir == "ltr") return false;
  for (char32_t c : scalars(s)) {
    if (inRTL(c)) return true;
    if (inLTR(c)) return false;
  }
  return false;
}

bool anyRTL(std::string_view s) {
  for (char32_t c : scalars(s))
    if (inRTL(c)) return true;
  return false;
}

bool numeric(char32_t c) { return platform::Unicode::numeric(c); }
bool letter(char32_t c) { return platform::Unicode::letter(c); }
bool alphabetic(char32_t c) { return platform::Unicode::alphabetic(c); }
bool nonspacingMark(char32_t c) { return platform::Unicode::nonspacingMark(c); }

}  // namespace pdf::script
