// JPEG pictures in and out, and JPEG to JPEG row by row.
#include "platform/pictures/codecs_formats.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::Codecs {
namespace detail {

namespace {

// pub must stay the first member: the library knows only the jpeg_error_mgr, and jpegExit casts
// that pointer back to JErr to reach jb.
struct JErr {
  jpeg_error_mgr pub;
  jmp_buf jb;
};
// The library requires that error_exit does not return. The jump lands in the helper that last
// called setjmp, so each helper that runs library calls sets its own: a jmp_buf is dead once the
// function that filled it has returned. The jump runs no destructors, so those helpers keep only
// plain locals, and objects such as strings and vectors live in their callers.
void jpegExit(j_common_ptr c) { longjmp(reinterpret_cast<JErr*>(c->err)->jb, 1); }
// Only the printing is dropped; the library still counts warnings in num_warnings, which strict
// decoding reads.
void jpegSilent(j_common_ptr) {}

// What the helpers find out travels back through this struct, since their bool result says only
// whether the library gave up. sourceOk and scaledOk mark a picture over the cap, which is a
// different failure from a damaged one.
struct JpegState {
  jpeg_decompress_struct c{};
  JErr err{};
  int maxSide = 0;
  bool headerOnly = false;
  bool cmyk = false;
  bool scaledOk = true;
  bool sourceOk = true;
  JOCTET* icc = nullptr;
  unsigned int iccLen = 0;
  int orientation = 1;
};

// Progressive and multi-scan files are read whole into coefficient buffers
// before the first row comes out, whatever the reduction: their stored size
// counts against the cap, not only the output's.
bool sourceFits(j_decompress_ptr c) {
  // jpeg_has_multiple_scans has an answer only after jpeg_read_header, so this may not be called
  // earlier.
  return !jpeg_has_multiple_scans(c) || withinCap(c->image_width, c->image_height);
}

// Creates the decoder and reads up to the first scan, which is enough for size, colour space and
// markers. st.c.err must be set beforehand, as creating the decoder can already fail through it.
bool jpegHeader(JpegState& st, const std::string_view in) {
  if (setjmp(st.err.jb)) return false;
  jpeg_create_decompress(&st.c);
  // The memory manager exists only once the decoder is created, so the limit cannot be set sooner.
  st.c.mem->max_memory_to_use = MAX_DECODER_MEMORY;
  jpeg_mem_src(&st.c, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned long>(in.size()));
  // The library drops APPn segments unless told to keep them before the header is read. APP1 holds
  // the Exif orientation and APP2 the ICC profile; 0xffff keeps them at full length.
  jpeg_save_markers(&st.c, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&st.c, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&st.c, TRUE);
  return true;
}

// True does not mean that decoding has started: when the stored or the reduced size is over the
// cap it returns early with sourceOk or scaledOk cleared, and the caller must look at both before
// reading rows.
bool jpegStart(JpegState& st) {
  if (setjmp(st.err.jb)) return false;
  for (jpeg_saved_marker_ptr m = st.c.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      st.orientation = exifOrientation(m->data, m->data_length);
      break;
    }
  jpeg_read_icc_profile(&st.c, &st.icc, &st.iccLen);
  st.cmyk = st.c.jpeg_color_space == JCS_CMYK || st.c.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so those files come out as four
  // inks and go through a CMYKConverter row by row. The others are written straight in the
  // bitmap's byte order.
  st.c.out_color_space = st.cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  if (!sourceFits(&st.c)) {
    st.sourceOk = false;
    return true;
  }
  int side = static_cast<int>(std::max(st.c.image_width, st.c.image_height));
  if (st.maxSide > 0 && side > st.maxSide) {
    // The smallest DCT reduction that still covers the requested side.
    unsigned n = 8;
    while (n > 1 && (static_cast<int64_t>(side) * (n - 1) + 7) / 8 >= st.maxSide) --n;
    // With a side of 4000 and maxSide 1000, n falls to 2: 2/8 gives exactly 1000 and 1/8 only 500.
    // With a side of 3000 it stops at 3, giving 1125, as 2/8 would give 750.
    st.c.scale_num = n;
    st.c.scale_denom = 8;
  }
  // Works out the output size without allocating for it, so the cap is checked before
  // jpeg_start_decompress sets up its buffers.
  jpeg_calc_output_dimensions(&st.c);
  if (!withinCap(st.c.output_width, st.c.output_height)) {
    st.scaledOk = false;
    return true;
  }
  jpeg_start_decompress(&st.c);
  return true;
}

// Decodes into b directly, or into tmp when a converter has to turn the inks into pixels. b must
// have the decoder's output size, and tmp room for one row of four bytes a pixel.
bool jpegRows(JpegState& st, const Bitmap& b, uint8_t* tmp, const CMYKConverter* conv, bool strict) {
  if (setjmp(st.err.jb)) return false;
  uint8_t* d = b.data();
  while (st.c.output_scanline < st.c.output_height) {
    uint8_t* row = d + static_cast<std::size_t>(st.c.output_scanline) * b.stride();
    JSAMPROW r = conv ? tmp : row;
    if (jpeg_read_scanlines(&st.c, &r, 1) != 1) return false;
    // The library's warnings are damage it papers over (data ending early
    // is read as zeros to the last row).
    if (strict && st.err.pub.num_warnings > 0) return false;
    if (conv) conv->row(tmp, row, b.width());
  }
  jpeg_finish_decompress(&st.c);
  return true;
}

// Runs header, start and rows in that order, each behind its own setjmp. A failing header means
// the bytes are no picture; a failure after that means a broken one.
bool decodeJPEG(Job& j) {
  JpegState st;
  st.maxSide = j.opt.maxSide;
  // jpeg_std_error fills in the whole table, so the two handlers of our own have to be set after
  // it.
  st.c.err = jpeg_std_error(&st.err.pub);
  st.err.pub.error_exit = jpegExit;
  st.err.pub.output_message = jpegSilent;
  // st.c starts zeroed, and jpeg_destroy_decompress passes over a decoder that was never set up,
  // so this also holds when creation fails. The profile comes from malloc inside the library and
  // needs free.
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
  // jpegStart is not run for a header-only job, so orientation and ink colours are taken from the
  // saved header here.
  if (j.headerOnly) {
    for (jpeg_saved_marker_ptr m = st.c.marker_list; m; m = m->next)
      if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        j.orientation = exifOrientation(m->data, m->data_length);
        break;
      }
    j.cmyk = st.c.jpeg_color_space == JCS_CMYK || st.c.jpeg_color_space == JCS_YCCK;
    return true;
  }
  if (j.opt.strict) {
    // Each 8 x 8 block takes a bit at the least (a progressive file's first
    // scan; a sequential one takes two), so a byte carries 512 pixels at most.
    const uint64_t pixels = uint64_t(st.c.image_width) * st.c.image_height;
    // 64 pixels a bit times 8 bits gives the 512. A header claiming 10000 x 10000 needs at least
    // 195312 bytes behind it, and a shorter file is refused before anything is allocated for its
    // pixels.
    if (pixels / 512 > j.in.size()) return j.fail(Fail::broken);
  }
  if (!jpegStart(st)) return j.fail(Fail::broken);
  if (!st.sourceOk || !st.scaledOk) return j.fail(Fail::tooLarge);
  if (j.opt.strict && st.err.pub.num_warnings > 0) return j.fail(Fail::broken);
  auto bmp = Bitmap::make(static_cast<int>(st.c.output_width), static_cast<int>(st.c.output_height), false);
  if (!bmp) return j.fail(Fail::broken);
  std::string icc = st.icc ? std::string(reinterpret_cast<const char*>(st.icc), st.iccLen) : std::string();
  std::vector<uint8_t> tmp;
  std::optional<CMYKConverter> conv;
  if (st.cmyk) {
    tmp.resize(static_cast<std::size_t>(st.c.output_width) * 4);
    // The profile goes to the converter here, which is why toSRGB is left out for CMYK pictures
    // below: matching again would apply it to pixels that are no longer inks.
    conv.emplace(icc, st.c.saw_Adobe_marker != 0);
  }
  if (!jpegRows(st, *bmp, tmp.data(), conv ? &*conv : nullptr, j.opt.strict)) return j.fail(Fail::broken);
  if (!st.cmyk && j.opt.matchColour) toSRGB(*bmp, icc);
  bmp->changed();
  j.out.image = *bmp;
  j.orientation = st.orientation;
  return true;
}

struct JpegOut {
  jpeg_compress_struct c{};
  JErr err{};
  unsigned char* buf = nullptr;
  unsigned long len = 0;
};

// jpeg_set_defaults derives the stored colour space from in_color_space, so the input description
// has to come first, and the quality after it, since the defaults set tables of their own.
bool jpegWrite(JpegOut& st, const Bitmap& b, int q) {
  if (setjmp(st.err.jb)) return false;
  jpeg_create_compress(&st.c);
  jpeg_mem_dest(&st.c, &st.buf, &st.len);
  st.c.image_width = static_cast<JDIMENSION>(b.width());
  st.c.image_height = static_cast<JDIMENSION>(b.height());
  st.c.input_components = 4;
  st.c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&st.c);
  jpeg_set_quality(&st.c, q, TRUE);
  jpeg_start_compress(&st.c, TRUE);
  const uint8_t* d = b.data();
  while (st.c.next_scanline < st.c.image_height) {
    // The library's row type is not const though it only reads from it, hence the cast.
    // next_scanline is advanced by jpeg_write_scanlines and serves as the loop counter.
    JSAMPROW row = const_cast<JSAMPROW>(d + static_cast<std::size_t>(st.c.next_scanline) * b.stride());
    jpeg_write_scanlines(&st.c, &row, 1);
  }
  jpeg_finish_compress(&st.c);
  return true;
}

