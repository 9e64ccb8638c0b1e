/*
 * Draws a picture as a shadowed card and writes images into the thumbnail cache. card works in
 * memory: it computes the shadow as a float mask, writes it as raw pixels, then paints over it
 * with cairo. store scales the image where a cache size needs it, encodes it, adds the source
 * file's URI and modification time as PNG text and puts the file in place by a rename, under the
 * name cachePath gives.
 */
#include "platform/pictures/thumbnails.h"

#include "platform/pictures/cairo_lib.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/ids.h"
#include "platform/core/text.h"

namespace platform::Thumbnails {

namespace {
constexpr int SIDE = 512;
constexpr double CARD = 444;

// A box blur run three times: close to a Gaussian of the given radius.
void blurAlpha(std::vector<float>& a, int w, int h, double radius) {
  // Radius 14 gives r = 5, a window of 11 samples.
  int r = std::max(1, static_cast<int>(std::lround(radius / 3.0)));
  std::vector<float> tmp(a.size());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {  // rows
      float sum = 0;
      // Sums the window at x = 0, taking samples beyond the edge from the edge itself. Later steps
      // add the sample entering on the right and drop the one leaving on the left, so the cost per
      // pixel doesn't grow with r.
      for (int x = -r; x <= r; ++x) sum += a[y * w + std::clamp(x, 0, w - 1)];
      for (int x = 0; x < w; ++x) {
        tmp[y * w + x] = sum / (2 * r + 1);
        sum += a[y * w + std::min(x + r + 1, w - 1)] - a[y * w + std::max(x - r, 0)];
      }
    }
    for (int x = 0; x < w; ++x) {  // columns
      float sum = 0;
      for (int y = -r; y <= r; ++y) sum += tmp[std::clamp(y, 0, h - 1) * w + x];
      for (int y = 0; y < h; ++y) {
        a[y * w + x] = sum / (2 * r + 1);
        sum += tmp[std::min(y + r + 1, h - 1) * w + x] - tmp[std::max(y - r, 0) * w + x];
      }
    }
  }
}

std::string md5(const std::string& s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : Text::md5(s)) {
    out += HEX[c >> 4];
    out += HEX[c & 15];
  }
  return out;
}

std::string uriOf(const std::string& path) { return Files::fileURL(Files::standardPath(path)).value_or(""); }

std::string cacheRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, as the XDG base directory specification asks.
  if (xdg && *xdg == '/') return std::string(xdg) + "/thumbnails";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : "/";
  }
  return std::string(home) + "/.cache/thumbnails";
}

// Every missing folder on the way made, readable by the owner only.
void makeFolders(const std::string& dir) {
  // For /a/b/c this makes /a, /a/b and then the whole path, where find returns npos. The results
  // of mkdir go unread: it also fails for a folder that exists, and a folder that can't be made
  // shows up when writeWhole opens its file.
  for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    ::mkdir(dir.substr(0, at).c_str(), 0700);
    if (at == std::string::npos) break;
  }
}

void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// PNG bytes with tEXt chunks put in after the header chunk.
std::string withText(const std::string& png, const std::vector<std::pair<std::string, std::string>>& texts) {
  // Signature, then IHDR's length, type, 13 data bytes and CRC: 33 bytes.
  const std::size_t afterHeader = 8 + 4 + 4 + 13 + 4;
  if (png.size() < afterHeader) return png;
  std::string chunks;
  for (const auto& [key, value] : texts) {
    std::string body = "tEXt" + key + std::string(1, '\0') + value;
    // A PNG chunk's length counts neither its type nor its CRC, hence the 4 taken off, while the
    // CRC covers type and data together.
    be32(chunks, static_cast<uint32_t>(body.size() - 4));
    chunks += body;
    be32(chunks, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  }
  return png.substr(0, afterHeader) + chunks + png.substr(afterHeader);
}

bool writeWhole(const std::string& path, const std::string& bytes) {
  // The temporary file sits in the target's folder, so the rename stays on one file system and
  // swaps the file in at one step. The uuid keeps concurrent writers apart.
  std::string part = path + "." + uuid() + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that it runs even after a short write; it also reports
  // errors in flushing buffered bytes.
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = ::chmod(part.c_str(), 0600) == 0 && std::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(part.c_str());
  return ok;
}
}  // namespace

