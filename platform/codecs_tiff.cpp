// TIFF pictures in: the first page.
#include "platform/codecs_formats.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::Codecs {
namespace detail {

namespace {

// Decodes the first image of a TIFF held in memory into a 32-bit bitmap. libtiff fetches its bytes
// through small callbacks that share one cursor over the job's input, so that input must outlive
// the open handle. decodeTIFF reads the dimensions, refuses oversized pictures before making a
// bitmap, lets libtiff render the pixels, then reorders the channels and handles colour and alpha
// in place. The orientation is handed on in the job, not applied here.
struct TiffMem {
  const uint8_t* p;
  toff_t n, pos;
};
// Gives a short count at the end: with n 100 and pos 90, a request for 20 returns 10. A cursor
// beyond n must return 0 before the subtraction, which is unsigned and would wrap.
tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t len) {
  auto* m = static_cast<TiffMem*>(h);
  if (len <= 0 || m->pos >= m->n) return 0;
  toff_t k = std::min<toff_t>(static_cast<toff_t>(len), m->n - m->pos);
  std::memcpy(buf, m->p + m->pos, k);
  m->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// A backward step arrives as a huge unsigned offset and works by wrapping: from 10, an offset of
// -4 lands on 6. Positions past the end are accepted here and read as empty by tiffRead.
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->n : 0;
  m->pos = base + off;
  return m->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMem*>(h)->n; }
// Zero means no mapping, so libtiff goes through tiffRead and tiffSeek; the "m" in the open mode
// asks for the same.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

bool decodeTIFF(Job& j) {
  // The handlers are global to the process, so they are set once even when several threads decode.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  });
  TiffMem mem{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size(), 0};
  // No single allocation of libtiff's own (a strip, a tile, a tag's values)
  // beyond the decoder's share.
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return j.fail(Fail::broken);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, MAX_DECODER_MEMORY);
  TIFF* t = TIFFClientOpenExt("picture", "rm", &mem, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                              tiffUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!t) return j.fail(Fail::notPicture);
  // Closes the handle on every return below. mem is declared earlier and so is still there when
  // TIFFClose runs.
  struct Done {
    TIFF* t;
    ~Done() { TIFFClose(t); }
  } done{t};
  uint32_t W = 0, H = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &W);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &H);
  j.out.srcW = static_cast<int>(W);
  j.out.srcH = static_cast<int>(H);
  if (W == 0 || H == 0) return j.fail(Fail::notPicture);
  // Comes before the size cap, so a header query still reports the dimensions of a picture too
  // large to decode.
  if (j.headerOnly) return true;
  if (!withinCap(W, H)) return j.fail(Fail::tooLarge);
  // Tiles and strips are read whole: their claimed size counts as well, as
  // pixels and as bytes.
  if (TIFFIsTiled(t)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    if (!withinCap(tw, th) || TIFFTileSize64(t) > uint64_t(MAX_DECODER_MEMORY)) return j.fail(Fail::tooLarge);
  } else if (TIFFStripSize64(t) > uint64_t(MAX_DECODER_MEMORY)) {
    return j.fail(Fail::tooLarge);
  }
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(t, emsg)) return j.fail(Fail::broken);
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, t, 0, emsg)) return j.fail(Fail::broken);
  // Rows in stored order; the orientation is applied afterwards with the
  // other formats', rotations included.
  img.req_orientation = img.orientation;
  bool alpha = img.alpha != 0;
  auto bmp = Bitmap::make(static_cast<int>(W), static_cast<int>(H), alpha);
  // libtiff writes W × H words with no gap between rows, so a bitmap with padded rows is refused.
  bool ok = bmp && bmp->stride() == static_cast<int>(W) * 4 &&
            TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(bmp->data()), W, H);
  int orientation = img.orientation;
  bool associated = img.alpha == EXTRASAMPLE_ASSOCALPHA;
  uint16_t photometric = img.photometric;
  TIFFRGBAImageEnd(&img);
  if (!ok) return j.fail(Fail::broken);
  // ABGR words (red in the low byte) to cairo's ARGB words.
  uint32_t* p = reinterpret_cast<uint32_t*>(bmp->data());
  for (std::size_t i = 0, n = static_cast<std::size_t>(W) * H; i < n; ++i) {
    uint32_t v = p[i];
    // Swaps red and blue, keeping alpha and green: 0x80FF4020 becomes 0x802040FF.
    p[i] = (v & 0xff00ff00u) | (v & 0xff) << 16 | (v >> 16 & 0xff);
  }
  uint32_t iccLen = 0;
  void* iccData = nullptr;
  if (photometric == PHOTOMETRIC_RGB && !associated && TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &iccData) && iccData)
    toSRGB(*bmp, std::string(static_cast<const char*>(iccData), iccLen));
  if (alpha && !associated) premultiply(*bmp);
  bmp->changed();
  j.out.image = *bmp;
  j.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  return true;
}

// The explicit length 4 keeps the zero byte in each signature; a plain literal would end at it,
// leaving "MM" to match far too much.
std::string_view sniffTIFF(std::string_view b) {
  return starts(b, std::string_view("II*\0", 4)) || starts(b, std::string_view("MM\0*", 4)) ? "public.tiff" : "";
}

}  // namespace

constinit const Format tiffFormat{sniffTIFF, decodeTIFF};

}  // namespace detail

}  // namespace platform::Codecs
