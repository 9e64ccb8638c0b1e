/*
 * Turns PNG, JPEG, GIF, TIFF, WebP, BMP, JPEG 2000 and HEIF or AVIF bytes into cairo bitmaps, and
 * writes bitmaps as JPEG or PNG. Decoding and size queries both wrap the bytes in a job whose
 * signature selects the decoder; the decoder records the source size first and stops there when
 * only the header is wanted. Embedded colour profiles are applied while the colours are still
 * straight, before premultiplication. Shrinking to the requested side comes next and turning
 * upright last. A separate path re-encodes a JPEG in strips of rows, without a full bitmap in
 * between.
 */
#include "platform/codecs.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/lazy_library.h"

// Cairo's pixels are native-endian words. Only on a little-endian machine is byte 0 blue and byte
// 3 alpha, as the byte-wise loops below take for granted.
static_assert(std::endian::native == std::endian::little, "pixel layouts assume little-endian");

namespace platform {

// ---------------------------------------------------------------- bitmaps

std::optional<Bitmap> Bitmap::make(int w, int h, bool alpha) {
  if (w <= 0 || h <= 0) return std::nullopt;
  // New image surfaces start zeroed. The GIF and WebP decoders count on this for the canvas area
  // their frame does not cover.
  cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  // Cairo reports failure through an error surface, not a null pointer, so the status decides, and
  // the error surface is released like a real one.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  Bitmap b;
  // Copies of a bitmap share this surface and therefore its pixels; the last copy to go destroys
  // it.
  b.s_ = std::shared_ptr<void>(s, [](void* p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  return b;
}

static cairo_surface_t* S(const std::shared_ptr<void>& s) { return static_cast<cairo_surface_t*>(s.get()); }

int Bitmap::width() const { return s_ ? cairo_image_surface_get_width(S(s_)) : 0; }
int Bitmap::height() const { return s_ ? cairo_image_surface_get_height(S(s_)) : 0; }
bool Bitmap::alpha() const { return s_ && cairo_image_surface_get_format(S(s_)) == CAIRO_FORMAT_ARGB32; }
int Bitmap::stride() const { return s_ ? cairo_image_surface_get_stride(S(s_)) : 0; }
uint8_t* Bitmap::data() const {
  if (!s_) return nullptr;
  // Pending cairo drawing has to reach memory before the pixels are touched directly. Code that
  // then writes through the pointer calls changed() afterwards.
  cairo_surface_flush(S(s_));
  return cairo_image_surface_get_data(S(s_));
}
void Bitmap::changed() const {
  // Tells cairo that the pixels were altered behind its back, so that it does not go on using
  // something it cached from the old ones.
  if (s_) cairo_surface_mark_dirty(S(s_));
}

Canvas::Canvas(const Bitmap& target) : target_(target) {
  // With an empty target or a failed context cr_ stays null: the drawing calls then do nothing,
  // and ok() is how a caller finds out.
  if (!target_) return;
  cairo_t* cr = cairo_create(static_cast<cairo_surface_t*>(target_.surface()));
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return;
  }
  cr_ = cr;
}

Canvas::~Canvas() {
  if (!cr_) return;
  cairo_destroy(static_cast<cairo_t*>(cr_));
  // Flushed so that a later direct read of the target's pixels sees what was drawn.
  cairo_surface_flush(static_cast<cairo_surface_t*>(target_.surface()));
}

bool Canvas::ok() const { return cr_ != nullptr; }

void Canvas::fill(double r, double g, double b, double a) {
  if (!cr_) return;
  cairo_t* cr = static_cast<cairo_t*>(cr_);
  cairo_save(cr);
  // SOURCE replaces the pixels, alpha included, where the default operator would blend: a fill
  // with alpha 0 clears the target instead of leaving it as it was.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Canvas::draw(const Bitmap& image, double x, double y, double w, double h, Quality q) {
  // A zero width or height would give a scale that cannot be inverted and put the cairo context
  // into an error state.
  if (!cr_ || !image || w <= 0 || h <= 0) return;
  cairo_t* cr = static_cast<cairo_t*>(cr_);
  cairo_save(cr);
  // The rectangle joins the path before the translate and scale, so it is measured in target
  // units. The two steps after it only place the image: one 400 wide drawn at w = 100 gets a scale
  // of 0.25.
  cairo_rectangle(cr, x, y, w, h);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / image.width(), h / image.height());
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(image.surface()), 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr);
  // Padding keeps the edges from fading into what lies outside the image.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, q == Quality::none ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_fill(cr);
  cairo_restore(cr);
}

