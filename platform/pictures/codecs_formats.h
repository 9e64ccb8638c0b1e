#pragma once
// Hand-offs between the picture codecs' own files: the table of formats, the
// decoding job every format fills in, and the pixel, colour and orientation
// helpers they share. No library types here.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pictures/codecs.h"
#include "platform/core/colour.h"

static_assert(std::endian::native == std::endian::little, "pixel layouts assume little-endian");

namespace platform::Codecs::detail {

// ---------------------------------------------------------------- the job

struct Job {
  std::string_view in;
  Options opt;
  bool headerOnly = false;
  Decoded out;
  Fail why = Fail::none;
  int orientation = 1;
  bool cmyk = false;  // a header-only job's answer where the format tells
  // Set by a decoder that returned only opt.part (in stored pixels, which
  // it does only when no turn applies).
  bool partDone = false;
  // Set by a decoder that already told opt.rowsDone of every row.
  bool rowsTold = false;

  bool fail(Fail f) {
    why = f;
    return false;
  }
};

// One picture format: how its bytes begin, and its decoder. Decoders fill in
// the stored size first and stop there for a header-only job.
struct Format {
  // The format's type identifier when the bytes begin like it, else empty.
  std::string_view (*sniff)(std::string_view bytes);
  bool (*decode)(Job& j);
};

// Each in its own file; codecs.cpp tries them in order.
extern const Format pngFormat, jpegFormat, gifFormat, tiffFormat, webpFormat, bmpFormat, jpeg2000Format, heifFormat;

inline bool starts(std::string_view b, std::string_view magic) {
  return b.size() >= magic.size() && b.substr(0, magic.size()) == magic;
}

// ---------------------------------------------------------------- pixels

inline uint8_t mul255(unsigned c, unsigned a) {
  unsigned t = c * a + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Straight BGRA rows to cairo's premultiplied ARGB, in place.
void premultiply(const Bitmap& b, int from = 0, int to = -1);  // rows [from, to), to -1: all

bool withinCap(int64_t w, int64_t h);

// What one decoder may allocate for its own work (coefficients, tiles,
// strips), beside the pixels it returns.
inline constexpr int64_t MAX_DECODER_MEMORY = int64_t(1) << 30;

// The size that fits maxSide (never enlarging), rounded half away from zero.
void fit(int w, int h, int maxSide, int& ow, int& oh);

// ---------------------------------------------------------------- colour

// Converts straight BGRA rows from an embedded profile to sRGB, in place.
// Profiles of other colour models than RGB and grey, and sRGB itself, leave
// the rows alone.
class RowColour {
 public:
  explicit RowColour(const std::string& icc);
  RowColour(const RowColour&) = delete;
  RowColour& operator=(const RowColour&) = delete;
  bool active() const { return t_ || grey_; }
  void apply(uint8_t* row, int w) const;

 private:
  std::optional<Colour::Transform> t_;
  bool grey_ = false;
  std::array<uint8_t, 768> table_{};
};

void toSRGB(const Bitmap& b, const std::string& icc);

// CMYK rows (ink amounts, or their inverse as Adobe writes them) into the
// BGRX rows of b, through the embedded CMYK profile when there is one.
struct CMYKConverter {
  std::optional<Colour::Transform> t;
  bool inverted = false;
  CMYKConverter(const std::string& icc, bool inv);
  void row(const uint8_t* cmyk, uint8_t* bgrx, int w) const;
};

// ---------------------------------------------------------------- orientation

inline uint16_t rd16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
inline uint32_t rd32(const uint8_t* p, bool le) {
  return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
            : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The orientation tag of EXIF data (with or without its "Exif\0\0" head);
// 1 when there is none or it is out of range.
int exifOrientation(const uint8_t* p, std::size_t n);

// Horizontal resolution in dots per inch, as each format records it; none
// when the file records none (or only an aspect ratio).
std::optional<double> tiffDpi(const uint8_t* p, std::size_t n);  // a TIFF or EXIF block
std::optional<double> jpegDpi(std::string_view b);               // JFIF, else EXIF
std::optional<double> pngDpi(std::string_view b);                // pHYs

// The whole pixels of a W x H picture that r covers, r widened to whole
// pixels and clipped; false when r is null or misses the picture.
bool partPixels(const geometry::Rect& r, int W, int H, int& x, int& y, int& w, int& h);

// The picture as it is meant to be seen, for an orientation value 1...8.
std::optional<Bitmap> orient(const Bitmap& src, int o);

// ---------------------------------------------------------------- bands

inline int bytesPerPixel(Pixels::Kind k) {
  return k == Pixels::Kind::gray ? 1 : k == Pixels::Kind::grayAlpha ? 2 : k == Pixels::Kind::rgb ? 3 : 4;
}
// The JPEG of all of px by one writer.
std::optional<std::string> jpegOf(const Pixels& px, const JpegOptions& opt);
// The JPEGs of bands of `rows` rows (the last maybe fewer) as one JPEG of
// w x h; the bands are taken.
std::optional<std::string> jpegJoined(std::vector<std::string>& bands, int w, int h, int rows);
struct PngPiece {
  std::string z;            // raw deflate
  unsigned long adler = 1;  // of the filtered bytes
  std::size_t length = 0;   // of the filtered bytes
};
bool pngPiece(const Pixels& band, bool last, PngPiece& piece);
std::optional<std::string> pngJoined(const Pixels& shape, const PngOptions& opt, std::vector<PngPiece>& pieces);
// Every band of px put on every core, then joined.
std::optional<std::string> inBands(Bands& bands, const Pixels& px);

}  // namespace platform::Codecs::detail