// One compression into memory: write sets the stream up and writes it,
// returning false when the library gave up.
template <class Write>
std::optional<std::string> compressed(Write&& write) {
  // st lives here and not in write, because write is where the jump lands: what it has to leave
  // behind must be outside the function that is cut short.
  JpegOut st;
  st.c.err = jpeg_std_error(&st.err.pub);
  st.err.pub.error_exit = jpegExit;
  st.err.pub.output_message = jpegSilent;
  bool ok = write(st);
  jpeg_destroy_compress(&st.c);
  std::optional<std::string> out;
  if (ok && st.buf) out.emplace(reinterpret_cast<const char*>(st.buf), st.len);
  free(st.buf);
  return out;
}

// Decoder and encoder share one err, so a failure in either ends in the same jump and the helpers
// need only one setjmp.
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
  bool exact = false;
  bool sourceOk = true;
};

bool againHeader(Again& st, std::string_view in) {
  if (setjmp(st.err.jb)) return false;
  jpeg_create_decompress(&st.d);
  jpeg_create_compress(&st.c);
  st.d.mem->max_memory_to_use = MAX_DECODER_MEMORY;
  st.c.mem->max_memory_to_use = MAX_DECODER_MEMORY;
  jpeg_mem_src(&st.d, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned long>(in.size()));
  jpeg_save_markers(&st.d, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&st.d, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&st.d, TRUE);
  return true;
}

