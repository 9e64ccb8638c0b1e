#pragma once
// A gdk-pixbuf loader module around one decoding function. The module that
// links this glue defines format(); gdk-pixbuf finds the glue's fill_info and
// fill_vtable. It runs inside other programs: nothing it is given ends them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pictures/codecs.h"

namespace platform::PixbufModule {

struct Format {
  std::string name, description, license;
  std::vector<std::string> mimeTypes, extensions;
  std::string signature;  // the bytes every file it loads begins with
  std::size_t keep = 0;   // bytes of a file or stream kept; the rest is dropped
  std::optional<Bitmap> (*decode)(std::string_view bytes) = nullptr;
  std::string noPicture;  // the error's sentence when decode gives none
};

// Defined by the module.
const Format& format();

}  // namespace platform::PixbufModule
