/*
 * Draws bytes from getrandom through fill, whose failure both callers turn into an exception, so
 * neither hands out partly filled data.
 */
#include "platform/core/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace platform {

namespace {
// The kernel's generator, which is what a crypto library would draw from.
bool fill(unsigned char* p, std::size_t n) {
  while (n) {
    // May give fewer bytes than asked, hence the loop.
    ssize_t k = getrandom(p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}
}  // namespace

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (!fill(reinterpret_cast<unsigned char*>(out.data()), n)) throw std::runtime_error("no random bytes");
  return out;
}

std::string uuid() {
  unsigned char b[16];
  if (!fill(b, sizeof b)) throw std::runtime_error("no random bytes");
  // Version 4 goes into the high half of byte 6, the variant bits 10 into the top of byte 8: 0xFF
  // becomes 0x4F and 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

}  // namespace platform
