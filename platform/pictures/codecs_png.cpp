// PNG pictures in and out.
#include "platform/pictures/codecs_formats.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace platform::Codecs {
namespace detail {

namespace {

struct PngMem {
  const uint8_t* p;
  std::size_t n, pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t len) {
  auto* m = static_cast<PngMem*>(png_get_io_ptr(png));
  if (m->n - m->pos < len) png_error(png, "truncated");
  std::memcpy(out, m->p + m->pos, len);
  m->pos += len;
}
void pngQuiet(png_structp, png_const_charp) {}
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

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
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_set_read_fn(st.png, &st.mem, pngRead);
  png_set_user_limits(st.png, 1000000, 1000000);
  png_set_chunk_malloc_max(st.png, 64u << 20);
  png_read_info(st.png, st.info);
  png_get_IHDR(st.png, st.info, &st.w, &st.h, &st.depth, &st.type, nullptr, nullptr, nullptr);
  st.alpha = (st.type & PNG_COLOR_MASK_ALPHA) || png_get_valid(st.png, st.info, PNG_INFO_tRNS);
  return true;
}

bool pngSetup(PngState& st, std::string& icc, int& orientation) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_charp name;
  int comp;
  png_bytep prof;
  png_uint_32 plen;
  if (png_get_iCCP(st.png, st.info, &name, &comp, &prof, &plen) && prof && plen)
    icc.assign(reinterpret_cast<const char*>(prof), plen);
  png_uint_32 en = 0;
  png_bytep ex = nullptr;
  if (png_get_eXIf_1(st.png, st.info, &en, &ex) && ex) orientation = exifOrientation(ex, en);
  png_set_expand(st.png);
  if (st.depth == 16) png_set_scale_16(st.png);
  if (!(st.type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(st.png);
  png_set_bgr(st.png);
  if (!st.alpha) png_set_filler(st.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(st.png);
  png_read_update_info(st.png, st.info);
  return png_get_rowbytes(st.png, st.info) == static_cast<std::size_t>(st.w) * 4;
}

bool pngPixels(PngState& st) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_read_image(st.png, st.rows.data());
  return true;
}

// Rows down to the part's last one; those above it pass through one spare
// row and are dropped, and of the rest only the part's columns are kept.
bool pngPartRows(PngState& st, uint8_t* spare, int x, int y, int w, int h) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  uint8_t* d = st.bmp->data();
  const std::size_t stride = static_cast<std::size_t>(st.bmp->stride());
  const bool whole = x == 0 && static_cast<png_uint_32>(w) == st.w;
  for (int r = 0; r < y + h; ++r) {
    uint8_t* to = d + static_cast<std::size_t>(r - y) * stride;
    if (r >= y && whole) {
      png_read_row(st.png, to, nullptr);
      continue;
    }
    png_read_row(st.png, spare, nullptr);
    if (r >= y) std::memcpy(to, spare + static_cast<std::size_t>(x) * 4, static_cast<std::size_t>(w) * 4);
  }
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
  if (j.in.size() < 33 || std::memcmp(b + 12, "IHDR", 4) != 0) return j.fail(Fail::notPicture);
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
  // A part of a picture that needs no turn is read row by row, the rows
  // below it not at all.
  const int W = static_cast<int>(st.w), H = static_cast<int>(st.h);
  int px = 0, py = 0, pw = W, ph = H;
  const bool part = j.opt.part && o == 1 && png_get_interlace_type(st.png, st.info) == PNG_INTERLACE_NONE &&
                    partPixels(j.opt.part(W, H), W, H, px, py, pw, ph);
  st.bmp = Bitmap::make(pw, ph, st.alpha);
  if (!st.bmp) return j.fail(Fail::broken);
  if (part) {
    std::vector<uint8_t> spare(static_cast<std::size_t>(W) * 4);
    if (!pngPartRows(st, spare.data(), px, py, pw, ph)) return j.fail(Fail::broken);
  } else {
    uint8_t* d = st.bmp->data();
    st.rows.resize(st.h);
    for (png_uint_32 y = 0; y < st.h; ++y) st.rows[y] = d + static_cast<std::size_t>(y) * st.bmp->stride();
    if (!pngPixels(st)) return j.fail(Fail::broken);
  }
  j.partDone = part;
  if (j.opt.matchColour) toSRGB(*st.bmp, icc);
  if (st.alpha) premultiply(*st.bmp);
  st.bmp->changed();
  j.out.image = *st.bmp;
  j.orientation = o;
  return true;
}

void pngAppend(png_structp png, png_bytep p, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(p), n);
}
void pngFlush(png_structp) {}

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
  // Pictures go to a page on the same machine: a fast deflate level and one
  // cheap row filter cost a little size and save most of the encoding time.
  // With one filter there is no per-row choice to make: a quarter faster
  // than offering two, within a few percent of their size either way.
  png_set_compression_level(st.png, 2);
  png_set_filter(st.png, 0, PNG_FILTER_SUB);
  // Room for the rows as they are, so the output is not copied as it grows.
  st.out.reserve(static_cast<std::size_t>(b.height()) * (static_cast<std::size_t>(b.width()) * (alpha ? 4 : 3) + 1) +
                 4096);
  png_set_compression_buffer_size(st.png, 1 << 20);
  png_write_info(st.png, st.info);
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
        if (a == 255 || a == 0) {
          std::memcpy(r, s, 4);
          if (a == 0) r[0] = r[1] = r[2] = 0;
          continue;
        }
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