namespace Codecs {
namespace {

// ---------------------------------------------------------------- pixel helpers

inline uint8_t mul255(unsigned c, unsigned a) {
  // Computes c * a / 255, rounded, without a division. For c = 200 and a = 128, t is 25728, t >> 8
  // is 100, and 25828 >> 8 gives 100; the exact quotient is 100.39.
  unsigned t = c * a + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Straight BGRA rows to cairo's premultiplied ARGB, in place.
void premultiply(const Bitmap& b) {
  uint8_t* d = b.data();
  for (int y = 0; y < b.height(); ++y) {
    uint8_t* p = d + static_cast<std::size_t>(y) * b.stride();
    for (int x = 0; x < b.width(); ++x, p += 4) {
      unsigned a = p[3];
      // A factor of 255 would change nothing. At alpha 0 the colours become 0, as cairo expects. A
      // second pass over the same bitmap would darken its translucent pixels, so it has to run
      // once only.
      if (a == 255) continue;
      p[0] = mul255(p[0], a);
      p[1] = mul255(p[1], a);
      p[2] = mul255(p[2], a);
    }
  }
}

bool withinCap(int64_t w, int64_t h) {
  // The sides are bounded before they are multiplied, which keeps the product at 10^12 or less,
  // well inside 64 bits.
  return w > 0 && h > 0 && w <= 1000000 && h <= 1000000 && w * h <= MAX_DECODE_PIXELS;
}

// The size that fits maxSide (never enlarging), rounded half away from zero.
void fit(int w, int h, int maxSide, int& ow, int& oh) {
  ow = w;
  oh = h;
  if (maxSide <= 0 || std::max(w, h) <= maxSide) return;
  // A 4000 x 3000 picture with maxSide 1000 gets s = 0.25 and becomes 1000 x 750. For 5000 x 1 the
  // height would round from 0.2 to 0, so it is held at 1.
  double s = static_cast<double>(maxSide) / std::max(w, h);
  ow = std::max(1, static_cast<int>(std::lround(w * s)));
  oh = std::max(1, static_cast<int>(std::lround(h * s)));
}

// ---------------------------------------------------------------- colour

cmsHPROFILE srgbProfile() { return cmsCreate_sRGBProfile(); }

// Goes by the profile's description text alone, not by its curves. The buffer starts zeroed, so a
// profile without a description reads as empty and counts as not sRGB.
bool describesSRGB(cmsHPROFILE p) {
  char buf[256] = {0};
  cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", buf, sizeof buf);
  return std::strstr(buf, "sRGB") != nullptr;
}

// Converts straight BGRA rows from an embedded profile to sRGB, in place.
// Profiles of other colour models than RGB and grey, and sRGB itself, leave
// the rows alone.
class RowColour {
 public:
  // An empty, unreadable or unsupported profile leaves both t_ and grey_ unset; active() is then
  // false and the rows keep their values.
  explicit RowColour(const std::string& icc) {
    if (icc.empty()) return;
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!in) return;
    cmsColorSpaceSignature cs = cmsGetColorSpace(in);
    if (cs == cmsSigRgbData && !describesSRGB(in)) {
      cmsHPROFILE out = srgbProfile();
      // The flag carries the alpha byte through the conversion. Once the transform exists it no
      // longer needs the profiles, so both are closed here.
      t_ = cmsCreateTransform(in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
      cmsCloseProfile(out);
    } else if (cs == cmsSigGrayData) {
      // Grey pictures arrive expanded to equal R, G and B: map through a table.
      cmsHPROFILE out = srgbProfile();
      cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_GRAY_8, out, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
      cmsCloseProfile(out);
      if (t) {
        // The 256 possible greys go through the transform once, giving three bytes each in B, G, R
        // order: grey 10 is found at table bytes 30 to 32. One channel is enough to look up a
        // pixel, because the three are equal.
        uint8_t grey[256];
        for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint8_t>(i);
        cmsDoTransform(t, grey, table_.data(), 256);
        cmsDeleteTransform(t);
        grey_ = true;
      }
    }
    cmsCloseProfile(in);
  }
  ~RowColour() {
    if (t_) cmsDeleteTransform(t_);
  }
  // A copy would delete the same transform a second time.
  RowColour(const RowColour&) = delete;
  RowColour& operator=(const RowColour&) = delete;
  bool active() const { return t_ || grey_; }
  void apply(uint8_t* row, int w) const {
    if (t_) {
      cmsDoTransform(t_, row, row, static_cast<cmsUInt32Number>(w));
    } else if (grey_) {
      for (int x = 0; x < w; ++x, row += 4) {
        const uint8_t* m = table_.data() + 3 * row[0];
        row[0] = m[0], row[1] = m[1], row[2] = m[2];
      }
    }
  }

 private:
  cmsHTRANSFORM t_ = nullptr;
  bool grey_ = false;
  std::array<uint8_t, 768> table_{};
};

// Expects straight, not premultiplied, colours, since a profile's curves would give wrong results
// on values already scaled by alpha. It works over the width of each row, so padding up to the
// stride is not touched.
void toSRGB(const Bitmap& b, const std::string& icc) {
  RowColour c(icc);
  if (!c.active()) return;
  uint8_t* d = b.data();
  for (int y = 0; y < b.height(); ++y) c.apply(d + static_cast<std::size_t>(y) * b.stride(), b.width());
}

// CMYK rows (ink amounts, or their inverse as Adobe writes them) into the
// BGRX rows of b, through the embedded CMYK profile when there is one.
struct CMYKConverter {
  // Stays null without a usable CMYK profile; row() then falls back to plain arithmetic.
  cmsHTRANSFORM t = nullptr;
  bool inverted = false;
  CMYKConverter(const std::string& icc, bool inv) : inverted(inv) {
    if (icc.empty()) return;
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!in) return;
    if (cmsGetColorSpace(in) == cmsSigCmykData) {
      cmsHPROFILE out = srgbProfile();
      // The reversed type tells the transform that 255 means no ink, so the rows can be passed as
      // they were stored.
      t = cmsCreateTransform(in, inv ? TYPE_CMYK_8_REV : TYPE_CMYK_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
      cmsCloseProfile(out);
    }
    cmsCloseProfile(in);
  }
  ~CMYKConverter() {
    if (t) cmsDeleteTransform(t);
  }
  void row(const uint8_t* cmyk, uint8_t* bgrx, int w) const {
    if (t) {
      cmsDoTransform(t, cmyk, bgrx, static_cast<cmsUInt32Number>(w));
      // The transform was made without alpha copying, so the fourth byte is set here.
      for (int x = 0; x < w; ++x) bgrx[4 * x + 3] = 255;
      return;
    }
    for (int x = 0; x < w; ++x, cmyk += 4, bgrx += 4) {
      unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
      // Brings both conventions to 255 for no ink. Each colour is then its own value scaled by
      // black: a cyan of 255 and a black of 128 in that form give a red of 128.
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      bgrx[0] = mul255(y, k);
      bgrx[1] = mul255(m, k);
      bgrx[2] = mul255(c, k);
      bgrx[3] = 255;
    }
  }
};

// ---------------------------------------------------------------- orientation

uint16_t rd16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
// Put together byte by byte, so the address need not be aligned and both byte orders work. The
// casts come before the shifts because a high byte shifted by 24 would not fit a signed int.
uint32_t rd32(const uint8_t* p, bool le) {
  return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
            : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The orientation tag of EXIF data (with or without its "Exif\0\0" head);
// 1 when there is none or it is out of range.
int exifOrientation(const uint8_t* p, std::size_t n) {
  // Offsets inside the data count from the byte-order mark, so the head has to be skipped before
  // one is used.
  if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) p += 6, n -= 6;
  if (n < 8) return 1;
  bool le;
  if (p[0] == 'I' && p[1] == 'I') le = true;
  else if (p[0] == 'M' && p[1] == 'M') le = false;
  else return 1;
  if (rd16(p + 2, le) != 42) return 1;
  uint32_t ifd = rd32(p + 4, le);
  // At least 8 bytes are known to be present, so n - 2 cannot wrap; the test leaves room for the
  // two-byte entry count read next.
  if (ifd > n - 2) return 1;
  unsigned count = rd16(p + ifd, le);
  for (unsigned i = 0; i < count; ++i) {
    // Entries are 12 bytes long and follow the two-byte count: with the directory at 8, entry 0
    // starts at 10 and entry 1 at 22. The count may promise more than the data holds, so the loop
    // ends at the first entry that does not fit.
    std::size_t e = ifd + 2 + static_cast<std::size_t>(i) * 12;
    if (e + 12 > n) break;
    // The value must be a 16-bit number (type 3), which is stored in the entry itself at byte 8
    // rather than at an offset elsewhere.
    if (rd16(p + e, le) == 0x0112 && rd16(p + e + 2, le) == 3) {
      int o = rd16(p + e + 8, le);
      return o >= 1 && o <= 8 ? o : 1;
    }
  }
  return 1;
}

// The picture as it is meant to be seen, for an orientation value 1...8.
std::optional<Bitmap> orient(const Bitmap& src, int o) {
  // Nothing to turn: the result shares its pixels with the source instead of being a copy.
  if (o <= 1 || o > 8) return src;
  int W = src.width(), H = src.height();
  // Values 5 to 8 involve a quarter turn, which exchanges width and height.
  bool swap = o >= 5;
  auto dst = Bitmap::make(swap ? H : W, swap ? W : H, src.alpha());
  if (!dst) return std::nullopt;
  const uint8_t* s = src.data();
  uint8_t* d = dst->data();
  int sstr = src.stride(), dstr = dst->stride();
  int DW = dst->width(), DH = dst->height();
  auto at = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(s + static_cast<std::size_t>(y) * sstr + 4 * x); };
  for (int y = 0; y < DH; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(d + static_cast<std::size_t>(y) * dstr);
    for (int x = 0; x < DW; ++x) {
      // x and y are positions in the result, and each case names the source pixel that belongs
      // there. For value 6 and a 4 x 3 source the result is 3 x 4, and its top left pixel comes
      // from (0, 2), the source's bottom left: a clockwise quarter turn. Whole words are moved, so
      // alpha goes along.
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

// ---------------------------------------------------------------- formats

struct Job {
  // Borrowed from the caller and read in place by the decoders, so the bytes have to stay alive
  // until the job is done.
  std::string_view in;
  Options opt;
  bool headerOnly = false;
  Decoded out;
  Fail why = Fail::none;
  // Set by decoders that leave turning to the caller. It stays 1 for GIF, BMP, JPEG 2000 and HEIF.
  int orientation = 1;

  // Returns false so that a decoder can record the reason and leave in one statement.
  bool fail(Fail f) {
    why = f;
    return false;
  }
};

// PNG ------------------------------------------------------------------------

struct PngMem {
  const uint8_t* p;
  std::size_t n, pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t len) {
  auto* m = static_cast<PngMem*>(png_get_io_ptr(png));
  // libpng has no notion of a short read, so too little data has to be an error. png_error does
  // not return. pos never passes n, which keeps the subtraction from wrapping.
  if (m->n - m->pos < len) png_error(png, "truncated");
  std::memcpy(out, m->p + m->pos, len);
  m->pos += len;
}
void pngQuiet(png_structp, png_const_charp) {}
// Jumps to the setjmp of the stage now running, without printing. This replaces libpng's own
// handler, which would write to stderr.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// What has to survive an error jump lives here, in the frame of the function that calls the
// stages. Locals of a stage that were changed after its setjmp have no reliable value after the
// jump.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngMem mem{};
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  bool alpha = false;
  std::string icc;
  std::optional<Bitmap> bmp;
  std::vector<png_bytep> rows;
};

// Stages between setjmp and a possible longjmp create no C++ objects.
bool pngHeader(PngState& st) {
  // Each stage sets its own return point, because a jump into a function that has already returned
  // is undefined. A libpng error inside the stage arrives here with a nonzero value.
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_set_read_fn(st.png, &st.mem, pngRead);
  png_set_user_limits(st.png, 1000000, 1000000);
  // Limits the memory one chunk may take to 64 MiB, so that a small compressed chunk cannot unfold
  // without bound.
  png_set_chunk_malloc_max(st.png, 64u << 20);
  png_read_info(st.png, st.info);
  png_get_IHDR(st.png, st.info, &st.w, &st.h, &st.depth, &st.type, nullptr, nullptr, nullptr);
  // A picture without an alpha channel can still be transparent through its tRNS chunk, which
  // png_set_expand later turns into real alpha.
  st.alpha = (st.type & PNG_COLOR_MASK_ALPHA) || png_get_valid(st.png, st.info, PNG_INFO_tRNS);
  return true;
}

bool pngSetup(PngState& st, std::string& icc, int& orientation) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_charp name;
  int comp;
  png_bytep prof;
  png_uint_32 plen;
  // libpng keeps ownership of the profile, so it is copied into the caller's string. That string
  // belongs to the calling frame and is still destroyed properly after an error jump.
  if (png_get_iCCP(st.png, st.info, &name, &comp, &prof, &plen) && prof && plen)
    icc.assign(reinterpret_cast<const char*>(prof), plen);
  png_uint_32 en = 0;
  png_bytep ex = nullptr;
  if (png_get_eXIf_1(st.png, st.info, &en, &ex) && ex) orientation = exifOrientation(ex, en);
  // From here on the stored layout is brought to four 8-bit channels: palettes, low-depth greys
  // and tRNS are expanded, 16 bits become 8, grey becomes colour, red and blue change places, and
  // a missing alpha is filled with 255. A 1-bit grey row of 100 pixels ends up as 400 bytes.
  png_set_expand(st.png);
  if (st.depth == 16) png_set_scale_16(st.png);
  if (!(st.type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(st.png);
  png_set_bgr(st.png);
  if (!st.alpha) png_set_filler(st.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(st.png);
  // Applies the settings above to the row size that info reports, so it has to come after them and
  // before the check below.
  png_read_update_info(st.png, st.info);
  // The rows are later read straight into a bitmap with four bytes per pixel; another row size
  // would not fit it.
  return png_get_rowbytes(st.png, st.info) == static_cast<std::size_t>(st.w) * 4;
}

bool pngPixels(PngState& st) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  // Takes pointers to the complete set of rows, since the passes of an interlaced picture return
  // to the same rows again and again.
  png_read_image(st.png, st.rows.data());
  return true;
}

bool decodePNG(Job& j) {
  PngState st;
  st.mem = {reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size(), 0};
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngQuiet);
  if (!st.png) return j.fail(Fail::broken);
  st.info = png_create_info_struct(st.png);
  struct Done {
    PngState& s;
    ~Done() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
  } done{st};
  // The size comes from the header chunk itself, so that a file cut short
  // still counts as a picture and an oversized one is refused before libpng
  // reads further.
  auto* b = reinterpret_cast<const uint8_t*>(j.in.data());
  // 33 bytes are the 8-byte signature and a complete IHDR chunk of 4 + 4 + 13 + 4. The chunk's
  // name therefore stands at 12, the width at 16 and the height at 20.
  if (j.in.size() < 33 || std::memcmp(b + 12, "IHDR", 4) != 0) return j.fail(Fail::notPicture);
  // Limited before the cast, because a value above INT32_MAX would come out negative.
  j.out.srcW = static_cast<int>(std::min<uint32_t>(rd32(b + 16, false), INT32_MAX));
  j.out.srcH = static_cast<int>(std::min<uint32_t>(rd32(b + 20, false), INT32_MAX));
  if (j.out.srcW <= 0 || j.out.srcH <= 0) return j.fail(Fail::notPicture);
  if (j.headerOnly) return true;
  if (!withinCap(j.out.srcW, j.out.srcH)) return j.fail(Fail::tooLarge);
  if (!st.info || !pngHeader(st)) return j.fail(Fail::broken);
  if (!withinCap(st.w, st.h)) return j.fail(Fail::tooLarge);
  std::string icc;
  int o = 1;
  if (!pngSetup(st, icc, o)) return j.fail(Fail::broken);
  st.bmp = Bitmap::make(static_cast<int>(st.w), static_cast<int>(st.h), st.alpha);
  if (!st.bmp) return j.fail(Fail::broken);
  uint8_t* d = st.bmp->data();
  st.rows.resize(st.h);
  // The row pointers lead directly into the bitmap, so libpng writes its output there without
  // another copy.
  for (png_uint_32 y = 0; y < st.h; ++y) st.rows[y] = d + static_cast<std::size_t>(y) * st.bmp->stride();
  if (!pngPixels(st)) return j.fail(Fail::broken);
  toSRGB(*st.bmp, icc);
  if (st.alpha) premultiply(*st.bmp);
  st.bmp->changed();
  j.out.image = *st.bmp;
  j.orientation = o;
  return true;
}

// JPEG -----------------------------------------------------------------------

struct JErr {
  // Has to be the first member: libjpeg hands back a pointer to it, which jpegExit casts to the
  // whole struct to reach the jump buffer.
  jpeg_error_mgr pub;
  jmp_buf jb;
};
// libjpeg does not expect error_exit to return, and its default ends the process. The jump hands
// control back to the stage that made the call.
void jpegExit(j_common_ptr c) { longjmp(reinterpret_cast<JErr*>(c->err)->jb, 1); }
void jpegSilent(j_common_ptr) {}

struct JpegState {
  jpeg_decompress_struct c{};
  JErr err{};
  int maxSide = 0;
  bool headerOnly = false;
  bool cmyk = false;
  // False says that even the reduced size is over the limit. The stage itself then still returns
  // true, so the caller can tell too large from broken.
  bool scaledOk = true;
  JOCTET* icc = nullptr;
  unsigned int iccLen = 0;
  int orientation = 1;
};

bool jpegHeader(JpegState& st, const std::string_view in) {
  if (setjmp(st.err.jb)) return false;
  jpeg_create_decompress(&st.c);
  jpeg_mem_src(&st.c, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned long>(in.size()));
  // Markers are dropped unless asked for before the header is read. APP1 can hold EXIF data and
  // APP2 the pieces of a colour profile; 0xffff keeps a marker whole.
  jpeg_save_markers(&st.c, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&st.c, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&st.c, TRUE);
  return true;
}

bool jpegStart(JpegState& st) {
  if (setjmp(st.err.jb)) return false;
  // APP1 is also used for other metadata such as XMP, so the head is compared too. The first EXIF
  // marker decides.
  for (jpeg_saved_marker_ptr m = st.c.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      st.orientation = exifOrientation(m->data, m->data_length);
      break;
    }
  // Joins the profile's pieces from the saved APP2 markers into one malloc block, which the
  // caller's guard frees.
  jpeg_read_icc_profile(&st.c, &st.icc, &st.iccLen);
  st.cmyk = st.c.jpeg_color_space == JCS_CMYK || st.c.jpeg_color_space == JCS_YCCK;
  // libjpeg does not turn CMYK into RGB; it can only bring YCCK to CMYK. Those pictures are
  // therefore read as ink and converted row by row later.
  st.c.out_color_space = st.cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  int side = static_cast<int>(std::max(st.c.image_width, st.c.image_height));
  if (st.maxSide > 0 && side > st.maxSide) {
    // The smallest DCT reduction that still covers the requested side.
    unsigned n = 8;
    while (n > 1 && (static_cast<int64_t>(side) * (n - 1) + 7) / 8 >= st.maxSide) --n;
    // For a side of 1500 and maxSide 1000 the loop tries 7/8 (1313), 6/8 (1125) and 5/8 (938), and
    // stays at 6 because 938 would be too small. The picture decodes at 1125, and decode()
    // resamples it to 1000.
    st.c.scale_num = n;
    st.c.scale_denom = 8;
  }
  jpeg_calc_output_dimensions(&st.c);
  // The limit applies to the reduced size, which is known only after the calculation above. A very
  // large JPEG can thus still be read when a small result is wanted.
  if (!withinCap(st.c.output_width, st.c.output_height)) {
    st.scaledOk = false;
    return true;
  }
  jpeg_start_decompress(&st.c);
  return true;
}

bool jpegRows(JpegState& st, const Bitmap& b, uint8_t* tmp, const CMYKConverter* conv) {
  if (setjmp(st.err.jb)) return false;
  uint8_t* d = b.data();
  while (st.c.output_scanline < st.c.output_height) {
    uint8_t* row = d + static_cast<std::size_t>(st.c.output_scanline) * b.stride();
    // BGRX rows go directly into the bitmap. CMYK rows land in tmp first, since the converter
    // writes its result to another buffer. Reading moves output_scanline on, so the target row is
    // worked out beforehand.
    JSAMPROW r = conv ? tmp : row;
    if (jpeg_read_scanlines(&st.c, &r, 1) != 1) return false;
    if (conv) conv->row(tmp, row, b.width());
  }
  jpeg_finish_decompress(&st.c);
  return true;
}

bool decodeJPEG(Job& j) {
  JpegState st;
  st.maxSide = j.opt.maxSide;
  // The handlers have to be in place before the first libjpeg call. jpeg_std_error fills in the
  // defaults, so the two replacements follow it.
  st.c.err = jpeg_std_error(&st.err.pub);
  st.err.pub.error_exit = jpegExit;
  st.err.pub.output_message = jpegSilent;
  // Runs on each return below, also when the header stage failed early: the struct starts zeroed,
  // and destroying it in that state does nothing.
  struct Done {
    JpegState& s;
    ~Done() {
      jpeg_destroy_decompress(&s.c);
      free(s.icc);
    }
  } done{st};
  if (!jpegHeader(st, j.in)) return j.fail(Fail::notPicture);
  j.out.srcW = static_cast<int>(st.c.image_width);
  j.out.srcH = static_cast<int>(st.c.image_height);
  if (j.headerOnly) return true;
  if (!jpegStart(st)) return j.fail(Fail::broken);
  if (!st.scaledOk) return j.fail(Fail::tooLarge);
  auto bmp = Bitmap::make(static_cast<int>(st.c.output_width), static_cast<int>(st.c.output_height), false);
  if (!bmp) return j.fail(Fail::broken);
  // Strings, vectors and the converter are made here, between the stages, because an error jump
  // across them would skip their destructors.
  std::string icc = st.icc ? std::string(reinterpret_cast<const char*>(st.icc), st.iccLen) : std::string();
  std::vector<uint8_t> tmp;
  std::optional<CMYKConverter> conv;
  if (st.cmyk) {
    tmp.resize(static_cast<std::size_t>(st.c.output_width) * 4);
    // An Adobe marker is taken to mean that the ink values are stored inverted.
    conv.emplace(icc, st.c.saw_Adobe_marker != 0);
  }
  if (!jpegRows(st, *bmp, tmp.data(), conv ? &*conv : nullptr)) return j.fail(Fail::broken);
  // CMYK rows went through their profile in the converter already; a CMYK profile has no meaning
  // for the BGRX result.
  if (!st.cmyk) toSRGB(*bmp, icc);
  bmp->changed();
  j.out.image = *bmp;
  j.orientation = st.orientation;
  return true;
}

// GIF ------------------------------------------------------------------------

struct GifMem {
  const uint8_t* p;
  std::size_t n, pos;
};
int gifRead(GifFileType* g, GifByteType* out, int len) {
  auto* m = static_cast<GifMem*>(g->UserData);
  // Gives what is left when less remains than was asked for; giflib treats the smaller count as an
  // error. A negative length becomes 0 before it can turn into a huge unsigned one.
  std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), m->n - m->pos);
  std::memcpy(out, m->p + m->pos, k);
  m->pos += k;
  return static_cast<int>(k);
}

bool decodeGIF(Job& j) {
  GifMem mem{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size(), 0};
  int err = 0;
  GifFileType* g = DGifOpen(&mem, gifRead, &err);
  if (!g) return j.fail(Fail::notPicture);
  struct Done {
    GifFileType* g;
    ~Done() {
      int e;
      DGifCloseFile(g, &e);
    }
  } done{g};
  int W = g->SWidth, H = g->SHeight;
  j.out.srcW = W;
  j.out.srcH = H;
  // Opening already read the screen size, so no record has to be visited for it.
  if (j.headerOnly) return W > 0 && H > 0 ? true : j.fail(Fail::notPicture);
  // -1 matches no colour index. A graphics extension comes before the image it belongs to, so the
  // value is known by the time the image record is reached.
  int transparent = -1;
  for (;;) {
    GifRecordType rt;
    if (DGifGetRecordType(g, &rt) == GIF_ERROR) return j.fail(Fail::broken);
    // The file ended without an image record, so there is nothing to show.
    if (rt == TERMINATE_RECORD_TYPE) return j.fail(Fail::broken);
    if (rt == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return j.fail(Fail::broken);
      // The first byte of an extension block is its length, and the control data proper follows
      // it. Fewer than four bytes cannot hold that data.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // An extension is a chain of blocks that has to be read to its end, or the next record would
      // be looked for in the middle of it.
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return j.fail(Fail::broken);
      }
      continue;
    }
    if (rt != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return j.fail(Fail::broken);
    const GifImageDesc& d = g->Image;
    // A logical screen without a size takes the first image's size, and the reported source size
    // follows.
    if (W <= 0 || H <= 0) W = d.Width, H = d.Height, j.out.srcW = W, j.out.srcH = H;
    // Both sizes lead to an allocation, the canvas and the line buffer, so both are limited.
    if (!withinCap(W, H) || !withinCap(d.Width, d.Height)) return j.fail(Fail::tooLarge);
    const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!cmap) return j.fail(Fail::broken);
    // A frame that leaves part of the screen uncovered needs an alpha channel, so that the rest
    // can stay transparent.
    bool covers = d.Left == 0 && d.Top == 0 && d.Width >= W && d.Height >= H;
    bool alpha = transparent >= 0 || !covers;
    auto bmp = Bitmap::make(W, H, alpha);
    if (!bmp) return j.fail(Fail::broken);
    uint8_t* px = bmp->data();
    if (!alpha) std::memset(px, 0, static_cast<std::size_t>(bmp->stride()) * H);
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Copies one decoded line to its place on the canvas and clips what falls outside. Transparent
    // indices and those beyond the colour map leave the zeroed pixel alone. The pixels written are
    // fully opaque, so no premultiplication is needed.
    auto put = [&](int y) {
      int ty = d.Top + y;
      if (ty < 0 || ty >= H) return;
      uint32_t* row = reinterpret_cast<uint32_t*>(px + static_cast<std::size_t>(ty) * bmp->stride());
      for (int x = 0; x < d.Width; ++x) {
        int tx = d.Left + x;
        if (tx < 0 || tx >= W) continue;
        int ci = line[static_cast<std::size_t>(x)];
        if (ci == transparent || ci >= cmap->ColorCount) continue;
        const GifColorType& c = cmap->Colors[ci];
        row[tx] = 0xff000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
      }
    };
    if (d.Interlace) {
      // Interlaced lines arrive in four passes. With a height of 10 the order is 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9.
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) {
          if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return j.fail(Fail::broken);
          put(y);
        }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return j.fail(Fail::broken);
        put(y);
      }
    }
    bmp->changed();
    j.out.image = *bmp;
    // Leaves from inside the loop: only the first image of an animation is decoded.
    return true;
  }
}

