/*
 * Converts Mac Roman text to UTF-8 with a single iconv call into a buffer sized for the worst
 * case, so it needs no loop to enlarge the output and continue.
 */
#include "platform/core/encodings.h"

#include <iconv.h>

#include <vector>

namespace platform::Encodings {

std::optional<std::string> macRoman(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Every Mac Roman byte becomes at most three UTF-8 bytes.
  std::vector<char> out(bytes.size() * 3 + 4);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size(), outLeft = out.size();
  char* o = out.data();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  // Leftover input also counts as failure, so partial text is never returned.
  if (r == static_cast<size_t>(-1) || inLeft) return std::nullopt;
  return std::string(out.data(), o);
}

}  // namespace platform::Encodings
