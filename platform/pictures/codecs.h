#pragma once
// Picture files in and out: decoding every format the program reads into
// bitmaps, encoding bitmaps as JPEG or PNG, and drawing on bitmaps.
//
// Bitmaps use cairo's pixel layout: 32-bit native-endian pixels, ARGB with
// premultiplied alpha when the bitmap has alpha, otherwise xRGB with the top
// byte unused. Every bitmap is sRGB: decoding converts embedded colour
// profiles (and CMYK) to sRGB.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "geometry/geometry.h"

namespace platform {

class Bitmap {
 public:
  Bitmap() = default;
  // A new bitmap: transparent with alpha, black without. None when it
  // cannot be made (size beyond what the drawing library takes, or memory).
  static std::optional<Bitmap> make(int w, int h, bool alpha);

  int width() const;
  int height() const;
  bool alpha() const;
  int stride() const;  // bytes per row
  uint8_t* data() const;
  explicit operator bool() const { return s_ != nullptr; }
  // Tells the drawing library that data() was written to directly.
  void changed() const;
  // The drawing library's surface (cairo_surface_t*), for platform code.
  void* surface() const { return s_.get(); }
  // A bitmap with alpha over pixels that stay the caller's (w * 4 bytes a
  // row, zeroed or written by the caller); `release` runs when its last copy
  // goes. For platform code.
  static std::optional<Bitmap> wrap(uint8_t* pixels, int w, int h, std::function<void()> release);
  // A bitmap of its own over the same pixels, which it keeps alive: threads
  // that only read one bitmap each share no drawing-library state.
  Bitmap view() const;
  // The same over rows top...top + n - 1 only (none outside the bitmap):
  // threads may each draw on rows of their own.
  Bitmap rows(int top, int n) const;

 private:
  std::shared_ptr<void> s_;
};

// Drawing on a bitmap. Coordinates are pixels, origin at the top left.
class Canvas {
 public:
  explicit Canvas(const Bitmap& target);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  bool ok() const;
  // best: the slowest and finest filter, for pictures made once and kept.
  enum class Quality { none, high, best };
  // Fills the whole bitmap with one colour (components in 0...1).
  void fill(double r, double g, double b, double a = 1.0);
  // Draws an image scaled into the rectangle.
  void draw(const Bitmap& image, double x, double y, double w, double h, Quality q = Quality::high);
  // The drawing library's context (cairo_t*), for platform code.
  void* context() const { return cr_; }

