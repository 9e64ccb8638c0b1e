#pragma once
// Page-ready pictures: content keys, the process-wide picture cache, drawing
// and encoding, and the conversion behind POST /picture/convert.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.h"
#include "platform/pictures/codecs.h"

namespace pictures::Pics {

// One encoded picture.
struct Pic {
  std::string data;  // JPEG or PNG file bytes
  std::string mime;  // "image/jpeg" or "image/png"
  int w = 0, h = 0;
};

// The cache is dropped whole when an insert finds it above this.
inline constexpr int64_t CACHE_LIMIT = 314572800;

// The first 12 bytes of the SHA-256 digest, as 24 lower-case hex digits.
std::string key(std::string_view bytes);
std::optional<Pic> cached(const std::string& cacheKey);
void keep(const std::string& cacheKey, const Pic& pic);
// The byte count of all cached pictures.
int64_t held();
// The picture entry the page receives: b64, mime, w, h.
app::Json json(const Pic& pic);

// A w x h sRGB bitmap handed to draw: with alpha it starts transparent,
// without it starts opaque white. None when it cannot be made.
std::optional<platform::Bitmap> pixels(int w, int h, bool alpha, const std::function<void(platform::Canvas&)>& draw);
// JPEG (quality 0.9) or PNG bytes; none when encoding fails.
std::optional<std::string> encode(const platform::Bitmap& image, bool jpeg);
// Large (over 4,000,000 pixels) and of photo-like colour variety.
bool photoLike(const platform::Bitmap& image);
// Picture file bytes to the reply of POST /picture/convert.
app::Json convert(std::string_view data);

}  // namespace pictures::Pics