// TIFF -----------------------------------------------------------------------

struct TiffMem {
  const uint8_t* p;
  toff_t n, pos;
};
tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t len) {
  auto* m = static_cast<TiffMem*>(h);
  // A seek may have left the position past the end; a read there gives 0 bytes instead of a
  // wrapped difference.
  if (len <= 0 || m->pos >= m->n) return 0;
  toff_t k = std::min<toff_t>(static_cast<toff_t>(len), m->n - m->pos);
  std::memcpy(buf, m->p + m->pos, k);
  m->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->n : 0;
  m->pos = base + off;
  return m->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMem*>(h)->n; }
// 0 tells libtiff that there is no mapping, so it goes through the read and seek callbacks. The m
// in the open mode asks for the same.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff brings its own chain (LERC, JBIG, libdeflate, zstd, xz); it is
// opened with the first TIFF picture.
struct Tiff {
  // Has to stay the first member: members are initialised in the order they are declared, and the
  // pointers below are looked up through it.
  detail::LazyLibrary lib{ZQ_LIB_TIFF};
// Gives each pointer the name and type of the libtiff function it stands for, so that calls read
// like direct ones and the compiler still checks their arguments.
#define ZQ_TIFF(fn) decltype(&::fn) fn = lib.get<decltype(::fn)>(#fn)
  ZQ_TIFF(TIFFSetWarningHandler);
  ZQ_TIFF(TIFFSetErrorHandler);
  ZQ_TIFF(TIFFClientOpen);
  ZQ_TIFF(TIFFClose);
  ZQ_TIFF(TIFFGetField);
  ZQ_TIFF(TIFFRGBAImageOK);
  ZQ_TIFF(TIFFRGBAImageBegin);
  ZQ_TIFF(TIFFRGBAImageGet);
  ZQ_TIFF(TIFFRGBAImageEnd);
#undef ZQ_TIFF
  Tiff() {
    if (!lib.ok()) return;
    // The handlers are global to libtiff; null keeps its messages off stderr.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  }
};
const Tiff* tiff() {
  static const Tiff t;  // once, also across threads
  // The outcome of the first attempt is kept: after a failed load later calls give null without
  // trying again.
  return t.lib.ok() ? &t : nullptr;
}

bool decodeTIFF(Job& j) {
  const Tiff* lib = tiff();
  if (!lib) return j.fail(Fail::broken);
  TiffMem mem{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size(), 0};
  TIFF* t = lib->TIFFClientOpen("picture", "rm", &mem, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                tiffUnmap);
  if (!t) return j.fail(Fail::notPicture);
  struct Done {
    const Tiff* lib;
    TIFF* t;
    ~Done() { lib->TIFFClose(t); }
  } done{lib, t};
  uint32_t W = 0, H = 0;
  // A missing tag leaves the variable at 0, which the size test below turns into not a picture.
  lib->TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &W);
  lib->TIFFGetField(t, TIFFTAG_IMAGELENGTH, &H);
  j.out.srcW = static_cast<int>(W);
  j.out.srcH = static_cast<int>(H);
  if (W == 0 || H == 0) return j.fail(Fail::notPicture);
  if (j.headerOnly) return true;
  if (!withinCap(W, H)) return j.fail(Fail::tooLarge);
  // libtiff writes its reason here without being told the size; its interface asks for 1024 bytes.
  char emsg[1024] = "";
  if (!lib->TIFFRGBAImageOK(t, emsg)) return j.fail(Fail::broken);
  TIFFRGBAImage img;
  if (!lib->TIFFRGBAImageBegin(&img, t, 0, emsg)) return j.fail(Fail::broken);
  // Rows in stored order; the orientation is applied afterwards with the
  // other formats', rotations included.
  img.req_orientation = img.orientation;
  bool alpha = img.alpha != 0;
  auto bmp = Bitmap::make(static_cast<int>(W), static_cast<int>(H), alpha);
  // libtiff writes rows of W words back to back, which lines up with the bitmap only when there is
  // no padding between rows. The same fact allows the single loop over the words below.
  bool ok = bmp && bmp->stride() == static_cast<int>(W) * 4 &&
            lib->TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(bmp->data()), W, H);
  int orientation = img.orientation;
  bool associated = img.alpha == EXTRASAMPLE_ASSOCALPHA;
  uint16_t photometric = img.photometric;
  lib->TIFFRGBAImageEnd(&img);
  if (!ok) return j.fail(Fail::broken);
  // ABGR words (red in the low byte) to cairo's ARGB words.
  uint32_t* p = reinterpret_cast<uint32_t*>(bmp->data());
  for (std::size_t i = 0, n = static_cast<std::size_t>(W) * H; i < n; ++i) {
    uint32_t v = p[i];
    // Green and alpha stay while the lowest and third bytes change places: 0x80102030 becomes
    // 0x80302010.
    p[i] = (v & 0xff00ff00u) | (v & 0xff) << 16 | (v >> 16 & 0xff);
  }
  uint32_t iccLen = 0;
  void* iccData = nullptr;
  if (photometric == PHOTOMETRIC_RGB && !associated && lib->TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &iccData) &&
      iccData)
    toSRGB(*bmp, std::string(static_cast<const char*>(iccData), iccLen));
  if (alpha && !associated) premultiply(*bmp);
  bmp->changed();
  j.out.image = *bmp;
  // A value outside 1 to 8 counts as upright. The turning itself is left to decode().
  j.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  return true;
}

