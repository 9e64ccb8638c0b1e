// The pixel, colour and orientation helpers the picture formats share.
#include "platform/pictures/codecs_formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::Codecs::detail {

// ---------------------------------------------------------------- pixels

// Straight BGRA rows to cairo's premultiplied ARGB, in place.
void premultiply(const Bitmap& b, int from, int to) {
  // The size asked once: each question goes through the drawing library.
  uint8_t* d = b.data();
  // A negative `to` means down to the last row; both ends are clipped, so a band may reach past
  // the bitmap.
  const int w = b.width(), h = to < 0 ? b.height() : std::min(to, b.height());
  const std::size_t stride = static_cast<std::size_t>(b.stride());
  for (int y = std::max(0, from); y < h; ++y) {
    uint8_t* p = d + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x, p += 4) {
      unsigned a = p[3];
      // Opaque pixels stay as they are. Nothing marks a row as done, so each row may pass here
      // once only: at alpha 128 a value of 200 becomes 100, and a second pass would make it 50.
      if (a == 255) continue;
      p[0] = mul255(p[0], a);
      p[1] = mul255(p[1], a);
      p[2] = mul255(p[2], a);
    }
  }
}

// The sides are capped before they are multiplied, which keeps the product within 64 bits.
bool withinCap(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= 1000000 && h <= 1000000 && w * h <= MAX_DECODE_PIXELS;
}

// The size that fits maxSide (never enlarging), rounded half away from zero.
void fit(int w, int h, int maxSide, int& ow, int& oh) {
  ow = w;
  oh = h;
  if (maxSide <= 0 || std::max(w, h) <= maxSide) return;
  double s = static_cast<double>(maxSide) / std::max(w, h);
  // With maxSide 1000, 4000 by 3000 gives s = 0.25 and so 1000 by 750. A very thin picture would
  // round to nothing on its short side, hence the floor of 1.
  ow = std::max(1, static_cast<int>(std::lround(w * s)));
  oh = std::max(1, static_cast<int>(std::lround(h * s)));
}

// ---------------------------------------------------------------- colour

using Colour::Layout;
using Colour::Profile;

// An unreadable profile, one named sRGB or one of another colour model sets neither t_ nor grey_,
// and apply then leaves rows alone.
RowColour::RowColour(const std::string& icc) {
  auto in = Profile::fromBytes(icc);
  if (!in) return;
  const Profile::Model m = in->model();
  if (m == Profile::Model::rgb && !in->namedSRGB()) {
    t_ = Colour::Transform::make(*in, Layout::bgra8, Profile::sRGB(), Layout::bgra8, Colour::Intent::perceptual);
  } else if (m == Profile::Model::gray) {
    // Grey pictures arrive expanded to equal R, G and B: map through a table.
    auto t = Colour::Transform::make(*in, Layout::gray8, Profile::sRGB(), Layout::bgr8, Colour::Intent::perceptual);
    if (t) {
      // Running all 256 greys through once makes a table of three bytes each, B, G, R, so that
      // grey g is answered at 3 * g.
      uint8_t grey[256];
      for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint8_t>(i);
      t->run(static_cast<const void*>(grey), table_.data(), 256);
      grey_ = true;
    }
  }
}

void RowColour::apply(uint8_t* row, int w) const {
  if (t_) {
    t_->run(static_cast<const void*>(row), row, static_cast<std::size_t>(w));
  } else if (grey_) {
    for (int x = 0; x < w; ++x, row += 4) {
      // One channel is enough as index because the three are equal: grey 200 reads bytes 600 to
      // 602. The alpha byte is not touched.
      const uint8_t* m = table_.data() + 3 * row[0];
      row[0] = m[0], row[1] = m[1], row[2] = m[2];
    }
  }
}

// Works on straight colour values, so it has to come before premultiply, as in decodePNG.
void toSRGB(const Bitmap& b, const std::string& icc) {
  RowColour c(icc);
  if (!c.active()) return;
  uint8_t* d = b.data();
  for (int y = 0; y < b.height(); ++y) c.apply(d + static_cast<std::size_t>(y) * b.stride(), b.width());
}

// Without a usable CMYK profile t stays empty, and row falls back to plain arithmetic.
CMYKConverter::CMYKConverter(const std::string& icc, bool inv) : inverted(inv) {
  auto in = Profile::fromBytes(icc);
  if (in && in->model() == Profile::Model::cmyk)
    t = Colour::Transform::make(*in, inv ? Layout::cmyk8Inverse : Layout::cmyk8, Profile::sRGB(), Layout::bgra8,
                                Colour::Intent::perceptual);
}

void CMYKConverter::row(const uint8_t* cmyk, uint8_t* bgrx, int w) const {
  if (t) {
    t->run(static_cast<const void*>(cmyk), bgrx, static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) bgrx[4 * x + 3] = 255;
    return;
  }
  for (int x = 0; x < w; ++x, cmyk += 4, bgrx += 4) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    // From here on the values count light let through, not ink. Full cyan alone (255, 0, 0, 0)
    // becomes 0, 255, 255, 255, which gives blue 255, green 255 and red 0.
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    bgrx[0] = mul255(y, k);
    bgrx[1] = mul255(m, k);
    bgrx[2] = mul255(c, k);
    bgrx[3] = 255;
  }
}