 private:
  Bitmap target_;
  void* cr_ = nullptr;
};

namespace Codecs {

// Decoded pixels are capped: a picture whose full-size pixel buffer would
// pass this many pixels is refused unless its format can decode it reduced.
inline constexpr int64_t MAX_DECODE_PIXELS = int64_t(1) << 27;

// The uniform type identifier of the picture format the bytes begin with
// ("public.png", "public.jpeg", ...), or empty text.
std::string sniff(std::string_view bytes);

struct Decoded {
  Bitmap image;            // oriented, sRGB; alpha() tells whether the source has alpha
  std::string type;        // the format's type identifier
  int srcW = 0, srcH = 0;  // the stored pixel size, before orientation and reduction
};

enum class Fail {
  none,
  notPicture,  // no format recognised, or its header cannot be read
  tooLarge,    // beyond the decoding cap
  broken,      // header fine, pixels not decodable, or no memory for them
};

struct Options {
  // When positive: the longer side of the result is at most this (never
  // enlarged); formats that can decode reduced do so.
  int maxSide = 0;
  // With maxSide: false stops at the reduction the format's decoder makes
  // itself (a JPEG's DCT scale), which still covers maxSide; the caller
  // scales the rest.
  bool fit = true;
  // Apply the picture's orientation (EXIF or the format's own), once.
  bool orient = true;
  // Convert an embedded RGB or grey profile to sRGB. False keeps the
  // stored numbers (re-labelled sRGB); CMYK is converted either way.
  bool matchColour = true;
  // When set: the part of the upright picture to keep, in pixels, given
  // that picture's size; widened to whole pixels and clipped to the picture
  // (a part off it, or null, keeps the whole). PNG leaves the rows below
  // the part undecoded and keeps no pixels outside it; other formats decode
  // whole and cut. maxSide then fits the part.
  std::function<geometry::Rect(int w, int h)> part = {};
  // When set: called on the decoding thread as rows of the result are
  // final, with the result and how many of its top rows are; last with all
  // of them (unless decoding fails). PNG without a part, a reduction, a turn
  // or a profile to apply reports as it reads; other pictures at the end.
  std::function<void(const Bitmap& image, int rows)> rowsDone = {};
  // Damage ends the decode: a JPEG that declares more pixels than its
  // bytes can carry, or one the decoder finds corrupt on the way, is no
  // picture (instead of one made up of the decoder's filling).
  bool strict = false;
};

// The first picture in the bytes.
std::optional<Decoded> decode(std::string_view bytes, const Options& opt, Fail* why = nullptr);

// The stored pixel size of the first picture, from its header only.
bool size(std::string_view bytes, int& w, int& h);

// What the header of the first picture tells: stored size, orientation
// (1...8; 1 where the format keeps it beyond its header) and whether its
// pixels are CMYK.
struct Info {
  int w = 0, h = 0;
  int orientation = 1;
  bool cmyk = false;
  std::string type;
};
std::optional<Info> info(std::string_view bytes);

// The horizontal resolution the file records (JPEG: JFIF or EXIF, PNG:
// pHYs, TIFF: XResolution), in dots per inch; none when it records none.
std::optional<double> dpi(std::string_view bytes);

struct Encoded {
  std::string bytes;
  int w = 0, h = 0;
};
// A JPEG encoded again as JPEG without holding the whole picture: rows pass
// from the decoder through the colour conversion straight to the encoder.
// None, with `why` left at none, when the picture needs more than that (a
// turn, or a reduction the decoder cannot make exactly): decode() does it.
std::optional<Encoded> jpegAgain(std::string_view bytes, int maxSide, double quality, Fail* why = nullptr);

// The part of a bitmap inside r, widened to whole pixels and clipped to it;
// the bitmap itself when r is null or misses it, none without memory.
std::optional<Bitmap> cut(const Bitmap& image, const geometry::Rect& r);

// Encoders; none when encoding fails. quality in 0...1.
std::optional<std::string> jpeg(const Bitmap& image, double quality);
std::optional<std::string> png(const Bitmap& image);
// Straight (not premultiplied) 8-bit RGBA rows, `stride` bytes apart.
std::optional<std::string> pngRGBA(const uint8_t* pixels, int w, int h, std::size_t stride);

// Rows of 8-bit pixels to write as they are: grey, grey and straight
// alpha, RGB, straight RGBA, or CMYK (as the JPEG writer is given it).
struct Pixels {
  enum class Kind { gray, grayAlpha, rgb, rgba, cmyk };
  const uint8_t* data = nullptr;
  int w = 0, h = 0;
  std::size_t stride = 0;
  Kind kind = Kind::rgb;
};
struct JpegOptions {
  double quality = 1.0;  // 0...1
  bool progressive = false;
  int dpi = 0;  // JFIF density in dots per inch when positive
};
// A JPEG of grey, RGB or CMYK rows (CMYK with the Adobe marker: the rows
// hold 255 minus each ink). No colour profile is written.
std::optional<std::string> jpegPixels(const Pixels& px, const JpegOptions& opt);
struct PngOptions {
  uint32_t pixelsPerMetre = 0;  // pHYs when positive
  std::string icc;              // iCCP when not empty
};
std::optional<std::string> pngPixels(const Pixels& px, const PngOptions& opt);

// A JPEG (as jpegPixels) or a PNG (as pngPixels) written in bands of rows,
// each band on its own, on any thread and in any order, then joined: large
// pictures on every core. A baseline JPEG's bands are joined with restart
// markers; a progressive one is a single band. A PNG's bands are pieces of
// one deflate stream.
class Bands {
 public:
  Bands(const Pixels& shape, const JpegOptions& opt);  // shape: w, h and kind
  Bands(const Pixels& shape, const PngOptions& opt);
  ~Bands();
  Bands(const Bands&) = delete;
  Bands& operator=(const Bands&) = delete;
  int rows() const;  // rows of each band but the last
  int count() const;
  // Band i from its rows, `stride` bytes apart; false when it could not be
  // written. Different bands may be put from different threads at once.
  bool put(int i, const uint8_t* rows, std::size_t stride);
  // The file, once every band was put; none otherwise.
  std::optional<std::string> joined();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Whether an ICC profile is the sRGB profile.
bool iccIsSRGB(std::string_view icc);

// A bitmap scaled to w x h.
std::optional<Bitmap> scaled(const Bitmap& image, int w, int h, Canvas::Quality q = Canvas::Quality::high);

}  // namespace Codecs
}  // namespace platform