// WebP -----------------------------------------------------------------------

bool decodeWebP(Job& j) {
  WebPData data{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size()};
  WebPDemuxer* dmx = WebPDemux(&data);
  if (!dmx) return j.fail(Fail::notPicture);
  struct Done {
    WebPDemuxer* d;
    ~Done() { WebPDemuxDelete(d); }
  } done{dmx};
  int W = static_cast<int>(WebPDemuxGetI(dmx, WEBP_FF_CANVAS_WIDTH));
  int H = static_cast<int>(WebPDemuxGetI(dmx, WEBP_FF_CANVAS_HEIGHT));
  uint32_t flags = WebPDemuxGetI(dmx, WEBP_FF_FORMAT_FLAGS);
  j.out.srcW = W;
  j.out.srcH = H;
  if (W <= 0 || H <= 0) return j.fail(Fail::notPicture);
  if (j.headerOnly) return true;
  WebPIterator it;
  // Frames count from 1, and a still picture is a single frame, so this serves both; later frames
  // of an animation are not read.
  if (!WebPDemuxGetFrame(dmx, 1, &it)) return j.fail(Fail::broken);
  struct Iter {
    WebPIterator& i;
    ~Iter() { WebPDemuxReleaseIterator(&i); }
  } iter{it};
  std::string icc;
  WebPChunkIterator ch;
  if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(dmx, "ICCP", 1, &ch)) {
    // The bytes belong to the demuxer's data, so the profile is copied before the chunk is
    // released.
    icc.assign(reinterpret_cast<const char*>(ch.chunk.bytes), ch.chunk.size);
    WebPDemuxReleaseChunkIterator(&ch);
  }
  if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(dmx, "EXIF", 1, &ch)) {
    j.orientation = exifOrientation(ch.chunk.bytes, ch.chunk.size);
    WebPDemuxReleaseChunkIterator(&ch);
  }
  bool alpha = (flags & ALPHA_FLAG) || it.has_alpha;
  // Only a frame that fills the canvas can be reduced while decoding. A smaller one has to be
  // placed at its offset in full size first, and decode() shrinks the result.
  bool whole = it.x_offset == 0 && it.y_offset == 0 && it.width == W && it.height == H;
  int ow = W, oh = H;
  if (whole) fit(W, H, j.opt.maxSide, ow, oh);  // the decoder reduces as it goes
  if (!withinCap(ow, oh) || !withinCap(it.width, it.height)) return j.fail(Fail::tooLarge);
  WebPDecoderConfig cfg;
  if (!WebPInitDecoderConfig(&cfg)) return j.fail(Fail::broken);
  int fw = whole ? ow : it.width, fh = whole ? oh : it.height;
  auto frame = Bitmap::make(fw, fh, alpha);
  if (!frame) return j.fail(Fail::broken);
  // A 2000 x 1000 picture with maxSide 500 is decoded straight to 500 x 250, and a full-size
  // bitmap never exists.
  if (whole && (ow != W || oh != H)) {
    cfg.options.use_scaling = 1;
    cfg.options.scaled_width = ow;
    cfg.options.scaled_height = oh;
  }
  cfg.output.colorspace = MODE_BGRA;
  // libwebp writes into the bitmap's own rows and keeps to the stride and size given here. Freeing
  // the output buffer afterwards does not touch memory supplied from outside.
  cfg.output.is_external_memory = 1;
  cfg.output.u.RGBA.rgba = frame->data();
  cfg.output.u.RGBA.stride = frame->stride();
  cfg.output.u.RGBA.size = static_cast<std::size_t>(frame->stride()) * fh;
  VP8StatusCode rc = WebPDecode(it.fragment.bytes, it.fragment.size, &cfg);
  WebPFreeDecBuffer(&cfg.output);
  if (rc != VP8_STATUS_OK) return j.fail(Fail::broken);
  toSRGB(*frame, icc);
  if (alpha) premultiply(*frame);
  frame->changed();
  if (whole) {
    j.out.image = *frame;
    return true;
  }
  // The canvas starts fully transparent and the frame is drawn on it at its own size, so the scale
  // is 1 and nearest filtering copies the pixels unchanged.
  auto canvas = Bitmap::make(W, H, true);
  if (!canvas) return j.fail(Fail::broken);
  {
    Canvas c(*canvas);
    c.draw(*frame, it.x_offset, it.y_offset, it.width, it.height, Canvas::Quality::none);
  }
  j.out.image = *canvas;
  return true;
}

