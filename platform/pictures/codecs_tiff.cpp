// TIFF pictures in: the first page.
#include "platform/pictures/codecs_formats.h"
#include "platform/core/lazy_library.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace platform::Codecs {
namespace detail {

namespace {

// A view of the job's input bytes with a read position; it owns nothing, and tiffRead and tiffSeek
// share the position.
struct TiffMem {
  const uint8_t* p;
  toff_t n, pos;
};
tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t len) {
  auto* m = static_cast<TiffMem*>(h);
  // A seek may have left the position past the end, so this test must come before the subtraction,
  // which is unsigned and would wrap. Near the end the read is short: at 90 of 100 bytes, a
  // request for 20 gives 10.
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
  // A negative offset arrives as a huge unsigned number and the sum wraps back to the right place:
  // -10 from the end of 100 gives 90. Positions past the end are accepted here and handled in
  // tiffRead.
  m->pos = base + off;
  return m->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMem*>(h)->n; }
// Zero says that the input cannot be mapped, so libtiff fetches its data through tiffRead.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff brings its own chain (LERC, JBIG, libdeflate, zstd, xz); it is
// opened with the first TIFF picture.
struct Tiff {
  // Stands first because members are initialised in order of declaration and the entries below
  // refer to it.
  platform::detail::LazyLibrary lib{ZQ_LIB_TIFF};
  ZQ_LAZY_MEMBER(lib, TIFFSetWarningHandler);
  ZQ_LAZY_MEMBER(lib, TIFFSetErrorHandler);
  ZQ_LAZY_MEMBER(lib, TIFFOpenOptionsAlloc);
  ZQ_LAZY_MEMBER(lib, TIFFOpenOptionsSetMaxSingleMemAlloc);
  ZQ_LAZY_MEMBER(lib, TIFFOpenOptionsFree);
  ZQ_LAZY_MEMBER(lib, TIFFClientOpenExt);
  ZQ_LAZY_MEMBER(lib, TIFFClose);
  ZQ_LAZY_MEMBER(lib, TIFFGetField);
  ZQ_LAZY_MEMBER(lib, TIFFIsTiled);
  ZQ_LAZY_MEMBER(lib, TIFFTileSize64);
  ZQ_LAZY_MEMBER(lib, TIFFStripSize64);
  ZQ_LAZY_MEMBER(lib, TIFFRGBAImageOK);
  ZQ_LAZY_MEMBER(lib, TIFFRGBAImageBegin);
  ZQ_LAZY_MEMBER(lib, TIFFRGBAImageGet);
  ZQ_LAZY_MEMBER(lib, TIFFRGBAImageEnd);
  Tiff() {
    if (!lib.ok()) return;
    // Null handlers keep libtiff from printing messages about damaged files; decodeTIFF reports
    // through the job instead.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  }
};
const Tiff* tiff() {
  static const Tiff t;  // once, also across threads
  return t.lib.ok() ? &t : nullptr;
}

bool decodeTIFF(Job& j) {
  const Tiff* lib = tiff();
  if (!lib) return j.fail(Fail::broken);
  TiffMem mem{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size(), 0};
  // No single allocation of libtiff's own (a strip, a tile, a tag's values)
  // beyond the decoder's share.
  TIFFOpenOptions* opts = lib->TIFFOpenOptionsAlloc();
  if (!opts) return j.fail(Fail::broken);
  lib->TIFFOpenOptionsSetMaxSingleMemAlloc(opts, MAX_DECODER_MEMORY);
  TIFF* t = lib->TIFFClientOpenExt("picture", "rm", &mem, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                   tiffUnmap, opts);
  // Only the opening needs the options, so they are freed before its result is looked at, on
  // success and failure alike.
  lib->TIFFOpenOptionsFree(opts);
  if (!t) return j.fail(Fail::notPicture);
  // Declared after mem and so destroyed before it: TIFFClose may still call back into mem, on
  // whichever return is taken.
  struct Done {
    const Tiff* lib;
    TIFF* t;
    ~Done() { lib->TIFFClose(t); }
  } done{lib, t};
  // A missing tag leaves its zero in place, and the file is then refused as not a picture.
  uint32_t W = 0, H = 0;
  lib->TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &W);
  lib->TIFFGetField(t, TIFFTAG_IMAGELENGTH, &H);
  j.out.srcW = static_cast<int>(W);
  j.out.srcH = static_cast<int>(H);
  if (W == 0 || H == 0) return j.fail(Fail::notPicture);
  // Before the size limit, so a caller asking for the header alone learns the size of an oversized
  // picture too.
  if (j.headerOnly) return true;
  if (!withinCap(W, H)) return j.fail(Fail::tooLarge);
  // Tiles and strips are read whole: their claimed size counts as well, as
  // pixels and as bytes.
  if (lib->TIFFIsTiled(t)) {
    // A 10 by 10 picture may still declare a tile 2000000 wide, which withinCap refuses; a missing
    // tile size stays 0 and is refused as well.
    uint32_t tw = 0, th = 0;
    lib->TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    lib->TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    if (!withinCap(tw, th) || lib->TIFFTileSize64(t) > uint64_t(MAX_DECODER_MEMORY)) return j.fail(Fail::tooLarge);
  } else if (lib->TIFFStripSize64(t) > uint64_t(MAX_DECODER_MEMORY)) {
    return j.fail(Fail::tooLarge);
  }
  char emsg[1024] = "";
  if (!lib->TIFFRGBAImageOK(t, emsg)) return j.fail(Fail::broken);
  TIFFRGBAImage img;
  // The 0 asks libtiff to carry on past read errors, so a picture with damaged parts can still
  // give the rest.
  if (!lib->TIFFRGBAImageBegin(&img, t, 0, emsg)) return j.fail(Fail::broken);
  // Rows in stored order; the orientation is applied afterwards with the
  // other formats', rotations included.
  img.req_orientation = img.orientation;
  bool alpha = img.alpha != 0;
  auto bmp = Bitmap::make(static_cast<int>(W), static_cast<int>(H), alpha);
  // The picture is written as one run of W * H words, so the bitmap's rows must have no padding. A
  // failure is only noted here, since TIFFRGBAImageEnd has to run first.
  bool ok = bmp && bmp->stride() == static_cast<int>(W) * 4 &&
            lib->TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(bmp->data()), W, H);
  // What is needed later is copied out before img is released.
  int orientation = img.orientation;
  bool associated = img.alpha == EXTRASAMPLE_ASSOCALPHA;
  uint16_t photometric = img.photometric;
  lib->TIFFRGBAImageEnd(&img);
  if (!ok) return j.fail(Fail::broken);
  // ABGR words (red in the low byte) to cairo's ARGB words.
  uint32_t* p = reinterpret_cast<uint32_t*>(bmp->data());
  for (std::size_t i = 0, n = static_cast<std::size_t>(W) * H; i < n; ++i) {
    uint32_t v = p[i];
    // Alpha and green stay, red and blue change places: 0xFF332211 becomes 0xFF112233.
    p[i] = (v & 0xff00ff00u) | (v & 0xff) << 16 | (v >> 16 & 0xff);
  }
  uint32_t iccLen = 0;
  void* iccData = nullptr;
  // For other photometric kinds libtiff has already converted the channels to RGB, which the
  // file's profile does not describe. With associated alpha the colours are scaled by it and are
  // no longer the values a profile maps. The profile's bytes belong to libtiff, hence the copy
  // into a string while the file is open.
  if (photometric == PHOTOMETRIC_RGB && !associated && j.opt.matchColour && lib->TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &iccData) &&
      iccData)
    toSRGB(*bmp, std::string(static_cast<const char*>(iccData), iccLen));
  if (alpha && !associated) premultiply(*bmp);
  bmp->changed();
  j.out.image = *bmp;
  j.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  return true;
}