// Goes on only if the library's own reduction can give the exact size wanted. Otherwise it returns
// true with exact still false, and nothing has been decoded.
bool againStart(Again& st, int maxSide, int q) {
  if (setjmp(st.err.jb)) return false;
  for (jpeg_saved_marker_ptr m = st.d.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      st.orientation = exifOrientation(m->data, m->data_length);
      break;
    }
  // Rows are passed on in the order they are read, so a picture that has to be turned or mirrored
  // cannot be done this way.
  if (st.orientation != 1) return true;
  if (!sourceFits(&st.d)) {
    st.sourceOk = false;
    return true;
  }
  int W = static_cast<int>(st.d.image_width), H = static_cast<int>(st.d.image_height), ow, oh;
  fit(W, H, maxSide, ow, oh);
  // The reduction is chosen as in jpegStart, and whether it hits the wanted size is checked
  // afterwards: if fit asks for 1000 from a side of 3000, 3/8 gives 1125 and the function leaves
  // without exact.
  if (ow != W || oh != H) {
    unsigned n = 8;
    while (n > 1 && (static_cast<int64_t>(std::max(W, H)) * (n - 1) + 7) / 8 >= maxSide) --n;
    st.d.scale_num = n;
    st.d.scale_denom = 8;
  }
  st.cmyk = st.d.jpeg_color_space == JCS_CMYK || st.d.jpeg_color_space == JCS_YCCK;
  st.d.out_color_space = st.cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  jpeg_calc_output_dimensions(&st.d);
  if (static_cast<int>(st.d.output_width) != ow || static_cast<int>(st.d.output_height) != oh) return true;
  st.exact = true;
  jpeg_read_icc_profile(&st.d, &st.icc, &st.iccLen);
  jpeg_start_decompress(&st.d);
  jpeg_mem_dest(&st.c, &st.out, &st.outLen);
  // The encoder takes its size from the reduced output, not from the stored picture. No markers
  // are copied over, so the profile has to be worked into the pixels in againRows.
  st.c.image_width = st.d.output_width;
  st.c.image_height = st.d.output_height;
  st.c.input_components = 4;
  st.c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&st.c);
  jpeg_set_quality(&st.c, q, TRUE);
  jpeg_start_compress(&st.c, TRUE);
  return true;
}