std::optional<Bitmap> card(const Bitmap& picture) {
  const int pw = picture.width(), ph = picture.height();
  if (pw <= 0 || ph <= 0) return std::nullopt;
  auto out = Bitmap::make(SIDE, SIDE, true);
  if (!out) return std::nullopt;
  // The smaller ratio fits both sides: 888 x 444 gives s = 0.5, a card of 444 x 222 at x = 34, y =
  // 145.
  const double s = std::min(CARD / pw, CARD / ph);
  const double w = pw * s, h = ph * s;
  const double x = (SIDE - w) / 2, y = (SIDE - h) / 2;

  // The shadow: the card's shape, blurred, 5 px lower, black at 0.35.
  std::vector<float> a(static_cast<std::size_t>(SIDE) * SIDE, 0.f);
  for (int yy = 0; yy < SIDE; ++yy)
    for (int xx = 0; xx < SIDE; ++xx) {
      // The share of this pixel the card covers across, as cy is down; their product softens edges
      // that fall between whole pixels.
      double cx = std::clamp(std::min(xx + 1.0, x + w) - std::max(double(xx), x), 0.0, 1.0);
      double cy = std::clamp(std::min(yy + 1.0, y + 5 + h) - std::max(double(yy), y + 5), 0.0, 1.0);
      a[yy * SIDE + xx] = static_cast<float>(cx * cy);
    }
  blurAlpha(a, SIDE, SIDE, 14);
  uint8_t* px = out->data();
  for (int yy = 0; yy < SIDE; ++yy) {
    auto* row = reinterpret_cast<uint32_t*>(px + static_cast<std::size_t>(yy) * out->stride());
    for (int xx = 0; xx < SIDE; ++xx) {
      uint32_t alpha = static_cast<uint32_t>(std::lround(std::clamp(a[yy * SIDE + xx] * 0.35f, 0.f, 1.f) * 255));
      row[xx] = alpha << 24;  // premultiplied black
    }
  }
  out->changed();

  Canvas canvas(*out);
  if (!canvas.ok()) return std::nullopt;
  auto* cr = static_cast<cairo_t*>(canvas.context());
  detail::C().cairo_rectangle(cr, x, y, w, h);
  detail::C().cairo_set_source_rgb(cr, 1, 1, 1);
  detail::C().cairo_fill(cr);
  canvas.draw(picture, x, y, w, h, Canvas::Quality::high);
  // Inset by half a pixel, a 1 px line lies inside the card's edge instead of straddling it.
  detail::C().cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
  detail::C().cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
  detail::C().cairo_set_line_width(cr, 1);
  detail::C().cairo_stroke(cr);
  detail::C().cairo_surface_flush(static_cast<cairo_surface_t*>(out->surface()));
  return out;
}

std::string cachePath(const std::string& path, const std::string& size) {
  return cacheRoot() + "/" + size + "/" + md5(uriOf(path)) + ".png";
}

bool store(const std::string& path, const Bitmap& image) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"Thumb::URI", uriOf(path)}, {"Thumb::MTime", std::to_string(static_cast<long long>(st.st_mtime))}};
  bool ok = true;
  for (auto [size, side] : {std::pair<const char*, int>{"x-large", 512}, {"large", 256}}) {
    std::optional<Bitmap> b = image;
    if (image.width() != side || image.height() != side) b = Codecs::scaled(image, side, side);
    std::optional<std::string> png = b ? Codecs::png(*b) : std::nullopt;
    if (!png) {
      ok = false;
      continue;
    }
    std::string dir = cacheRoot() + "/" + size;
    makeFolders(dir);
    // writeWhole stands before ok, so the second size is written even if the first failed.
    ok = writeWhole(cachePath(path, size), withText(*png, texts)) && ok;
  }
  return ok;
}

}  // namespace platform::Thumbnails
