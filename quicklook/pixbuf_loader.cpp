// libpixbufloader-norvanta.so: saved documents as pictures for gdk-pixbuf,
// so that the desktop's previewer shows a document by its preview picture at
// the picture's own size.
#include <string>
#include <string_view>
#include <vector>

#include "platform/pictures/pixbuf_module.h"
#include "quicklook/preview.h"

namespace {

std::vector<std::string> split(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return out;
}

std::optional<platform::Bitmap> decode(std::string_view bytes) {
  auto picture = quicklook::MIRVOPreview::imageIn(bytes);
  if (!picture) return std::nullopt;
  return picture->image;
}

}  // namespace

const platform::PixbufModule::Format& platform::PixbufModule::format() {
  static const Format f{
      .name = "norvanta",
      .description = "NORVANTA drawing preview",
      .license = "Proprietary",
      .mimeTypes = split(ZQ_DOCUMENT_TYPES),
      .extensions = split(ZQ_DOCUMENT_EXTENSIONS),
      .signature = quicklook::MIRVOPreview::head(),
      .keep = quicklook::MIRVOPreview::MAX_READ,
      .decode = decode,
      .noPicture = quicklook::MIRVOPreview::NoPicture::message,
  };
  return f;
}
