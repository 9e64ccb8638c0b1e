// libFuzzer target: any bytes through the picture decoders, chosen by the
// format table's sniffing as every caller does: the header-only size, a full
// decode, a reduced one, and JPEG to JPEG row by row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pictures/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::Codecs;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int w = 0, h = 0;
  // size() may refuse what decode() reads: a GIF whose screen has no size
  // takes its first frame's in decode() only.
  platform::Codecs::size(in, w, h);
  Fail why = Fail::none;
  auto full = decode(in, Options{}, &why);
  if (full && !full->image) __builtin_trap();
  if (!full && why == Fail::none) __builtin_trap();  // every failure says why
  Options small;
  small.maxSide = 64;
  if (auto d = decode(in, small, &why); d && std::max(d->image.width(), d->image.height()) > 64) __builtin_trap();
  jpegAgain(in, 64, 0.8, &why);
  return 0;
}
