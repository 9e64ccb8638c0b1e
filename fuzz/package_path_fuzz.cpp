// libFuzzer target: any bytes as the relative path of a file in a package,
// split into the folders it is written under. Whatever it gives stays
// inside the package.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string path(reinterpret_cast<const char*>(data), size);
  auto parts = files::Dialogs::packageParts(app::Json{{"path", path}});
  if (!parts) return 0;
  if (parts->empty() || path.empty() || path[0] == '/') __builtin_trap();
  for (const std::string& p : *parts)
    if (p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos || p.find('\0') != std::string::npos) __builtin_trap();
  return 0;
}