std::string_view sniffTIFF(std::string_view b) {
  // The length is given because the marks contain a zero byte, where a plain literal would end.
  return starts(b, std::string_view("II*\0", 4)) || starts(b, std::string_view("MM\0*", 4)) ? "public.tiff" : "";
}

}  // namespace

constinit const Format tiffFormat{sniffTIFF, decodeTIFF};

}  // namespace detail

}  // namespace platform::Codecs

namespace platform::Codecs::detail {

// Takes a whole TIFF file or an Exif block, and walks the first directory as exifOrientation does.
std::optional<double> tiffDpi(const uint8_t* p, std::size_t n) {
  if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) p += 6, n -= 6;
  if (n < 8) return std::nullopt;
  bool le;
  if (p[0] == 'I' && p[1] == 'I') le = true;
  else if (p[0] == 'M' && p[1] == 'M') le = false;
  else return std::nullopt;
  if (rd16(p + 2, le) != 42) return std::nullopt;
  uint32_t ifd = rd32(p + 4, le);
  if (ifd > n - 2) return std::nullopt;
  unsigned count = rd16(p + ifd, le);
  std::optional<double> res;
  int unit = 2;  // inches unless the file says otherwise
  // The unit's tag normally follows the resolution's, so all entries are read before anything is
  // converted. A directory cut short still yields what was found up to there.
  for (unsigned i = 0; i < count; ++i) {
    std::size_t e = ifd + 2 + static_cast<std::size_t>(i) * 12;
    if (e + 12 > n) break;
    unsigned tag = rd16(p + e, le), type = rd16(p + e + 2, le);
    if (tag == 0x011A && type == 5) {  // XResolution, a RATIONAL held elsewhere
      uint32_t at = rd32(p + e + 8, le);
      // A RATIONAL takes eight bytes, too many for the entry, which holds an offset instead.
      // Testing `at > n` first keeps n - at from wrapping.
      if (at > n || n - at < 8) continue;
      uint32_t num = rd32(p + at, le), den = rd32(p + at + 4, le);
      // A zero denominator leaves the resolution unset.
      if (den) res = static_cast<double>(num) / den;
    } else if (tag == 0x0128 && type == 3) {
      unit = rd16(p + e + 8, le);
    }
  }
  if (!res) return std::nullopt;
  // Unit 3 is the centimetre: 100 dots per centimetre are 254 per inch.
  if (unit == 3) return *res * 2.54;
  if (unit == 1) return std::nullopt;  // no absolute unit
  return res;
}

}  // namespace platform::Codecs::detail