bool pngWriteRGBA(PngOut& st, const uint8_t* px, int w, int h, std::size_t stride) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_set_write_fn(st.png, &st.out, pngAppend, pngFlush);
  png_set_IHDR(st.png, st.info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(st.png, 2);
  png_set_filter(st.png, 0, PNG_FILTER_SUB);
  png_write_info(st.png, st.info);
  for (int y = 0; y < h; ++y) png_write_row(st.png, const_cast<png_bytep>(px + static_cast<std::size_t>(y) * stride));
  png_write_end(st.png, nullptr);
  return true;
}

std::string_view sniffPNG(std::string_view b) { return starts(b, "\x89PNG\r\n\x1a\n") ? "public.png" : ""; }

}  // namespace

constinit const Format pngFormat{sniffPNG, decodePNG};

}  // namespace detail

using namespace detail;

std::optional<std::string> png(const Bitmap& image) {
  if (!image) return std::nullopt;
  PngOut st;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngQuiet);
  if (!st.png) return std::nullopt;
  st.info = png_create_info_struct(st.png);
  st.row.resize(static_cast<std::size_t>(image.width()) * 4);
  bool ok = st.info && pngWrite(st, image);
  png_destroy_write_struct(&st.png, st.info ? &st.info : nullptr);
  if (!ok) return std::nullopt;
  return std::move(st.out);
}

std::optional<std::string> pngRGBA(const uint8_t* pixels, int w, int h, std::size_t stride) {
  if (!pixels || w < 1 || h < 1 || stride < static_cast<std::size_t>(w) * 4) return std::nullopt;
  PngOut st;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngQuiet);
  if (!st.png) return std::nullopt;
  st.info = png_create_info_struct(st.png);
  bool ok = st.info && pngWriteRGBA(st, pixels, w, h, stride);
  png_destroy_write_struct(&st.png, st.info ? &st.info : nullptr);
  if (!ok) return std::nullopt;
  return std::move(st.out);
}

namespace {
bool writePixels(PngOut& st, const Pixels& px, const PngOptions& opt) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_set_write_fn(st.png, &st.out, pngAppend, pngFlush);
  int type = px.kind == Pixels::Kind::gray        ? PNG_COLOR_TYPE_GRAY
             : px.kind == Pixels::Kind::grayAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA
             : px.kind == Pixels::Kind::rgb       ? PNG_COLOR_TYPE_RGB
                                                  : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(st.png, st.info, static_cast<png_uint_32>(px.w), static_cast<png_uint_32>(px.h), 8, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!opt.icc.empty())
    png_set_iCCP(st.png, st.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(opt.icc.data()), static_cast<png_uint_32>(opt.icc.size()));
  if (opt.pixelsPerMetre > 0)
    png_set_pHYs(st.png, st.info, opt.pixelsPerMetre, opt.pixelsPerMetre, PNG_RESOLUTION_METER);
  png_set_compression_level(st.png, 2);
  png_set_filter(st.png, 0, PNG_FILTER_SUB);
  png_write_info(st.png, st.info);
  for (int y = 0; y < px.h; ++y)
    png_write_row(st.png, const_cast<png_bytep>(px.data + static_cast<std::size_t>(y) * px.stride));
  png_write_end(st.png, nullptr);
  return true;
}
}  // namespace

std::optional<std::string> pngPixels(const Pixels& px, const PngOptions& opt) {
  if (!px.data || px.w < 1 || px.h < 1 || px.kind == Pixels::Kind::cmyk) return std::nullopt;
  PngOut st;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngQuiet);
  if (!st.png) return std::nullopt;
  st.info = png_create_info_struct(st.png);
  // A profile the library finds wrong for the pixels is a warning, not a stop.
  png_set_benign_errors(st.png, 1);
  bool ok = st.info && writePixels(st, px, opt);
  png_destroy_write_struct(&st.png, st.info ? &st.info : nullptr);
  if (!ok) return std::nullopt;
  return std::move(st.out);
}

}  // namespace platform::Codecs

namespace platform::Codecs::detail {

std::optional<double> pngDpi(std::string_view b) {
  auto* p = reinterpret_cast<const uint8_t*>(b.data());
  std::size_t n = b.size(), i = 8;
  // Chunks up to the first pixel data; pHYs must come before it.
  while (i + 12 <= n) {
    uint32_t len = rd32(p + i, false);
    if (len > n - i - 12) break;
    std::string_view type(b.data() + i + 4, 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "pHYs" && len >= 9) {
      uint32_t x = rd32(p + i + 8, false);
      if (p[i + 16] == 1) return x * 0.0254;  // per metre
      return std::nullopt;                    // an aspect ratio only
    }
    i += 12 + len;
  }
  return std::nullopt;
}

}  // namespace platform::Codecs::detail