// Holds at most 16 rows at a time, whatever the height. rows needs 16 * w * 4 bytes, and cmykRow w
// * 4 when conv is given.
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
      // 16 is only the most it may return; the library commonly hands out fewer rows at once, so
      // what follows counts by got.
      got = jpeg_read_scanlines(&st.d, ptrs, 16);
      if (colour)
        for (JDIMENSION i = 0; i < got; ++i) colour->apply(rows + i * stride, w);
    }
    // Without this a decoder that yields nothing would keep the loop running for good, as
    // output_scanline would not move.
    if (got == 0) return false;
    // The ink branch has not filled ptrs, so the pointers are set here for both branches.
    for (JDIMENSION i = 0; i < got; ++i) ptrs[i] = rows + i * stride;
    jpeg_write_scanlines(&st.c, ptrs, got);
  }
  jpeg_finish_decompress(&st.d);
  jpeg_finish_compress(&st.c);
  return true;
}

std::string_view sniffJPEG(std::string_view b) { return starts(b, "\xff\xd8\xff") ? "public.jpeg" : ""; }

}  // namespace

constinit const Format jpegFormat{sniffJPEG, decodeJPEG};

}  // namespace detail

using namespace detail;

// An empty result with *why at Fail::none is no error: the bytes are not a JPEG, or need turning
// or a size the reduction cannot hit, and the caller has to take another way. Other reasons mean
// that the picture itself was refused.
std::optional<Encoded> jpegAgain(std::string_view bytes, int maxSide, double quality, Fail* why) {
  if (why) *why = Fail::none;
  if (sniff(bytes) != "public.jpeg") return std::nullopt;
  Again st;
  st.d.err = jpeg_std_error(&st.err.pub);
  st.c.err = &st.err.pub;
  st.err.pub.error_exit = jpegExit;
  st.err.pub.output_message = jpegSilent;
  struct Done {
    Again& s;
    ~Done() {
      jpeg_destroy_decompress(&s.d);
      jpeg_destroy_compress(&s.c);
      free(s.icc);
      free(s.out);
    }
  } done{st};
  // 0.85 becomes 85, while 0 becomes 1 and 1.5 becomes 100, which keeps q in the library's range.
  int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  if (!againHeader(st, bytes)) {
    if (why) *why = Fail::notPicture;
    return std::nullopt;
  }
  if (!againStart(st, maxSide, q)) {
    if (why) *why = Fail::broken;
    return std::nullopt;
  }
  if (!st.sourceOk) {
    if (why) *why = Fail::tooLarge;
    return std::nullopt;
  }
  // Must be checked before the rows are touched: without exact neither the decoder nor the encoder
  // has been started.
  if (!st.exact) return std::nullopt;
  // Only 16 rows are held at once, so the cap is put to that strip and not to the whole picture.
  if (!withinCap(st.d.output_width, 16)) {
    if (why) *why = Fail::tooLarge;
    return std::nullopt;
  }
  std::string icc = st.icc ? std::string(reinterpret_cast<const char*>(st.icc), st.iccLen) : std::string();
  std::vector<uint8_t> rows(static_cast<std::size_t>(st.d.output_width) * 4 * 16), cmykRow;
  std::optional<CMYKConverter> conv;
  std::optional<RowColour> colour;
  if (st.cmyk) {
    cmykRow.resize(static_cast<std::size_t>(st.d.output_width) * 4);
    conv.emplace(icc, st.d.saw_Adobe_marker != 0);
  } else {
    colour.emplace(icc);
  }
  // An inactive colour step is passed as null, which spares a call for each row.
  if (!againRows(st, rows.data(), cmykRow.data(), colour && colour->active() ? &*colour : nullptr,
                 conv ? &*conv : nullptr)) {
    if (why) *why = Fail::broken;
    return std::nullopt;
  }
  Encoded e;
  // Copied, because Done frees st.out when this function returns.
  e.bytes.assign(reinterpret_cast<const char*>(st.out), st.outLen);
  e.w = static_cast<int>(st.c.image_width);
  e.h = static_cast<int>(st.c.image_height);
  return e;
}

