// JPEG 2000 pictures in, boxed (JP2) or as a bare codestream.
#include "platform/pictures/codecs_formats.h"
#include "platform/core/lazy_library.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::Codecs {
namespace detail {

namespace {

// pos never passes n; opjRead and opjSkip subtract the two as unsigned numbers and rely on it. The
// bytes are borrowed from the job.
struct OpjMem {
  const uint8_t* p;
  OPJ_SIZE_T n, pos;
};
// The end is reported as -1, which is how OpenJPEG tells it from a short read. With 2 of 10 bytes
// left, a request for 4 gets 2, and the next one -1.
OPJ_SIZE_T opjRead(void* buf, OPJ_SIZE_T len, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  if (m->pos >= m->n) return static_cast<OPJ_SIZE_T>(-1);
  OPJ_SIZE_T k = std::min(len, m->n - m->pos);
  std::memcpy(buf, m->p + m->pos, k);
  m->pos += k;
  return k;
}
// A step back past the start is refused and leaves pos alone. A step forward is cut at the end,
// and the distance really moved is returned: 20 from position 90 of 100 gives 10.
OPJ_OFF_T opjSkip(OPJ_OFF_T off, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  if (off < 0) {
    if (static_cast<OPJ_SIZE_T>(-off) > m->pos) return -1;
  } else if (static_cast<OPJ_SIZE_T>(off) > m->n - m->pos) {
    off = static_cast<OPJ_OFF_T>(m->n - m->pos);
  }
  m->pos = static_cast<OPJ_SIZE_T>(static_cast<OPJ_OFF_T>(m->pos) + off);
  return off;
}
// Positions count from the start, and n itself is allowed: it is the end, where the next read
// reports that nothing is left.
OPJ_BOOL opjSeek(OPJ_OFF_T off, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  if (off < 0 || static_cast<OPJ_SIZE_T>(off) > m->n) return OPJ_FALSE;
  m->pos = static_cast<OPJ_SIZE_T>(off);
  return OPJ_TRUE;
}
void opjQuiet(const char*, void*) {}

// Opened with the first JPEG 2000 picture: in PDF pages, the first JPX image.
struct OpenJPEG {
  platform::detail::LazyLibrary lib{ZQ_LIB_OPENJP2};
  ZQ_LAZY_MEMBER(lib, opj_create_decompress);
  ZQ_LAZY_MEMBER(lib, opj_decode);
  ZQ_LAZY_MEMBER(lib, opj_destroy_codec);
  ZQ_LAZY_MEMBER(lib, opj_destroy_cstr_info);
  ZQ_LAZY_MEMBER(lib, opj_end_decompress);
  ZQ_LAZY_MEMBER(lib, opj_get_cstr_info);
  ZQ_LAZY_MEMBER(lib, opj_image_destroy);
  ZQ_LAZY_MEMBER(lib, opj_read_header);
  ZQ_LAZY_MEMBER(lib, opj_set_decoded_resolution_factor);
  ZQ_LAZY_MEMBER(lib, opj_set_default_decoder_parameters);
  ZQ_LAZY_MEMBER(lib, opj_set_error_handler);
  ZQ_LAZY_MEMBER(lib, opj_set_info_handler);
  ZQ_LAZY_MEMBER(lib, opj_set_warning_handler);
  ZQ_LAZY_MEMBER(lib, opj_setup_decoder);
  ZQ_LAZY_MEMBER(lib, opj_stream_create);
  ZQ_LAZY_MEMBER(lib, opj_stream_destroy);
  ZQ_LAZY_MEMBER(lib, opj_stream_set_read_function);
  ZQ_LAZY_MEMBER(lib, opj_stream_set_seek_function);
  ZQ_LAZY_MEMBER(lib, opj_stream_set_skip_function);
  ZQ_LAZY_MEMBER(lib, opj_stream_set_user_data);
  ZQ_LAZY_MEMBER(lib, opj_stream_set_user_data_length);
};
const OpenJPEG* openjpeg() {
  static const OpenJPEG o;  // once, also across threads
  return o.lib.ok() ? &o : nullptr;
}

// Header first, then limits and resolution, then the decoding of the whole picture into integer
// planes, which are turned into BGRA pixel by pixel. boxed must match the data, as it picks the
// parser.
bool decodeJP2(Job& j, bool boxed) {
  const OpenJPEG* lib = openjpeg();
  if (!lib) return j.fail(Fail::broken);
  // Declared before done, so it is still there when the stream that points to it is destroyed.
  OpjMem mem{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size(), 0};
  opj_stream_t* s = lib->opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_codec_t* c = lib->opj_create_decompress(boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_image_t* img = nullptr;
  struct Done {
    const OpenJPEG* lib;
    opj_stream_t* s;
    opj_codec_t* c;
    opj_image_t*& i;
    ~Done() {
      if (i) lib->opj_image_destroy(i);
      if (c) lib->opj_destroy_codec(c);
      if (s) lib->opj_stream_destroy(s);
    }
  } done{lib, s, c, img};
  // Checked only after done exists, so if just one of the two was created, that one is still
  // released.
  if (!s || !c) return j.fail(Fail::broken);
  lib->opj_stream_set_user_data(s, &mem, nullptr);
  // OpenJPEG works out how many bytes are left from this length, so it has to be the true size.
  lib->opj_stream_set_user_data_length(s, mem.n);
  lib->opj_stream_set_read_function(s, opjRead);
  lib->opj_stream_set_skip_function(s, opjSkip);
  lib->opj_stream_set_seek_function(s, opjSeek);
  lib->opj_set_error_handler(c, opjQuiet, nullptr);
  lib->opj_set_warning_handler(c, opjQuiet, nullptr);
  lib->opj_set_info_handler(c, opjQuiet, nullptr);
  opj_dparameters_t par;
  lib->opj_set_default_decoder_parameters(&par);
  if (!lib->opj_setup_decoder(c, &par) || !lib->opj_read_header(s, c, &img) || !img || img->numcomps == 0)
    return j.fail(Fail::notPicture);
  // The picture may start off the origin of its grid: x0 = 16 and x1 = 1016 make a width of 1000.
  // A difference too large for int turns negative and is refused below.
  int W = static_cast<int>(img->x1 - img->x0), H = static_cast<int>(img->y1 - img->y0);
  j.out.srcW = W;
  j.out.srcH = H;
  if (W <= 0 || H <= 0) return j.fail(Fail::notPicture);
  if (j.headerOnly) return true;
  // The decoder holds every component whole, at its stored size, as 32-bit
  // samples, whatever resolution is asked for.
  if (!withinCap(W, H)) return j.fail(Fail::tooLarge);
  int64_t samples = 0;
  // Components can differ in size, so they are added up one by one, in 64 bits. Three of 1000 x
  // 1000 come to 3 million samples, or 12 million bytes.
  for (unsigned i = 0; i < img->numcomps; ++i) samples += int64_t(img->comps[i].w) * img->comps[i].h;
  if (samples * 4 > MAX_DECODER_MEMORY * 2) return j.fail(Fail::tooLarge);
  // Resolution levels halve the size: take the deepest that still covers
  // the requested side.
  int levels = 0;
  if (opj_codestream_info_v2_t* info = lib->opj_get_cstr_info(c)) {
    // numresolutions counts the full size as well, so 6 resolutions allow 5 halvings. Without the
    // information levels stays 0 and the picture is decoded at full size.
    levels = static_cast<int>(
                 info->m_default_tile_info.tccp_info ? info->m_default_tile_info.tccp_info[0].numresolutions : 1) -
             1;
    lib->opj_destroy_cstr_info(&info);
  }
  // With a side of 4000 and maxSide 900, halving gives 2000 and then 1000, which still cover it;
  // 500 would not, so r ends at 2, or lower if the file has fewer levels.
  int r = 0, side = std::max(W, H);
  while (j.opt.maxSide > 0 && r < levels && ((side + (1 << (r + 1)) - 1) >> (r + 1)) >= j.opt.maxSide) ++r;
  if (!withinCap((W + (1 << r) - 1) >> r, (H + (1 << r) - 1) >> r)) return j.fail(Fail::tooLarge);
  // The factor has to be set after the header is read and before opj_decode, which then fills
  // smaller components. The bitmap's size is therefore taken from comps[0] afterwards.
  if (r > 0 && !lib->opj_set_decoded_resolution_factor(c, static_cast<OPJ_UINT32>(r))) return j.fail(Fail::broken);
  if (!lib->opj_decode(c, s, img) || !lib->opj_end_decompress(c, s)) return j.fail(Fail::broken);
  const opj_image_comp_t* comps = img->comps;
  unsigned nc = img->numcomps;
  int w = static_cast<int>(comps[0].w), h = static_cast<int>(comps[0].h);
  if (!withinCap(w, h)) return j.fail(Fail::broken);
  // sample relies on these checks: a precision of 0 would shift by -1 and divide by zero, and an
  // empty component has no sample to stretch.
  for (unsigned i = 0; i < nc; ++i)
    if (!comps[i].data || comps[i].w == 0 || comps[i].h == 0 || comps[i].prec == 0 || comps[i].prec > 31)
      return j.fail(Fail::broken);
  bool grey = nc < 3;
  bool cmyk = img->color_space == OPJ_CLRSPC_CMYK && nc >= 4;
  // Besides files that declare it, a picture whose second or third component is coarser across
  // than the first is taken for luma and chroma, unless it declares sRGB.
  bool ycc = !grey && !cmyk &&
             (img->color_space == OPJ_CLRSPC_SYCC ||
              (img->color_space != OPJ_CLRSPC_SRGB && (comps[1].dx > comps[0].dx || comps[2].dx > comps[0].dx)));
  int alphaComp = -1;
  for (unsigned i = 0; i < nc; ++i)
    if (comps[i].alpha) alphaComp = static_cast<int>(i);
  // Without a flagged component the count decides: the second of two, or the fourth of four when
  // they are not inks. If several are flagged, the last one wins.
  if (alphaComp < 0 && ((grey && nc == 2) || (!grey && !cmyk && nc == 4))) alphaComp = static_cast<int>(nc) - 1;
  bool alpha = alphaComp >= 0;
  auto bmp = Bitmap::make(w, h, alpha);
  if (!bmp) return j.fail(Fail::broken);
  // Brings a sample of whatever depth to 0..255. Signed values are first lifted by half their
  // range; then 12-bit 4095 >> 4 gives 255, and 4-bit 8 gives 8 * 255 / 15 = 136. At half width, x
  // = 101 of 1000 reads column 50 of 500.
  auto sample = [&](unsigned ci, int x, int y) -> int {
    const opj_image_comp_t& k = comps[ci];
    // Subsampled components are stretched to the first one's grid.
    int sx = static_cast<int>(static_cast<int64_t>(x) * k.w / w),
        sy = static_cast<int>(static_cast<int64_t>(y) * k.h / h);
    int64_t v = k.data[static_cast<std::size_t>(sy) * k.w + sx];
    if (k.sgnd) v += int64_t(1) << (k.prec - 1);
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
        // 0 means no ink here: each colour is what its own ink leaves over, scaled by what black
        // leaves over.
        R = mul255(255 - C, 255 - K), G = mul255(255 - M, 255 - K), B = mul255(255 - Y, 255 - K);
      } else if (ycc) {
        // sample has already moved signed chroma into 0..255, so 128 is neutral for signed and
        // unsigned files alike, and neutral chroma gives R = G = B = Y. Strong chroma overshoots,
        // up to 433 for R, hence the clamps.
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
  // CMYK is left out because its pixels have become RGB above, and a profile for inks no longer
  // fits them. Matching needs plain colours, so alpha is multiplied in only afterwards.
  if (img->icc_profile_buf && img->icc_profile_len && !cmyk && j.opt.matchColour)
    toSRGB(*bmp, std::string(reinterpret_cast<const char*>(img->icc_profile_buf), img->icc_profile_len));
  if (alpha) premultiply(*bmp);
  bmp->changed();
  j.out.image = *bmp;
  return true;
}

// Only a bare codestream starts with these four bytes; other input is handed to the JP2 parser,
// which fails as no picture if it finds no boxes.
bool decodeJPEG2000(Job& j) { return decodeJP2(j, !starts(j.in, "\xff\x4f\xff\x51")); }

std::string_view sniffJPEG2000(std::string_view b) {
  // The length is given because the signature begins with zero bytes, at which a plain C string
  // would end.
  return starts(b, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)) || starts(b, "\xff\x4f\xff\x51")
             ? "public.jpeg-2000"
             : "";
}

}  // namespace

constinit const Format jpeg2000Format{sniffJPEG2000, decodeJPEG2000};

}  // namespace detail

}  // namespace platform::Codecs
