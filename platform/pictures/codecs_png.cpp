// PNG pictures in and out.
#include "platform/pictures/codecs_formats.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string_view>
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
#ifdef PNG_IGNORE_ADLER32
  // Each chunk's CRC already guards the stored bytes; summing every
  // inflated byte once more costs a tenth of reading a large picture.
  png_set_option(st.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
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

// Rows [from, to) of a picture that is not interlaced.
bool pngRowRange(PngState& st, int from, int to) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_read_rows(st.png, st.rows.data() + from, nullptr, static_cast<png_uint_32>(to - from));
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
    // Rows the result keeps as read are told as they come, so that the
    // caller's work on them runs while the rest is read.
    const bool tell = j.opt.rowsDone && !j.opt.part && (!j.opt.orient || o == 1) &&
                      (!j.opt.matchColour || icc.empty()) &&
                      (j.opt.maxSide <= 0 || !j.opt.fit || std::max(W, H) <= j.opt.maxSide) &&
                      png_get_interlace_type(st.png, st.info) == PNG_INTERLACE_NONE;
    if (tell) {
      constexpr int BAND = 32;
      for (int y = 0; y < H; y += BAND) {
        const int e = std::min(H, y + BAND);
        if (!pngRowRange(st, y, e)) return j.fail(Fail::broken);
        if (st.alpha) premultiply(*st.bmp, y, e);
        j.opt.rowsDone(*st.bmp, e);
      }
      st.bmp->changed();
      j.out.image = *st.bmp;
      j.orientation = o;
      j.rowsTold = true;
      return true;
    }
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

void put32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void chunk(std::string& out, const char* type, std::string_view data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const std::size_t at = out.size();
  out.append(type, 4);
  out.append(data);
  // The checksum covers the type and the data, which lie together in `out`
  // now. One call over both: zlib answers 0 for a null buffer, which an
  // empty chunk's data may be.
  const uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(out.data() + at), 4 + data.size());
  put32(out, static_cast<uint32_t>(crc));
}

// One row as the writer stores it: the Sub filter byte, then each byte less
// the one a pixel to its left.
void subRow(const uint8_t* r, std::size_t n, int bpp, uint8_t* out) {
  out[0] = PNG_FILTER_VALUE_SUB;
  for (std::size_t j = 0; j < n; ++j)
    out[1 + j] = static_cast<uint8_t>(r[j] - (j >= std::size_t(bpp) ? r[j - bpp] : 0));
}

}  // namespace

namespace detail {

// A band's rows filtered and deflated on their own, ending on a byte
// boundary, so that the pieces joined in order are one stream; the last one
// finishes it.
bool pngPiece(const Pixels& band, bool last, PngPiece& piece) {
  const int bpp = bytesPerPixel(band.kind);
  const std::size_t rowBytes = static_cast<std::size_t>(band.w) * bpp, line = rowBytes + 1;
  piece.length = static_cast<std::size_t>(band.h) * line;
  // deflate counts what it is given in 32 bits.
  if (piece.length >= (std::size_t(1) << 31)) return false;
  std::vector<uint8_t> buf(piece.length);
  for (int y = 0; y < band.h; ++y)
    subRow(band.data + static_cast<std::size_t>(y) * band.stride, rowBytes, bpp, buf.data() + y * line);
  piece.adler = adler32_z(1L, buf.data(), piece.length);
  z_stream z{};
  // The level and strategy libpng was given before: fast, a little larger.
  if (deflateInit2(&z, 2, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};
  piece.z.resize(deflateBound(&z, piece.length) + 16);
  z.next_in = buf.data();
  z.avail_in = static_cast<uInt>(piece.length);
  z.next_out = reinterpret_cast<Bytef*>(piece.z.data());
  z.avail_out = static_cast<uInt>(piece.z.size());
  const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (last ? r != Z_STREAM_END : (r != Z_OK || z.avail_in != 0 || z.avail_out == 0)) return false;
  piece.z.resize(piece.z.size() - z.avail_out);
  return true;
}

}  // namespace detail

namespace {

bool writeHead(PngOut& st, const Pixels& px, const PngOptions& opt) {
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
  png_write_info(st.png, st.info);
  return true;
}
}  // namespace

namespace detail {

// libpng writes the head chunks; then each piece is an IDAT chunk, the zlib
// head before the first and the checksum of them all after the last.
std::optional<std::string> pngJoined(const Pixels& shape, const PngOptions& opt, std::vector<PngPiece>& pieces) {
  PngOut st;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngQuiet);
  if (!st.png) return std::nullopt;
  st.info = png_create_info_struct(st.png);
  // A profile the library finds wrong for the pixels is a warning, not a stop.
  png_set_benign_errors(st.png, 1);
  bool ok = st.info && writeHead(st, shape, opt);
  png_destroy_write_struct(&st.png, st.info ? &st.info : nullptr);
  if (!ok || pieces.empty()) return std::nullopt;
  // Window 32 KiB, deflate, the level named "fast", no dictionary.
  const unsigned cmf = 0x78, flg = 1u << 6;
  const char head[2] = {char(cmf), char(flg + 31 - (cmf << 8 | flg) % 31)};
  uLong adler = 1;
  std::size_t total = 0;
  for (auto& p : pieces) {
    adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.length));
    total += p.z.size() + 12;
  }
  st.out.reserve(st.out.size() + total + 64);
  const std::size_t n = pieces.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::string& z = pieces[i].z;
    if (i == 0) z.insert(0, head, 2);
    if (i + 1 == n) put32(z, static_cast<uint32_t>(adler));
    chunk(st.out, "IDAT", z);
    std::string().swap(z);
  }
  chunk(st.out, "IEND", {});
  return std::move(st.out);
}

}  // namespace detail

std::optional<std::string> pngPixels(const Pixels& px, const PngOptions& opt) {
  if (!px.data || px.w < 1 || px.h < 1 || px.kind == Pixels::Kind::cmyk) return std::nullopt;
  Bands bands(px, opt);
  return detail::inBands(bands, px);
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