std::optional<std::string> jpeg(const Bitmap& image, double quality) {
  if (!image) return std::nullopt;
  int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  return detail::compressed([&](detail::JpegOut& st) { return detail::jpegWrite(st, image, q); });
}

}  // namespace platform::Codecs

namespace platform::Codecs::detail {

// A JFIF density with a real unit wins and ends the walk at once; the Exif value is only kept for
// when none turns up. Bytes too short to hold a marker give an empty result.
std::optional<double> jpegDpi(std::string_view b) {
  auto* p = reinterpret_cast<const uint8_t*>(b.data());
  std::size_t n = b.size(), i = 2;
  std::optional<double> exif;
  // The markers before the first scan; each names its own length.
  while (i + 4 <= n && p[i] == 0xFF) {
    uint8_t m = p[i + 1];
    // These markers have no length field, so they are stepped over by their two bytes. A second
    // 0xFF is only padding: one byte is skipped, and it may itself begin the next marker.
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01 || m == 0xFF) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    if (m == 0xDA || m == 0xD9) break;
    std::size_t len = rd16(p + i + 2, false);
    // The length counts its own two bytes, so less than 2 is invalid, and a segment running past
    // the end stops the walk with what was found so far.
    if (len < 2 || i + 2 + len > n) break;
    const uint8_t* seg = p + i + 4;
    std::size_t sn = len - 2;
    if (m == 0xE0 && sn >= 14 && std::memcmp(seg, "JFIF\0", 5) == 0) {
      int units = seg[7];
      double x = rd16(seg + 8, false);
      if (units == 1) return x;
      // Unit 2 is dots per centimetre: 100 become 254 dpi. Other units give only an aspect ratio,
      // so the walk goes on and Exif may still answer.
      if (units == 2) return x * 2.54;
    } else if (m == 0xE1 && sn >= 6 && std::memcmp(seg, "Exif\0\0", 6) == 0 && !exif) {
      exif = tiffDpi(seg, sn);
    }
    i += 2 + len;
  }
  return exif;
}

}  // namespace platform::Codecs::detail

