/*
 * Brings picture bytes into a form a page can show. forPage tries to flatten Photoshop documents,
 * passes small PNG and JPEG files through byte for byte, and takes everything else through cg,
 * scaled and png in that order. A step that fails ends the chain with nullopt.
 */
#include "pictures/img.h"

#include <algorithm>
#include <cmath>

#include "psd/render.h"

namespace pictures::Img {

std::optional<platform::Bitmap> cg(std::string_view bytes) {
  // Decoded upright: a picture re-encoded from here must not lose its turn.
  auto d = platform::Codecs::decode(bytes, {.maxSide = 0, .orient = true});
  if (!d) return std::nullopt;
  return d->image;
}

std::optional<platform::Bitmap> scaled(const platform::Bitmap& image, int maxSide) {
  if (!image) return std::nullopt;
  int W = image.width(), H = image.height();
  // With maxSide 6000, a 9000 x 3000 picture gets s = 2/3 and becomes 6000 x 2000. The 1 below
  // keeps a very thin picture from rounding to no rows at all.
  double s = std::min(1.0, static_cast<double>(maxSide) / std::max(W, H));
  int w = std::max(1, static_cast<int>(std::lround(W * s)));
  int h = std::max(1, static_cast<int>(std::lround(H * s)));
  auto out = platform::Bitmap::make(w, h, true);
  if (!out) return std::nullopt;
  platform::Canvas c(*out);
  if (!c.ok()) return std::nullopt;
  c.draw(image, 0, 0, w, h, platform::Canvas::Quality::high);
  return out;
}

std::optional<std::string> png(const platform::Bitmap& image) { return platform::Codecs::png(image); }

std::optional<std::string> forPage(std::string_view bytes, const std::string& ext) {
  // A Photoshop document is flattened; one that cannot be goes on as any
  // other picture.
  if (ext == "psd" || ext == "psb" || psd::isPSD(bytes)) {
    try {
      return psd::page(bytes, 6000).png;
    } catch (const psd::Bad&) {
    }
  }
  auto image = cg(bytes);
  if (!image) return std::nullopt;
  int side = std::max(image->width(), image->height());
  // Decoding comes first, so bytes that cannot be read are refused whatever their extension.
  if ((ext == "png" || ext == "jpg" || ext == "jpeg") && side <= 6000) return std::string(bytes);
  auto small = scaled(*image, 6000);
  if (!small) return std::nullopt;
  return png(*small);
}

}  // namespace pictures::Img
