#pragma once
// Reading a served font file back, independently of the program's own sfnt
// code: big-endian numbers and the table directory.
#include <cstdint>
#include <map>
#include <string>

namespace testing_support {

inline uint32_t u32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

// Tag to table bytes of an sfnt file; records past the file's end are left out.
inline std::map<uint32_t, std::string> tables(const std::string& f) {
  std::map<uint32_t, std::string> out;
  if (f.size() < 12) return out;
  unsigned n = uint8_t(f[4]) << 8 | uint8_t(f[5]);
  for (unsigned i = 0; i < n && 12 + 16 * size_t(i) + 16 <= f.size(); ++i) {
    size_t rec = 12 + 16 * size_t(i);
    out[u32(f, rec)] = f.substr(u32(f, rec + 8), u32(f, rec + 12));
  }
  return out;
}

}  // namespace testing_support