// HEIF -----------------------------------------------------------------------

// libheif brings its four video decoders and encoders (x265, libde265, dav1d,
// aom), the costliest start of the codecs; it is opened with the first HEIF.
struct Heif {
  // First for the same reason as in the TIFF table: the pointers below are fetched through it.
  detail::LazyLibrary lib{ZQ_LIB_HEIF};
#define ZQ_HEIF(fn) decltype(&::fn) fn = lib.get<decltype(::fn)>(#fn)
  ZQ_HEIF(heif_context_alloc);
  ZQ_HEIF(heif_context_free);
  ZQ_HEIF(heif_context_read_from_memory_without_copy);
  ZQ_HEIF(heif_context_get_primary_image_handle);
  ZQ_HEIF(heif_image_handle_release);
  ZQ_HEIF(heif_image_handle_get_width);
  ZQ_HEIF(heif_image_handle_get_height);
  ZQ_HEIF(heif_image_handle_has_alpha_channel);
  ZQ_HEIF(heif_image_handle_is_premultiplied_alpha);
  ZQ_HEIF(heif_image_handle_get_color_profile_type);
  ZQ_HEIF(heif_image_handle_get_raw_color_profile_size);
  ZQ_HEIF(heif_image_handle_get_raw_color_profile);
  ZQ_HEIF(heif_decoding_options_alloc);
  ZQ_HEIF(heif_decoding_options_free);
  ZQ_HEIF(heif_decode_image);
  ZQ_HEIF(heif_image_release);
  ZQ_HEIF(heif_image_get_plane_readonly);
  ZQ_HEIF(heif_image_get_width);
  ZQ_HEIF(heif_image_get_height);
#undef ZQ_HEIF
};
const Heif* heif() {
  static const Heif h;  // once, also across threads
  // Null when the library could not be loaded, which decodeHEIF reports as broken.
  return h.lib.ok() ? &h : nullptr;
}

bool decodeHEIF(Job& j) {
  const Heif* lib = heif();
  if (!lib) return j.fail(Fail::broken);
  heif_context* ctx = lib->heif_context_alloc();
  if (!ctx) return j.fail(Fail::broken);
  heif_image_handle* h = nullptr;
  heif_image* img = nullptr;
  struct Done {
    const Heif* lib;
    heif_context* c;
    // References, because both pointers are still null when the guard is made; it releases
    // whatever they hold at the end. The context goes last, after the objects taken from it.
    heif_image_handle*& h;
    heif_image*& i;
    ~Done() {
      if (i) lib->heif_image_release(i);
      if (h) lib->heif_image_handle_release(h);
      lib->heif_context_free(c);
    }
  } done{lib, ctx, h, img};
  // The context keeps pointing into the caller's bytes, which stay alive for the whole call.
  if (lib->heif_context_read_from_memory_without_copy(ctx, j.in.data(), j.in.size(), nullptr).code != heif_error_Ok)
    return j.fail(Fail::notPicture);
  if (lib->heif_context_get_primary_image_handle(ctx, &h).code != heif_error_Ok) return j.fail(Fail::notPicture);
  int W = lib->heif_image_handle_get_width(h), H = lib->heif_image_handle_get_height(h);
  j.out.srcW = W;
  j.out.srcH = H;
  if (W <= 0 || H <= 0) return j.fail(Fail::notPicture);
  if (j.headerOnly) return true;
  if (!withinCap(W, H)) return j.fail(Fail::tooLarge);
  bool alpha = lib->heif_image_handle_has_alpha_channel(h) != 0;
  bool premul = alpha && lib->heif_image_handle_is_premultiplied_alpha(h);
  std::string icc;
  heif_color_profile_type pt = lib->heif_image_handle_get_color_profile_type(h);
  // These two types carry ICC bytes. Other kinds of colour description have none to hand to the
  // colour code.
  if (pt == heif_color_profile_type_prof || pt == heif_color_profile_type_rICC) {
    std::size_t n = lib->heif_image_handle_get_raw_color_profile_size(h);
    icc.resize(n);
    // A profile that cannot be read counts as none: the picture is still shown, with its colours
    // as decoded.
    if (n == 0 || lib->heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok) icc.clear();
  }
  // The decoder applies the container's rotation and mirroring itself; the
  // EXIF orientation of a HEIF file is not applied a second time.
  heif_decoding_options* o = lib->heif_decoding_options_alloc();
  heif_error e = lib->heif_decode_image(h, &img, heif_colorspace_RGB,
                                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, o);
  lib->heif_decoding_options_free(o);
  if (e.code != heif_error_Ok || !img) return j.fail(Fail::broken);
  int stride = 0;
  const uint8_t* src = lib->heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  // The decoded plane's own size is used from here on, and checked again, because the loops below
  // run by it and not by the size in the header.
  int w = lib->heif_image_get_width(img, heif_channel_interleaved);
  int hh = lib->heif_image_get_height(img, heif_channel_interleaved);
  if (!src || w <= 0 || hh <= 0 || !withinCap(w, hh)) return j.fail(Fail::broken);
  auto bmp = Bitmap::make(w, hh, alpha);
  if (!bmp) return j.fail(Fail::broken);
  uint8_t* d = bmp->data();
  // The source has three or four interleaved bytes per pixel in R, G, B order, while the bitmap
  // has four in B, G, R order, so the loop steps by different amounts and swaps the outer two.
  int bpp = alpha ? 4 : 3;
  for (int y = 0; y < hh; ++y) {
    const uint8_t* s = src + static_cast<std::size_t>(y) * stride;
    uint8_t* p = d + static_cast<std::size_t>(y) * bmp->stride();
    for (int x = 0; x < w; ++x, s += bpp, p += 4) {
      p[0] = s[2];
      p[1] = s[1];
      p[2] = s[0];
      p[3] = alpha ? s[3] : 255;
    }
  }
  // Colours already scaled by alpha are left alone: the profile fits straight values only, and a
  // second premultiplication would darken them.
  if (!premul) toSRGB(*bmp, icc);
  if (alpha && !premul) premultiply(*bmp);
  bmp->changed();
  j.out.image = *bmp;
  return true;
}

// BMP ------------------------------------------------------------------------

bool bmpHeaderSize(std::string_view in, int& w, int& h) {
  auto* p = reinterpret_cast<const uint8_t*>(in.data());
  // 26 bytes are the 14-byte file header and the smallest picture header, 12 bytes long. The
  // longer kind has its width and height inside the same range.
  if (in.size() < 26) return false;
  uint32_t hs = rd32(p + 14, true);
  // The 12-byte header stores the sides as 16-bit numbers; the longer ones use signed 32-bit
  // numbers.
  if (hs == 12) {
    w = rd16(p + 18, true);
    h = rd16(p + 20, true);
  } else {
    if (in.size() < 26) return false;
    w = static_cast<int32_t>(rd32(p + 18, true));
    int32_t hh = static_cast<int32_t>(rd32(p + 22, true));
    // This value has no positive counterpart in 32 bits, so it is refused before the negation
    // below.
    if (hh == INT32_MIN) return false;
    // A negative height only says that the rows are stored from the top down: -600 is a picture
    // 600 high.
    h = hh < 0 ? -hh : hh;
  }
  return w > 0 && h > 0;
}