namespace platform::Codecs {

namespace {
// Rows [y0, y1) of px as a picture of their own.
bool writePixels(detail::JpegOut& st, const Pixels& px, const JpegOptions& opt, int y0, int y1) {
  if (setjmp(st.err.jb)) return false;
  jpeg_create_compress(&st.c);
  jpeg_mem_dest(&st.c, &st.buf, &st.len);
  st.c.image_width = static_cast<JDIMENSION>(px.w);
  st.c.image_height = static_cast<JDIMENSION>(y1 - y0);
  st.c.input_components = px.kind == Pixels::Kind::gray ? 1 : px.kind == Pixels::Kind::rgb ? 3 : 4;
  st.c.in_color_space = px.kind == Pixels::Kind::gray ? JCS_GRAYSCALE
                        : px.kind == Pixels::Kind::rgb ? JCS_RGB
                                                       : JCS_CMYK;
  jpeg_set_defaults(&st.c);
  jpeg_set_quality(&st.c, std::clamp(static_cast<int>(std::lround(opt.quality * 100)), 1, 100), TRUE);
  if (px.kind == Pixels::Kind::cmyk) {
    // Stored as given, inverted the Adobe way, which the marker announces.
    jpeg_set_colorspace(&st.c, JCS_CMYK);
    st.c.write_Adobe_marker = TRUE;
  }
  // Has to stay below the colour space calls, because jpeg_set_colorspace clears
  // write_JFIF_header. The fields are 16 bits wide, so a dpi of 70000 is stored as 65535 instead
  // of wrapping around.
  if (opt.dpi > 0) {
    // The library leaves the JFIF head out of CMYK files, and with it the
    // only place its readers (and ImageMagick, GIMP, vips) take the
    // resolution from: without it they assume 72 dpi. Beside the Adobe
    // marker the head changes nothing in how the colours are read.
    st.c.write_JFIF_header = TRUE;
    st.c.density_unit = 1;
    st.c.X_density = st.c.Y_density = static_cast<UINT16>(std::min(opt.dpi, 65535));
  }
  // The scan script depends on the number of components and their colour space, so this comes
  // after both are settled.
  if (opt.progressive) jpeg_simple_progression(&st.c);
  jpeg_start_compress(&st.c, TRUE);
  while (st.c.next_scanline < st.c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data + static_cast<std::size_t>(y0 + st.c.next_scanline) * px.stride);
    jpeg_write_scanlines(&st.c, &row, 1);
  }
  jpeg_finish_compress(&st.c);
  return true;
}

// Where a baseline JPEG of our own writer keeps its frame and its scan.
struct Layout {
  std::size_t sof = 0;            // the frame header segment's marker
  std::size_t sos = 0;            // the scan header segment's marker
  std::size_t data = 0, end = 0;  // the entropy-coded bytes, up to the end marker
  int maxH = 1, maxV = 1;         // the largest sampling factors
};

// Walks the segments up to the first scan header and takes everything from there to the closing
// end marker as scan data. The start and end markers are checked first, so end can be n - 2.
std::optional<Layout> layoutOf(std::string_view b) {
  auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const std::size_t n = b.size();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[n - 2] != 0xFF || p[n - 1] != 0xD9) return std::nullopt;
  Layout l;
  std::size_t i = 2;
  while (i + 4 <= n && p[i] == 0xFF) {
    const uint8_t m = p[i + 1];
    const std::size_t len = detail::rd16(p + i + 2, false);
    if (len < 2 || i + 2 + len > n) return std::nullopt;
    if (m == 0xC0) {
      // The component count sits 9 bytes after the marker and each component takes 3 more, so a
      // segment too short for its own count is refused before the sampling factors are read.
      if (len < 8 || 8 + std::size_t(p[i + 9]) * 3 > len) return std::nullopt;
      l.sof = i;
      for (int c = 0; c < p[i + 9]; ++c) {
        l.maxH = std::max(l.maxH, p[i + 11 + 3 * c] >> 4);
        l.maxV = std::max(l.maxV, p[i + 11 + 3 * c] & 15);
      }
    } else if (m == 0xDA) {
      // Offset 0 can stand for "no frame yet", since segments start at 2 at the earliest.
      if (!l.sof) return std::nullopt;
      l.sos = i;
      l.data = i + 2 + len;
      l.end = n - 2;
      return l;
    } else if ((m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xDD) {
      // A restart interval (0xDD) is refused too, because jpegJoined writes one of its own, and a
      // band with markers inside would break their count.
      return std::nullopt;  // not the plain baseline frame the bands are joined for
    }
    i += 2 + len;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<std::string> jpegOf(const Pixels& px, const JpegOptions& opt) {
  return compressed([&](JpegOut& st) { return writePixels(st, px, opt, 0, px.h); });
}

// Bands are joined with restart markers: a restart makes the entropy coder
// start afresh (byte aligned, DC predictions reset), which is just where each
// band begins, so the joined stream is the one a single writer with that
// restart interval makes. The first band's head serves, with the whole height.
std::optional<std::string> jpegJoined(std::vector<std::string>& bands, int w, int h, int rows) {
  const std::size_t n = bands.size();
  if (n == 1) return std::move(bands[0]);
  std::vector<Layout> at(n);
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto l = layoutOf(bands[i]);
    if (!l) return std::nullopt;
    at[i] = *l;
    total += l->end - l->data + 2;
  }
  const Layout& first = at[0];
  // Bands are whole rows of MCUs, of up to 16 pixel rows.
  if (16 % (8 * first.maxH) != 0 || 16 % (8 * first.maxV) != 0 || rows % 16 != 0) return std::nullopt;
  // MCUs across, rounded up, times MCU rows in a band. For w = 1000, 2 x 2 sampling and 256 rows
  // that is 63 * 16 = 1008.
  const std::size_t mcus = (static_cast<std::size_t>(w) + 8 * first.maxH - 1) / (8 * first.maxH) *
                           (static_cast<std::size_t>(rows) / (8 * first.maxV));
  // Both numbers are written into 16-bit fields below and would be cut off without notice.
  if (mcus > 65535 || h > 65535) return std::nullopt;
  const std::string& head = bands[0];
  std::string out;
  out.reserve(first.data + 6 + total + 2);
  out.append(head, 0, first.sos);
  // The height follows the marker, the length and the precision byte, hence offsets 5 and 6, high
  // byte first. It still held the first band's height.
  out[first.sof + 5] = static_cast<char>(h >> 8);
  out[first.sof + 6] = static_cast<char>(h & 0xFF);
  const char dri[6] = {'\xFF', '\xDD', 0, 4, static_cast<char>(mcus >> 8), static_cast<char>(mcus & 0xFF)};
  // The interval has to be declared before the scan header, so it goes between the copied head and
  // that header.
  out.append(dri, 6);
  out.append(head, first.sos, first.data - first.sos);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) {
      out += '\xFF';
      // Restart markers count from 0 to 7 and begin again: band 1 is preceded by 0xD0, band 8 by
      // 0xD7 and band 9 by 0xD0. Band 0 follows the scan header directly.
      out += static_cast<char>(0xD0 + (i - 1) % 8);
    }
    out.append(bands[i], at[i].data, at[i].end - at[i].data);
    // Gives back a band's memory as soon as it is copied, so the parts and the joined file do not
    // both stay whole. Band 0 is left alone.
    if (i) std::string().swap(bands[i]);
  }
  out.append("\xFF\xD9", 2);
  return out;
}

}  // namespace detail

std::optional<std::string> jpegPixels(const Pixels& px, const JpegOptions& opt) {
  // writePixels treats whatever is neither gray nor rgb as CMYK, so rgba would be stored as four
  // inks if it got through here.
  if (!px.data || px.w < 1 || px.h < 1 || px.kind == Pixels::Kind::grayAlpha || px.kind == Pixels::Kind::rgba)
    return std::nullopt;
  Bands bands(px, opt);
  return bands.count() == 1 ? detail::jpegOf(px, opt) : detail::inBands(bands, px);
}

}  // namespace platform::Codecs
