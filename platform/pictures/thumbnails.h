#pragma once
// File icons on the desktop: the card drawn from a picture, and the
// freedesktop thumbnail cache that GIO and file managers read.
#include <optional>
#include <string>

#include "platform/pictures/codecs.h"

namespace platform::Thumbnails {

// The picture on a white card with a soft shadow and a hairline edge,
// centred in a transparent 512 x 512 square, its longer side 444.
std::optional<Bitmap> card(const Bitmap& picture);

// Stores the image as the file's thumbnail: 512 px under x-large and 256 px
// under large in $XDG_CACHE_HOME/thumbnails (~/.cache without it), with the
// file's URI and modification time, each written whole under its final name.
bool store(const std::string& path, const Bitmap& image);

// Where the thumbnail of that size ("large", "x-large") of the file is kept.
std::string cachePath(const std::string& path, const std::string& size);

}  // namespace platform::Thumbnails