bool decodeBMP(Job& j) {
  int W = 0, H = 0;
  if (!bmpHeaderSize(j.in, W, H)) return j.fail(Fail::notPicture);
  j.out.srcW = W;
  j.out.srcH = H;
  if (j.headerOnly) return true;
  if (!withinCap(W, H)) return j.fail(Fail::tooLarge);
  // Naming the type keeps the loader from choosing a format of its own by looking at the bytes.
  GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
  if (!l) return j.fail(Fail::broken);
  bool ok = gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(j.in.data()), j.in.size(), nullptr);
  // The close stands on the left of && so that it runs even after a failed write; a loader has to
  // be closed before it is released.
  ok = gdk_pixbuf_loader_close(l, nullptr) && ok;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(l) : nullptr;
  // The loader owns the picture, so a reference is taken before the loader goes away.
  if (pb) g_object_ref(pb);
  g_object_unref(l);
  if (!pb) return j.fail(Fail::broken);
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), n = gdk_pixbuf_get_n_channels(pb);
  int rs = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  // The loop below reads three or four 8-bit channels. Another layout gives no bitmap, which is
  // reported after the picture has been released.
  auto bmp = (n == 3 || n == 4) && gdk_pixbuf_get_bits_per_sample(pb) == 8 ? Bitmap::make(w, h, alpha) : std::nullopt;
  if (bmp) {
    uint8_t* d = bmp->data();
    for (int y = 0; y < h; ++y) {
      const guchar* s = src + static_cast<std::size_t>(y) * rs;
      uint8_t* p = d + static_cast<std::size_t>(y) * bmp->stride();
      for (int x = 0; x < w; ++x, s += n, p += 4) {
        p[0] = s[2];
        p[1] = s[1];
        p[2] = s[0];
        p[3] = alpha ? s[3] : 255;
      }
    }
    if (alpha) premultiply(*bmp);
    bmp->changed();
  }
  g_object_unref(pb);
  if (!bmp) return j.fail(Fail::broken);
  j.out.image = *bmp;
  return true;
}

// JPEG 2000 ------------------------------------------------------------------

struct OpjMem {
  const uint8_t* p;
  OPJ_SIZE_T n, pos;
};
OPJ_SIZE_T opjRead(void* buf, OPJ_SIZE_T len, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  // OpenJPEG expects -1, not 0, at the end of the data.
  if (m->pos >= m->n) return static_cast<OPJ_SIZE_T>(-1);
  OPJ_SIZE_T k = std::min(len, m->n - m->pos);
  std::memcpy(buf, m->p + m->pos, k);
  m->pos += k;
  return k;
}
OPJ_OFF_T opjSkip(OPJ_OFF_T off, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  if (off < 0) {
    if (static_cast<OPJ_SIZE_T>(-off) > m->pos) return -1;
  } else if (static_cast<OPJ_SIZE_T>(off) > m->n - m->pos) {
    // A skip past the end stops there, and the distance really moved is returned: at 90 of 100
    // bytes a skip of 20 moves and returns 10. Going back beyond the start is refused above.
    off = static_cast<OPJ_OFF_T>(m->n - m->pos);
  }
  m->pos = static_cast<OPJ_SIZE_T>(static_cast<OPJ_OFF_T>(m->pos) + off);
  return off;
}
OPJ_BOOL opjSeek(OPJ_OFF_T off, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  // The offset is absolute, and the end itself is a valid position.
  if (off < 0 || static_cast<OPJ_SIZE_T>(off) > m->n) return OPJ_FALSE;
  m->pos = static_cast<OPJ_SIZE_T>(off);
  return OPJ_TRUE;
}
void opjQuiet(const char*, void*) {}

bool decodeJP2(Job& j, bool boxed) {
  OpjMem mem{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size(), 0};
  opj_stream_t* s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_codec_t* c = opj_create_decompress(boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_image_t* img = nullptr;
  struct Done {
    opj_stream_t* s;
    opj_codec_t* c;
    // A reference, because the image is created only when the header is read.
    opj_image_t*& i;
    ~Done() {
      if (i) opj_image_destroy(i);
      if (c) opj_destroy_codec(c);
      if (s) opj_stream_destroy(s);
    }
  } done{s, c, img};
  if (!s || !c) return j.fail(Fail::broken);
  opj_stream_set_user_data(s, &mem, nullptr);
  opj_stream_set_user_data_length(s, mem.n);
  opj_stream_set_read_function(s, opjRead);
  opj_stream_set_skip_function(s, opjSkip);
  opj_stream_set_seek_function(s, opjSeek);
  opj_set_error_handler(c, opjQuiet, nullptr);
  opj_set_warning_handler(c, opjQuiet, nullptr);
  opj_set_info_handler(c, opjQuiet, nullptr);
  opj_dparameters_t par;
  opj_set_default_decoder_parameters(&par);
  if (!opj_setup_decoder(c, &par) || !opj_read_header(s, c, &img) || !img || img->numcomps == 0)
    return j.fail(Fail::notPicture);
  // The picture is an area on a reference grid that need not start at 0, so its size is the
  // difference of the corners.
  int W = static_cast<int>(img->x1 - img->x0), H = static_cast<int>(img->y1 - img->y0);
  j.out.srcW = W;
  j.out.srcH = H;
  if (W <= 0 || H <= 0) return j.fail(Fail::notPicture);
  if (j.headerOnly) return true;
  // Resolution levels halve the size: take the deepest that still covers
  // the requested side.
  int levels = 0;
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(c)) {
    // The number of resolutions includes the full size, so 6 of them allow 5 halvings. Without
    // tile information no reduction is assumed.
    levels = static_cast<int>(info->m_default_tile_info.tccp_info ? info->m_default_tile_info.tccp_info[0].numresolutions : 1) - 1;
    opj_destroy_cstr_info(&info);
  }
  // With a side of 4000 and maxSide 900 the halvings give 2000, 1000 and 500, rounded up where
  // needed. The loop stops at r = 2, since 500 would be too small.
  int r = 0, side = std::max(W, H);
  while (j.opt.maxSide > 0 && r < levels && ((side + (1 << (r + 1)) - 1) >> (r + 1)) >= j.opt.maxSide) ++r;
  if (!withinCap((W + (1 << r) - 1) >> r, (H + (1 << r) - 1) >> r)) return j.fail(Fail::tooLarge);
  // The reduction has to be set before decoding starts.
  if (r > 0 && !opj_set_decoded_resolution_factor(c, static_cast<OPJ_UINT32>(r))) return j.fail(Fail::broken);
  if (!opj_decode(c, s, img) || !opj_end_decompress(c, s)) return j.fail(Fail::broken);
  const opj_image_comp_t* comps = img->comps;
  unsigned nc = img->numcomps;
  // The first component's grid decides the bitmap's size; components with another grid are mapped
  // to it.
  int w = static_cast<int>(comps[0].w), h = static_cast<int>(comps[0].h);
  if (!withinCap(w, h)) return j.fail(Fail::broken);
  // The sampling below reads from each component's data, divides by its size-dependent range and
  // shifts by its precision, so missing data, a precision of 0 and one above 31 are refused first.
  for (unsigned i = 0; i < nc; ++i)
    if (!comps[i].data || comps[i].w == 0 || comps[i].h == 0 || comps[i].prec == 0 || comps[i].prec > 31)
      return j.fail(Fail::broken);
  bool grey = nc < 3;
  bool cmyk = img->color_space == OPJ_CLRSPC_CMYK && nc >= 4;
  // When the file does not declare sRGB, second or third components coarser than the first are
  // taken as a sign of luma and chroma, since colour channels are not normally subsampled.
  bool ycc = !grey && !cmyk &&
             (img->color_space == OPJ_CLRSPC_SYCC ||
              (img->color_space != OPJ_CLRSPC_SRGB && (comps[1].dx > comps[0].dx || comps[2].dx > comps[0].dx)));
  int alphaComp = -1;
  for (unsigned i = 0; i < nc; ++i)
    if (comps[i].alpha) alphaComp = static_cast<int>(i);
  // With no component marked as alpha, the last one is taken for it where the count suggests so:
  // the second beside grey, or the fourth beside three colours.
  if (alphaComp < 0 && ((grey && nc == 2) || (!grey && !cmyk && nc == 4))) alphaComp = static_cast<int>(nc) - 1;
  bool alpha = alphaComp >= 0;
  auto bmp = Bitmap::make(w, h, alpha);
  if (!bmp) return j.fail(Fail::broken);
  // Brings one component's value at a bitmap position to 0...255. With a first component 100 wide
  // and this one 50 wide, x = 99 reads column 49.
  auto sample = [&](unsigned ci, int x, int y) -> int {
    const opj_image_comp_t& k = comps[ci];
    // Subsampled components are stretched to the first one's grid.
    int sx = static_cast<int>(static_cast<int64_t>(x) * k.w / w), sy = static_cast<int>(static_cast<int64_t>(y) * k.h / h);
    int64_t v = k.data[static_cast<std::size_t>(sy) * k.w + sx];
    // Signed samples are centred on 0 and are moved up by half their range first.
    if (k.sgnd) v += int64_t(1) << (k.prec - 1);
    // Deeper samples lose their low bits, so 4095 at 12 bits gives 255. Shallower ones are
    // stretched, so 15 at 4 bits gives 255 as well.
    if (k.prec > 8) v >>= (k.prec - 8);
    else if (k.prec < 8) v = v * 255 / ((1 << k.prec) - 1);
    return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
  };
  uint8_t* d = bmp->data();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = d + static_cast<std::size_t>(y) * bmp->stride();
    for (int x = 0; x < w; ++x, p += 4) {
      int R, G, B;
      if (grey) {
        R = G = B = sample(0, x, y);
      } else if (cmyk) {
        int C = sample(0, x, y), M = sample(1, x, y), Y = sample(2, x, y), K = sample(3, x, y);
        // Here 255 means full ink, so the values are inverted before each colour is scaled by
        // black, as in CMYKConverter without a profile.
        R = mul255(255 - C, 255 - K), G = mul255(255 - M, 255 - K), B = mul255(255 - Y, 255 - K);
      } else if (ycc) {
        // Chroma is centred on 128. With Y = 100 and a third component of 178, Cr is 50 and red
        // becomes 100 + 70.1, rounded to 170. Results can leave the byte range, hence the clamps.
        double Y = sample(0, x, y), Cb = sample(1, x, y) - 128.0, Cr = sample(2, x, y) - 128.0;
        R = static_cast<int>(std::clamp(std::lround(Y + 1.402 * Cr), 0L, 255L));
        G = static_cast<int>(std::clamp(std::lround(Y - 0.344136 * Cb - 0.714136 * Cr), 0L, 255L));
        B = static_cast<int>(std::clamp(std::lround(Y + 1.772 * Cb), 0L, 255L));
      } else {
        R = sample(0, x, y), G = sample(1, x, y), B = sample(2, x, y);
      }
      p[0] = static_cast<uint8_t>(B);
      p[1] = static_cast<uint8_t>(G);
      p[2] = static_cast<uint8_t>(R);
      p[3] = alpha ? static_cast<uint8_t>(sample(static_cast<unsigned>(alphaComp), x, y)) : 255;
    }
  }
  // CMYK pictures were turned into RGB by plain arithmetic above, so their ink profile no longer
  // fits the pixels.
  if (img->icc_profile_buf && img->icc_profile_len && !cmyk)
    toSRGB(*bmp, std::string(reinterpret_cast<const char*>(img->icc_profile_buf), img->icc_profile_len));
  if (alpha) premultiply(*bmp);
  bmp->changed();
  j.out.image = *bmp;
  return true;
}

