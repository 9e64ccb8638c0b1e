#pragma once
// The preview picture a saved document begins with, read for the desktop's
// file manager (the thumbnailer) and picture viewers (the gdk-pixbuf loader).
// Bytes only: no JSON is parsed, and no more than the file's first 4 MiB is
// read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/previews.h"
#include "platform/pictures/codecs.h"

namespace quicklook {

namespace MIRVOPreview {

// How a document the reader can show begins, byte for byte: the saved
// document's head, then its "preview" member as a picture data URL.
const std::string& head();
// No more of a file than this is read, and the picture must end within it.
inline constexpr std::size_t MAX_READ = 4194304;
// ";base64," must end within this many bytes after the head.
inline constexpr std::size_t TYPE_WINDOW = 40;

// What the loader reports for a document without a readable picture.
struct NoPicture {
  static constexpr const char* message = "The document has no preview picture.";
};

// The picture file's bytes from the start of a document; none when the bytes
// do not begin with head(), lack ";base64," in its window, lack the closing
// quote, or hold anything but strict base64 (line breaks included).
std::optional<std::string> pictureBytes(std::string_view start);

// The first picture of a document's start bytes, decoded without its
// orientation. cover > 0: a JPEG decodes at the smallest DCT scale whose
// longer side still reaches cover (srcW and srcH keep the stored size).
std::optional<platform::Codecs::Decoded> imageIn(std::string_view start, int cover = 0);

// The same, decoding the base64 over data's own bytes (data is spoiled).
std::optional<platform::Codecs::Decoded> imageOver(std::string& data, int cover = 0);

// The same for the file at path: a regular file only (a FIFO or device gives
// none at once), its first MAX_READ bytes in one buffer.
std::optional<platform::Codecs::Decoded> image(const std::string& path, int cover = 0);

}  // namespace MIRVOPreview

// Thumbnails: a w x h picture fitted into W x H, enlarging allowed; each side
// rounded half away from zero and at least 1.
struct Size {
  int w = 0, h = 0;
};
Size fitted(int w, int h, int W, int H);

// A larger request counts as this: no file manager asks more.
inline constexpr int MAX_THUMBNAIL = 4096;

// The document's picture fitted into size x size with the finest filter.
std::optional<platform::Bitmap> thumbnail(const std::string& path, int size);

}  // namespace quicklook
