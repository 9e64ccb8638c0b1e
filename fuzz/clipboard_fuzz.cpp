// libFuzzer target: what other programs put on the clipboard, read for a
// paste as GET /clipboard does: text, HTML, RTF, PDF, SVG, pictures, copied
// files, the copy alias and the Office kinds with their source. The input
// is a list of targets, each a type index byte, a 16-bit little-endian
// length and that many bytes (the last one takes what is left). Seeds:
// fuzz/corpus_clipboard.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/safe_json.h"
#include "exchange/clipboard.h"
#include "platform/core/text.h"

namespace {
namespace C = exchange::Clipboard;
const char* const TYPES[] = {C::TEXT,
                             C::HTML,
                             C::RTF,
                             C::PDF,
                             C::SVGT,
                             "com.adobe.illustrator.svg",
                             "image/svg+xml",
                             "public.png",
                             "public.jpeg",
                             "public.tiff",
                             "public.heic",
                             C::FILE_URL,
                             C::ALIAS,
                             "com.microsoft.appbundleid",
                             "com.microsoft.PowerPoint-14.0-Slides-Package",
                             "com.microsoft.Art--GVML-ClipFormat",
                             "com.adobe.illustrator.aicb",
                             "com.figma.node"};
constexpr std::size_t KINDS = sizeof TYPES / sizeof *TYPES;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return 0;
  platform::Pasteboard::Targets targets;
  std::size_t at = 0;
  while (at < size) {
    const std::string type = TYPES[data[at] % KINDS];
    std::size_t n = at + 2 < size ? data[at + 1] | std::size_t(data[at + 2]) << 8 : 0;
    at = std::min(size, at + 3);
    n = std::min(n ? n : size - at, size - at);
    targets.emplace_back(type, std::string(reinterpret_cast<const char*>(data) + at, n));
    at += n;
  }
  const app::Json r = C::readTargets(targets, 7);
  if (!r.is_object() || r.value("ok", false) != true) __builtin_trap();
  for (const char* key : {"text", "html", "svg", "appSvg"})
    if (r.contains(key) && (!r[key].is_string() || !platform::Text::isValidUTF8(r[key].get<std::string>())))
      __builtin_trap();
  (void)app::SafeJSON::data(r);
  return 0;
}
