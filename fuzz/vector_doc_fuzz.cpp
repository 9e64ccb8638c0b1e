// libFuzzer target: any bytes as a .vector, through the reader that finds
// the editor document in its PDF and inflates it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/vector_doc.h"
#include "platform/core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  auto text = files::VectorDoc::read(std::string_view(reinterpret_cast<const char*>(data), size));
  // What it gives is the document's text.
  if (text && (!platform::Text::isValidUTF8(*text) || text->find("zar-quillbay") == std::string::npos)) __builtin_trap();
  return 0;
}
