// GIF pictures in: the first frame.
#include "platform/pictures/codecs_formats.h"
#include "platform/core/lazy_library.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::Codecs {
namespace detail {

namespace {

// Decodes the first frame of a GIF held in memory, through giflib, onto a bitmap the size of the
// logical screen. decodeGIF opens the stream with gifRead as the input callback, and a GifMem on
// its stack keeps the read position between calls. It then walks the records in file order,
// remembering the transparent index from a graphics control extension, until the first image
// descriptor. That frame's palette indices are expanded line by line into 32-bit pixels, and
// nothing after it is read.
struct GifMem {
  const uint8_t* p;
  std::size_t n, pos;
};
// Hands over at most what is left and returns that count, which giflib takes as a read error when
// it is short. With 10 bytes left, a request for 255 copies 10 and leaves pos at n; a negative
// length copies nothing.
int gifRead(GifFileType* g, GifByteType* out, int len) {
  auto* m = static_cast<GifMem*>(g->UserData);
  std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), m->n - m->pos);
  std::memcpy(out, m->p + m->pos, k);
  m->pos += k;
  return static_cast<int>(k);
}

// Opened with the first GIF picture: a conversion of PDF pages never reads one.
struct Gif {
  platform::detail::LazyLibrary lib{ZQ_LIB_GIF};
  ZQ_LAZY_MEMBER(lib, DGifOpen);
  ZQ_LAZY_MEMBER(lib, DGifCloseFile);
  ZQ_LAZY_MEMBER(lib, DGifGetRecordType);
  ZQ_LAZY_MEMBER(lib, DGifGetExtension);
  ZQ_LAZY_MEMBER(lib, DGifGetExtensionNext);
  ZQ_LAZY_MEMBER(lib, DGifExtensionToGCB);
  ZQ_LAZY_MEMBER(lib, DGifGetImageDesc);
  ZQ_LAZY_MEMBER(lib, DGifGetLine);
};
const Gif* gif() {
  static const Gif g;  // once, also across threads
  return g.lib.ok() ? &g : nullptr;
}

bool decodeGIF(Job& j) {
  const Gif* lib = gif();
  if (!lib) return j.fail(Fail::broken);
  GifMem mem{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size(), 0};
  int err = 0;
  GifFileType* g = lib->DGifOpen(&mem, gifRead, &err);
  if (!g) return j.fail(Fail::notPicture);
  // Closes the stream on every return below. It is declared after mem, so it is destroyed first,
  // while the callback's data still exists.
  struct Done {
    const Gif* lib;
    GifFileType* g;
    ~Done() {
      int e;
      lib->DGifCloseFile(g, &e);
    }
  } done{lib, g};
  int W = g->SWidth, H = g->SHeight;
  j.out.srcW = W;
  j.out.srcH = H;
  if (j.headerOnly) return W > 0 && H > 0 ? true : j.fail(Fail::notPicture);
  // No palette index is negative, so -1 matches no pixel.
  int transparent = -1;
  for (;;) {
    GifRecordType rt;
    if (lib->DGifGetRecordType(g, &rt) == GIF_ERROR) return j.fail(Fail::broken);
    if (rt == TERMINATE_RECORD_TYPE) return j.fail(Fail::broken);
    if (rt == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (lib->DGifGetExtension(g, &code, &ext) == GIF_ERROR) return j.fail(Fail::broken);
      // An extension block starts with its own length, so the data begins at ext + 1; the control
      // block needs four bytes of it.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (lib->DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read until ext is null, or the next record type would be
      // read from the middle of the extension.
      while (ext) {
        if (lib->DGifGetExtensionNext(g, &ext) == GIF_ERROR) return j.fail(Fail::broken);
      }
      continue;
    }
    if (rt != IMAGE_DESC_RECORD_TYPE) continue;
    if (lib->DGifGetImageDesc(g) == GIF_ERROR) return j.fail(Fail::broken);
    const GifImageDesc& d = g->Image;
    if (W <= 0 || H <= 0) W = d.Width, H = d.Height, j.out.srcW = W, j.out.srcH = H;
    // Screen and frame sizes are independent in the file, so each is held to the cap.
    if (!withinCap(W, H) || !withinCap(d.Width, d.Height)) return j.fail(Fail::tooLarge);
    // An LZW code takes a bit at least and stands for 4096 pixels at most:
    // fewer bytes left than that allows cannot fill the frame, so nothing is
    // allocated for it.
    if (int64_t(d.Width) * d.Height > int64_t(mem.n - mem.pos) * 8 * 4096) return j.fail(Fail::broken);
    // The frame's own palette takes precedence over the global one.
    const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!cmap) return j.fail(Fail::broken);
    // A frame that leaves part of the screen bare needs alpha too, so that the uncovered pixels
    // stay transparent.
    bool covers = d.Left == 0 && d.Top == 0 && d.Width >= W && d.Height >= H;
    bool alpha = transparent >= 0 || !covers;
    auto bmp = Bitmap::make(W, H, alpha);
    if (!bmp) return j.fail(Fail::broken);
    uint8_t* px = bmp->data();
    if (!alpha) std::memset(px, 0, static_cast<std::size_t>(bmp->stride()) * H);
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Places one decoded frame line on the screen, dropping whatever falls outside it, since a
    // frame may reach past the edges.
    auto put = [&](int y) {
      int ty = d.Top + y;
      if (ty < 0 || ty >= H) return;
      uint32_t* row = reinterpret_cast<uint32_t*>(px + static_cast<std::size_t>(ty) * bmp->stride());
      for (int x = 0; x < d.Width; ++x) {
        int tx = d.Left + x;
        if (tx < 0 || tx >= W) continue;
        int ci = line[static_cast<std::size_t>(x)];
        // Skipped pixels keep the bitmap's starting value: transparent with alpha, black without.
        if (ci == transparent || ci >= cmap->ColorCount) continue;
        const GifColorType& c = cmap->Colors[ci];
        // Alpha is only ever 0 or 255 here, so the pixels already count as premultiplied.
        row[tx] = 0xff000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
      }
    };
    if (d.Interlace) {
      // Interlaced lines arrive in four passes. For 10 rows the order is 0, 8, then 4, then 2, 6,
      // then 1, 3, 5, 7, 9.
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) {
          if (lib->DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return j.fail(Fail::broken);
          put(y);
        }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (lib->DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return j.fail(Fail::broken);
        put(y);
      }
    }
    bmp->changed();
    j.out.image = *bmp;
    return true;
  }
}

std::string_view sniffGIF(std::string_view b) {
  return starts(b, "GIF87a") || starts(b, "GIF89a") ? "com.compuserve.gif" : "";
}

}  // namespace

constinit const Format gifFormat{sniffGIF, decodeGIF};

}  // namespace detail

}  // namespace platform::Codecs