// ---------------------------------------------------------------- orientation

int exifOrientation(const uint8_t* p, std::size_t n) {
  // Offsets in the block count from the byte order mark, so an Exif prefix is stepped over first.
  if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) p += 6, n -= 6;
  if (n < 8) return 1;
  bool le;
  if (p[0] == 'I' && p[1] == 'I') le = true;
  else if (p[0] == 'M' && p[1] == 'M') le = false;
  else return 1;
  if (rd16(p + 2, le) != 42) return 1;
  uint32_t ifd = rd32(p + 4, le);
  // n is at least 8 here, so the subtraction cannot wrap, and the two bytes of the entry count are
  // sure to be inside.
  if (ifd > n - 2) return 1;
  unsigned count = rd16(p + ifd, le);
  for (unsigned i = 0; i < count; ++i) {
    std::size_t e = ifd + 2 + static_cast<std::size_t>(i) * 12;
    if (e + 12 > n) break;
    // Tag 0x0112 is the orientation and type 3 a 16-bit number, which is small enough to lie in
    // the entry itself, at byte 8. A value outside 1...8 counts as upright.
    if (rd16(p + e, le) == 0x0112 && rd16(p + e + 2, le) == 3) {
      int o = rd16(p + e + 8, le);
      return o >= 1 && o <= 8 ? o : 1;
    }
  }
  return 1;
}

bool partPixels(const geometry::Rect& r, int W, int H, int& x, int& y, int& w, int& h) {
  if (r.isNull) return false;
  // The edges are rounded outwards so that partly covered pixels are included: 10.2 to 19.5
  // becomes 10 to 20, a width of 10. On false the outputs keep their old values, and decodePNG
  // relies on that for its full-size defaults.
  const double x0 = std::max(0.0, std::floor(r.x0)), y0 = std::max(0.0, std::floor(r.y0));
  const double x1 = std::min<double>(W, std::ceil(r.x1)), y1 = std::min<double>(H, std::ceil(r.y1));
  if (!(x1 > x0) || !(y1 > y0)) return false;
  x = static_cast<int>(x0);
  y = static_cast<int>(y0);
  w = static_cast<int>(x1 - x0);
  h = static_cast<int>(y1 - y0);
  return true;
}

// The picture as it is meant to be seen, for an orientation value 1...8.
std::optional<Bitmap> orient(const Bitmap& src, int o) {
  if (o <= 1 || o > 8) return src;
  int W = src.width(), H = src.height();
  // Orientations 5 to 8 exchange rows and columns, so the result's sides are swapped.
  bool swap = o >= 5;
  auto dst = Bitmap::make(swap ? H : W, swap ? W : H, src.alpha());
  if (!dst) return std::nullopt;
  const uint8_t* s = src.data();
  uint8_t* d = dst->data();
  int sstr = src.stride(), dstr = dst->stride();
  int DW = dst->width(), DH = dst->height();
  auto at = [&](int x, int y) {
    return *reinterpret_cast<const uint32_t*>(s + static_cast<std::size_t>(y) * sstr + 4 * x);
  };
  for (int y = 0; y < DH; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(d + static_cast<std::size_t>(y) * dstr);
    for (int x = 0; x < DW; ++x) {
      // Each case says which source pixel lands at (x, y) of the result. For 6, a 4 by 3 picture
      // becomes 3 by 4 and its top left comes from (0, 2), the old bottom left: a quarter turn
      // clockwise. The default is 8, the quarter turn the other way.
      switch (o) {
        case 2: row[x] = at(W - 1 - x, y); break;
        case 3: row[x] = at(W - 1 - x, H - 1 - y); break;
        case 4: row[x] = at(x, H - 1 - y); break;
        case 5: row[x] = at(y, x); break;
        case 6: row[x] = at(y, H - 1 - x); break;
        case 7: row[x] = at(W - 1 - y, H - 1 - x); break;
        default: row[x] = at(W - 1 - y, x); break;
      }
    }
  }
  dst->changed();
  return dst;
}

}  // namespace platform::Codecs::detail

namespace platform::Codecs {

std::optional<Bitmap> cut(const Bitmap& image, const geometry::Rect& r) {
  int x, y, w, h;
  // A null rectangle, or one that misses the picture, gives back the whole picture rather than a
  // failure; nullopt is kept for a copy that could not be made.
  if (!image || !detail::partPixels(r, image.width(), image.height(), x, y, w, h)) return image;
  if (x == 0 && y == 0 && w == image.width() && h == image.height()) return image;
  auto out = Bitmap::make(w, h, image.alpha());
  if (!out || !image.data()) return std::nullopt;
  // The two bitmaps differ in size and may differ in stride, so rows are copied one at a time.
  const auto from = static_cast<std::size_t>(image.stride()), to = static_cast<std::size_t>(out->stride());
  for (int row = 0; row < h; ++row)
    std::memcpy(out->data() + static_cast<std::size_t>(row) * to,
                image.data() + static_cast<std::size_t>(y + row) * from + static_cast<std::size_t>(x) * 4,
                static_cast<std::size_t>(w) * 4);
  out->changed();
  return out;
}

}  // namespace platform::Codecs