// ---------------------------------------------------------------- dispatch

bool starts(std::string_view b, std::string_view magic) { return b.size() >= magic.size() && b.substr(0, magic.size()) == magic; }

bool run(Job& j) {
  std::string type = sniff(j.in);
  j.out.type = type;
  if (type.empty()) return j.fail(Fail::notPicture);
  if (type == "public.png") return decodePNG(j);
  if (type == "public.jpeg") return decodeJPEG(j);
  if (type == "com.compuserve.gif") return decodeGIF(j);
  if (type == "public.tiff") return decodeTIFF(j);
  if (type == "org.webmproject.webp") return decodeWebP(j);
  if (type == "com.microsoft.bmp") return decodeBMP(j);
  // The data either starts directly with the codestream marker or is wrapped in boxes, and
  // OpenJPEG needs a different codec for each.
  if (type == "public.jpeg-2000") return decodeJP2(j, !starts(j.in, "\xff\x4f\xff\x51"));
  // What remains are the three types sniff() gives for ftyp files: HEIC, AVIF and HEIF.
  return decodeHEIF(j);
}

}  // namespace

std::string sniff(std::string_view b) {
  if (starts(b, "\x89PNG\r\n\x1a\n")) return "public.png";
  if (starts(b, "\xff\xd8\xff")) return "public.jpeg";
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return "com.compuserve.gif";
  // The lengths are given because a string_view made from the bare literal would end at its zero
  // byte.
  if (starts(b, std::string_view("II*\0", 4)) || starts(b, std::string_view("MM\0*", 4))) return "public.tiff";
  // RIFF also holds other media such as sound, so the form name at byte 8 has to match too.
  if (b.size() >= 12 && starts(b, "RIFF") && b.substr(8, 4) == "WEBP") return "org.webmproject.webp";
  // Two letters are weak evidence, so the smallest size a BMP header can have is required as well.
  if (b.size() >= 26 && starts(b, "BM")) return "com.microsoft.bmp";
  if (starts(b, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)) || starts(b, "\xff\x4f\xff\x51")) return "public.jpeg-2000";
  // The box's length comes first, its name at 4 and the main brand at 8. Video files share this
  // layout; a brand not listed here falls through to the empty string.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    std::string_view brand = b.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" || brand == "hevx")
      return "public.heic";
    if (brand == "avif" || brand == "avis") return "public.avif";
    if (brand == "mif1" || brand == "msf1" || brand == "mif2") return "public.heif";
  }
  return "";
}

std::optional<Decoded> decode(std::string_view bytes, const Options& opt, Fail* why) {
  Job j;
  j.in = bytes;
  j.opt = opt;
  bool ok = run(j);
  // A decoder that reports success without an image still counts as failed.
  if (ok && !j.out.image) ok = j.fail(Fail::broken);
  if (ok && opt.maxSide > 0) {
    int w, h;
    // Starts from the decoded size, not the source size, because a decoder may already have done
    // part of the reduction. One that hit the size exactly is not resampled again.
    fit(j.out.image.width(), j.out.image.height(), opt.maxSide, w, h);
    if (w != j.out.image.width() || h != j.out.image.height()) {
      auto s = scaled(j.out.image, w, h);
      if (s) j.out.image = *s;
      else ok = j.fail(Fail::broken);
    }
  }
  // Turning comes after shrinking, so fewer pixels have to be moved. The limit still holds,
  // because a turn exchanges the sides without changing the longer one.
  if (ok && opt.orient && j.orientation > 1) {
    auto o = orient(j.out.image, j.orientation);
    if (o) j.out.image = *o;
    else ok = j.fail(Fail::broken);
  }
  if (why) *why = ok ? Fail::none : j.why;
  if (!ok) return std::nullopt;
  return std::move(j.out);
}

// Gives the stored size, before orientation: a 4000 x 3000 photo marked for a quarter turn is
// still reported as 4000 x 3000. When the header cannot be read, w and h keep their old values.
bool size(std::string_view bytes, int& w, int& h) {
  Job j;
  j.in = bytes;
  j.headerOnly = true;
  if (!run(j)) return false;
  w = j.out.srcW;
  h = j.out.srcH;
  return w > 0 && h > 0;
}

bool iccIsSRGB(std::string_view icc) {
  cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  // Data that is not a profile gives false, the same answer as a profile of another colour space.
  if (!p) return false;
  bool yes = cmsGetColorSpace(p) == cmsSigRgbData && describesSRGB(p);
  cmsCloseProfile(p);
  return yes;
}

// Stretches to exactly w x h; keeping the proportions is up to the caller, as decode() does
// through fit().
std::optional<Bitmap> scaled(const Bitmap& image, int w, int h) {
  auto out = Bitmap::make(w, h, image.alpha());
  if (!out) return std::nullopt;
  Canvas c(*out);
  // Without a working context the draw would do nothing and an empty picture would be returned as
  // a success.
  if (!c.ok()) return std::nullopt;
  c.draw(image, 0, 0, w, h, Canvas::Quality::high);
  return out;
}

// ---------------------------------------------------------------- encoders

