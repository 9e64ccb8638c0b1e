// libFuzzer target: the words of text documents as Design from Text reads
// them from a file. The first byte picks the kind (RTF, HTML, OpenDocument
// text, Word 97, web archive); the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files/read_doc.h"
#include "fuzz/scratch.h"
#include "platform/core/text.h"

namespace {
const char* const KINDS[] = {"rtf", "html", "odt", "doc", "webarchive"};
std::string folder;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = fuzzing::scratch("fuzz-doctext");
  if (folder.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 512 * 1024) return 0;
  const std::string path = folder + "/words." + KINDS[data[0] % 5];
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  auto r = files::Dialogs::readDocAt(path);
  if (!r.is_object() || !r.contains("ok")) __builtin_trap();
  if (r["ok"] == true && r.contains("text") &&
      (!r["text"].is_string() || !platform::Text::isValidUTF8(r["text"].get<std::string>())))
    __builtin_trap();
  ::unlink(path.c_str());
  return 0;
}
