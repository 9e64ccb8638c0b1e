// libFuzzer target: any bytes as a recovery copy's sealed file, read back as
// at launch (frame, info, document text, the pictures it names).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/config.h"
#include "fuzz/scratch.h"
#include "platform/core/text.h"
#include "windows/recovery.h"

namespace {
const std::string ID = "0c7d2a3e-5b1f-4c8a-9e6d-1f2a3b4c5d6e";
std::string copyFile;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An unattended studio run reads copies from the folder it is given.
  const std::string root = fuzzing::scratch("fuzz-recovery");
  if (root.empty()) std::abort();
  ::setenv("ZQUILL_RECOVERY_DIR", root.c_str(), 1);
  app::G.UNATTENDED = true;
  app::G.STUDIO = true;
  const std::string folder = root + "/" + ID;
  ::mkdir(folder.c_str(), 0700);
  ::mkdir((folder + "/pics").c_str(), 0700);
  std::ofstream(folder + "/pics/p1.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  copyFile = folder + "/drawing.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  {
    std::ofstream f(copyFile, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto doc = windows::Recovery::read(ID);
  if (doc) {
    const auto& text = (*doc)["text"];
    if (!text.is_string() || !platform::Text::isValidUTF8(text.get<std::string>())) __builtin_trap();
  }
  return 0;
}