namespace {
struct JpegOut {
  jpeg_compress_struct c{};
  JErr err{};
  // Allocated with malloc by libjpeg, which may replace it as the output grows. It sits outside
  // the stage function so that it can still be freed after an error jump.
  unsigned char* buf = nullptr;
  unsigned long len = 0;
};

bool jpegWrite(JpegOut& st, const Bitmap& b, int q) {
  if (setjmp(st.err.jb)) return false;
  jpeg_create_compress(&st.c);
  jpeg_mem_dest(&st.c, &st.buf, &st.len);
  st.c.image_width = static_cast<JDIMENSION>(b.width());
  st.c.image_height = static_cast<JDIMENSION>(b.height());
  // Four bytes per pixel, the last one ignored. For a bitmap with alpha the premultiplied colours
  // are written as they are, which looks like the picture laid on black.
  st.c.input_components = 4;
  st.c.in_color_space = JCS_EXT_BGRX;
  // The defaults depend on the input colour space, so that is set first. They also reset the
  // quality, so that is set afterwards.
  jpeg_set_defaults(&st.c);
  jpeg_set_quality(&st.c, q, TRUE);
  jpeg_start_compress(&st.c, TRUE);
  const uint8_t* d = b.data();
  while (st.c.next_scanline < st.c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(d + static_cast<std::size_t>(st.c.next_scanline) * b.stride());
    jpeg_write_scanlines(&st.c, &row, 1);
  }
  jpeg_finish_compress(&st.c);
  return true;
}

void pngAppend(png_structp png, png_bytep p, png_size_t n) {
  // libpng hands over the output in pieces; they collect in the string given to png_set_write_fn.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(p), n);
}
void pngFlush(png_structp) {}

// The output and the row buffer belong to the caller's frame, because an error jump out of
// pngWrite would skip the destructors of objects made inside it.
struct PngOut {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string out;
  std::vector<uint8_t> row;
};

bool pngWrite(PngOut& st, const Bitmap& b) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_set_write_fn(st.png, &st.out, pngAppend, pngFlush);
  bool alpha = b.alpha();
  png_set_IHDR(st.png, st.info, static_cast<png_uint_32>(b.width()), static_cast<png_uint_32>(b.height()), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Pictures go to a page on the same machine: a fast deflate level and two
  // cheap row filters cost a little size and save most of the encoding time.
  png_set_compression_level(st.png, 2);
  png_set_filter(st.png, 0, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_write_info(st.png, st.info);
  // Bitmap rows are B, G, R and a fourth byte. This swaps the outer colours while writing, and the
  // filler setting makes libpng leave out the unused fourth byte of opaque pictures.
  png_set_bgr(st.png);
  if (!alpha) png_set_filler(st.png, 0, PNG_FILLER_AFTER);
  const uint8_t* d = b.data();
  for (int y = 0; y < b.height(); ++y) {
    const uint8_t* s = d + static_cast<std::size_t>(y) * b.stride();
    if (alpha) {
      // Back from premultiplied to straight alpha.
      uint8_t* r = st.row.data();
      for (int x = 0; x < b.width(); ++x, s += 4, r += 4) {
        unsigned a = s[3];
        // Opaque pixels need no change. At alpha 0 the colour cannot be recovered, and dividing by
        // it is not possible, so it is written as 0.
        if (a == 255 || a == 0) {
          std::memcpy(r, s, 4);
          if (a == 0) r[0] = r[1] = r[2] = 0;
          continue;
        }
        // Half of a is added for rounding: a stored 100 at alpha 128 gives (25500 + 64) / 128 =
        // 199. The limit holds a channel that is larger than its alpha to 255.
        for (int k = 0; k < 3; ++k) r[k] = static_cast<uint8_t>(std::min(255u, (s[k] * 255u + a / 2) / a));
        r[3] = static_cast<uint8_t>(a);
      }
      png_write_row(st.png, st.row.data());
    } else {
      png_write_row(st.png, const_cast<png_bytep>(s));
    }
  }
  png_write_end(st.png, nullptr);
  return true;
}
}  // namespace

namespace {
// A JPEG reader and writer working side by side. They share one error manager, so a failure in
// either jumps to the same place.
struct Again {
  jpeg_decompress_struct d{};
  jpeg_compress_struct c{};
  JErr err{};
  unsigned char* out = nullptr;
  unsigned long outLen = 0;
  JOCTET* icc = nullptr;
  unsigned int iccLen = 0;
  bool cmyk = false;
  int orientation = 1;
  // True only when libjpeg's own reduction lands on the wanted size and the picture is already
  // upright. Otherwise nothing is started, and the caller gets no result.
  bool exact = false;
};

bool againHeader(Again& st, std::string_view in) {
  if (setjmp(st.err.jb)) return false;
  jpeg_create_decompress(&st.d);
  jpeg_create_compress(&st.c);
  jpeg_mem_src(&st.d, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned long>(in.size()));
  jpeg_save_markers(&st.d, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&st.d, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&st.d, TRUE);
  return true;
}

bool againStart(Again& st, int maxSide, int q) {
  if (setjmp(st.err.jb)) return false;
  for (jpeg_saved_marker_ptr m = st.d.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      st.orientation = exifOrientation(m->data, m->data_length);
      break;
    }
  // A turned picture needs its pixels in another order than the rows arrive in, which strips
  // cannot give.
  if (st.orientation != 1) return true;
  int W = static_cast<int>(st.d.image_width), H = static_cast<int>(st.d.image_height), ow, oh;
  fit(W, H, maxSide, ow, oh);
  if (ow != W || oh != H) {
    unsigned n = 8;
    while (n > 1 && (static_cast<int64_t>(std::max(W, H)) * (n - 1) + 7) / 8 >= maxSide) --n;
    st.d.scale_num = n;
    st.d.scale_denom = 8;
  }
  st.cmyk = st.d.jpeg_color_space == JCS_CMYK || st.d.jpeg_color_space == JCS_YCCK;
  st.d.out_color_space = st.cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  jpeg_calc_output_dimensions(&st.d);
  // 4000 x 3000 with maxSide 1000 reduces by 2/8 to 1000 x 750, just what fit() asks. 1500 x 1000
  // should become 1000 x 667, but 6/8 gives 1125 x 750, so this path steps aside.
  if (static_cast<int>(st.d.output_width) != ow || static_cast<int>(st.d.output_height) != oh) return true;
  st.exact = true;
  jpeg_read_icc_profile(&st.d, &st.icc, &st.iccLen);
  jpeg_start_decompress(&st.d);
  jpeg_mem_dest(&st.c, &st.out, &st.outLen);
  // The writer takes the reduced size, which is settled only after the reader's output dimensions
  // were calculated.
  st.c.image_width = st.d.output_width;
  st.c.image_height = st.d.output_height;
  st.c.input_components = 4;
  st.c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&st.c);
  jpeg_set_quality(&st.c, q, TRUE);
  jpeg_start_compress(&st.c, TRUE);
  return true;
}

// Moves up to 16 rows at a time from reader to writer, with the colour conversion in between. The
// rows buffer has to hold 16 rows of four bytes per pixel, and cmykRow one row.
bool againRows(Again& st, uint8_t* rows, uint8_t* cmykRow, const RowColour* colour, const CMYKConverter* conv) {
  if (setjmp(st.err.jb)) return false;
  const int w = static_cast<int>(st.d.output_width);
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  JSAMPROW ptrs[16];
  while (st.d.output_scanline < st.d.output_height) {
    JDIMENSION got = 0;
    if (conv) {
      JSAMPROW r = cmykRow;
      got = jpeg_read_scanlines(&st.d, &r, 1);
      if (got == 1) conv->row(cmykRow, rows, w);
    } else {
      for (int i = 0; i < 16; ++i) ptrs[i] = rows + i * stride;
      // 16 is only an upper bound: the reader may return fewer rows, so the steps after it go by
      // got.
      got = jpeg_read_scanlines(&st.d, ptrs, 16);
      if (colour)
        for (JDIMENSION i = 0; i < got; ++i) colour->apply(rows + i * stride, w);
    }
    // Without progress the loop would never reach the last row.
    if (got == 0) return false;
    // The CMYK branch does not fill in these pointers, so they are set for both branches before
    // writing.
    for (JDIMENSION i = 0; i < got; ++i) ptrs[i] = rows + i * stride;
    jpeg_write_scanlines(&st.c, ptrs, got);
  }
  jpeg_finish_decompress(&st.d);
  jpeg_finish_compress(&st.c);
  return true;
}
}  // namespace

std::optional<Encoded> jpegAgain(std::string_view bytes, int maxSide, double quality, Fail* why) {
  // An empty result with none as the reason means that this short way does not apply, not that the
  // picture is bad. A real failure sets another reason.
  if (why) *why = Fail::none;
  if (sniff(bytes) != "public.jpeg") return std::nullopt;
  Again st;
  st.d.err = jpeg_std_error(&st.err.pub);
  st.c.err = &st.err.pub;
  st.err.pub.error_exit = jpegExit;
  st.err.pub.output_message = jpegSilent;
  // Covers both structs and both malloc blocks on each return. The structs start zeroed, so one
  // that was never created is left alone.
  struct Done {
    Again& s;
    ~Done() {
      jpeg_destroy_decompress(&s.d);
      jpeg_destroy_compress(&s.c);
      free(s.icc);
      free(s.out);
    }
  } done{st};
  // A quality of 0.85 becomes 85; 0 is raised to 1, and values above 1 end at 100.
  int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  if (!againHeader(st, bytes)) {
    if (why) *why = Fail::notPicture;
    return std::nullopt;
  }
  if (!againStart(st, maxSide, q)) {
    if (why) *why = Fail::broken;
    return std::nullopt;
  }
  if (!st.exact) return std::nullopt;
  // Only 16 rows are in memory at a time, so the limit is applied to the width times 16 and not to
  // the whole picture.
  if (!withinCap(st.d.output_width, 16)) {
    if (why) *why = Fail::tooLarge;
    return std::nullopt;
  }
  std::string icc = st.icc ? std::string(reinterpret_cast<const char*>(st.icc), st.iccLen) : std::string();
  // At a width of 1000 this is 64000 bytes. It is allocated here because an error jump out of
  // againRows would not release memory owned by its locals.
  std::vector<uint8_t> rows(static_cast<std::size_t>(st.d.output_width) * 4 * 16), cmykRow;
  std::optional<CMYKConverter> conv;
  std::optional<RowColour> colour;
  if (st.cmyk) {
    cmykRow.resize(static_cast<std::size_t>(st.d.output_width) * 4);
    conv.emplace(icc, st.d.saw_Adobe_marker != 0);
  } else {
    colour.emplace(icc);
  }
  // A profile that needs no conversion is passed as null, so the rows go from reader to writer
  // without a call for each.
  if (!againRows(st, rows.data(), cmykRow.data(), colour && colour->active() ? &*colour : nullptr,
                 conv ? &*conv : nullptr)) {
    if (why) *why = Fail::broken;
    return std::nullopt;
  }
  Encoded e;
  e.bytes.assign(reinterpret_cast<const char*>(st.out), st.outLen);
  e.w = static_cast<int>(st.c.image_width);
  e.h = static_cast<int>(st.c.image_height);
  return e;
}

std::optional<std::string> jpeg(const Bitmap& image, double quality) {
  if (!image) return std::nullopt;
  JpegOut st;
  st.c.err = jpeg_std_error(&st.err.pub);
  st.err.pub.error_exit = jpegExit;
  st.err.pub.output_message = jpegSilent;
  int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  bool ok = jpegWrite(st, image, q);
  // Needed after failure as well as success. The output block is not part of the struct, so it is
  // still there to be copied, and it is freed separately below.
  jpeg_destroy_compress(&st.c);
  std::optional<std::string> out;
  if (ok && st.buf) out.emplace(reinterpret_cast<const char*>(st.buf), st.len);
  free(st.buf);
  return out;
}

std::optional<std::string> png(const Bitmap& image) {
  if (!image) return std::nullopt;
  PngOut st;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngQuiet);
  if (!st.png) return std::nullopt;
  st.info = png_create_info_struct(st.png);
  // Sized before the writing stage, which then fills it without allocating.
  st.row.resize(static_cast<std::size_t>(image.width()) * 4);
  bool ok = st.info && pngWrite(st, image);
  png_destroy_write_struct(&st.png, st.info ? &st.info : nullptr);
  if (!ok) return std::nullopt;
  // Moved out of the state, so a large picture is not copied once more.
  return std::move(st.out);
}

}  // namespace Codecs
}  // namespace platform
