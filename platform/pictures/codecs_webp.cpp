// WebP pictures in: the first frame.
#include "platform/pictures/codecs_formats.h"
#include "platform/core/lazy_library.h"

#include <webp/decode.h>
#include <webp/demux.h>

namespace platform::Codecs {
namespace detail {

namespace {

// Opened with the first WebP picture: a conversion of PDF pages never reads
// one. The headers' inline entry points are their version-checked calls.
struct WebP {
  // Declared ahead of the entry points that name them, because C++ initialises members in order of
  // declaration.
  platform::detail::LazyLibrary decoder{ZQ_LIB_WEBP};
  platform::detail::LazyLibrary demux{ZQ_LIB_WEBPDEMUX};
  ZQ_LAZY_MEMBER(decoder, WebPInitDecoderConfigInternal);
  ZQ_LAZY_MEMBER(decoder, WebPDecode);
  ZQ_LAZY_MEMBER(decoder, WebPFreeDecBuffer);
  ZQ_LAZY_MEMBER(demux, WebPDemuxInternal);
  ZQ_LAZY_MEMBER(demux, WebPDemuxDelete);
  ZQ_LAZY_MEMBER(demux, WebPDemuxGetI);
  ZQ_LAZY_MEMBER(demux, WebPDemuxGetFrame);
  ZQ_LAZY_MEMBER(demux, WebPDemuxReleaseIterator);
  ZQ_LAZY_MEMBER(demux, WebPDemuxGetChunk);
  ZQ_LAZY_MEMBER(demux, WebPDemuxReleaseChunkIterator);
};
// Both libraries are needed: if either did not open, callers get null and must not decode.
const WebP* webp() {
  static const WebP w;  // once, also across threads
  return w.decoder.ok() && w.demux.ok() ? &w : nullptr;
}

// Takes size and flags from the demuxer, then decodes frame 1 straight into a bitmap. A frame that
// covers the canvas is the result itself; a smaller one is drawn onto a canvas at its offset.
bool decodeWebP(Job& j) {
  const WebP* lib = webp();
  if (!lib) return j.fail(Fail::broken);
  // Only points at the job's bytes, and the demuxer keeps reading them there, so j.in must stay
  // unchanged until dmx is deleted.
  WebPData data{reinterpret_cast<const uint8_t*>(j.in.data()), j.in.size()};
  WebPDemuxer* dmx = lib->WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION);
  if (!dmx) return j.fail(Fail::notPicture);
  // Declared before Iter, so on every return the iterator is released first and the demuxer it
  // belongs to last.
  struct Done {
    const WebP* lib;
    WebPDemuxer* d;
    ~Done() { lib->WebPDemuxDelete(d); }
  } done{lib, dmx};
  int W = static_cast<int>(lib->WebPDemuxGetI(dmx, WEBP_FF_CANVAS_WIDTH));
  int H = static_cast<int>(lib->WebPDemuxGetI(dmx, WEBP_FF_CANVAS_HEIGHT));
  uint32_t flags = lib->WebPDemuxGetI(dmx, WEBP_FF_FORMAT_FLAGS);
  j.out.srcW = W;
  j.out.srcH = H;
  if (W <= 0 || H <= 0) return j.fail(Fail::notPicture);
  // The source size is already stored; orientation and pixels are left unread.
  if (j.headerOnly) return true;
  WebPIterator it;
  if (!lib->WebPDemuxGetFrame(dmx, 1, &it)) return j.fail(Fail::broken);
  struct Iter {
    const WebP* lib;
    WebPIterator& i;
    ~Iter() { lib->WebPDemuxReleaseIterator(&i); }
  } iter{lib, it};
  std::string icc;
  WebPChunkIterator ch;
  if ((flags & ICCP_FLAG) && lib->WebPDemuxGetChunk(dmx, "ICCP", 1, &ch)) {
    // Copied, since the chunk's bytes are not to be used after its release and the profile is
    // needed after decoding.
    icc.assign(reinterpret_cast<const char*>(ch.chunk.bytes), ch.chunk.size);
    lib->WebPDemuxReleaseChunkIterator(&ch);
  }
  if ((flags & EXIF_FLAG) && lib->WebPDemuxGetChunk(dmx, "EXIF", 1, &ch)) {
    j.orientation = exifOrientation(ch.chunk.bytes, ch.chunk.size);
    lib->WebPDemuxReleaseChunkIterator(&ch);
  }
  bool alpha = (flags & ALPHA_FLAG) || it.has_alpha;
  bool whole = it.x_offset == 0 && it.y_offset == 0 && it.width == W && it.height == H;
  int ow = W, oh = H;
  if (whole) fit(W, H, j.opt.maxSide, ow, oh);  // the decoder reduces as it goes
  // The frame's own size is checked too, so a picture over the cap is refused even when it would
  // be reduced to a small one.
  if (!withinCap(ow, oh) || !withinCap(it.width, it.height)) return j.fail(Fail::tooLarge);
  WebPDecoderConfig cfg;
  if (!lib->WebPInitDecoderConfigInternal(&cfg, WEBP_DECODER_ABI_VERSION)) return j.fail(Fail::broken);
  // A partial frame keeps its own size because its offsets count canvas pixels.
  int fw = whole ? ow : it.width, fh = whole ? oh : it.height;
  auto frame = Bitmap::make(fw, fh, alpha);
  if (!frame) return j.fail(Fail::broken);
  if (whole && (ow != W || oh != H)) {
    cfg.options.use_scaling = 1;
    cfg.options.scaled_width = ow;
    cfg.options.scaled_height = oh;
  }
  cfg.output.colorspace = MODE_BGRA;
  // The decoder writes into the frame's own rows, bounded by size, and WebPFreeDecBuffer leaves
  // that memory alone.
  cfg.output.is_external_memory = 1;
  cfg.output.u.RGBA.rgba = frame->data();
  cfg.output.u.RGBA.stride = frame->stride();
  cfg.output.u.RGBA.size = static_cast<std::size_t>(frame->stride()) * fh;
  VP8StatusCode rc = lib->WebPDecode(it.fragment.bytes, it.fragment.size, &cfg);
  lib->WebPFreeDecBuffer(&cfg.output);
  if (rc != VP8_STATUS_OK) return j.fail(Fail::broken);
  // Colours are converted while still unmultiplied; premultiplying first would send darkened
  // values through the profile.
  if (j.opt.matchColour) toSRGB(*frame, icc);
  if (alpha) premultiply(*frame);
  frame->changed();
  if (whole) {
    j.out.image = *frame;
    return true;
  }
  // Has alpha even for an opaque frame, which need not cover it all.
  auto canvas = Bitmap::make(W, H, true);
  if (!canvas) return j.fail(Fail::broken);
  {
    Canvas c(*canvas);
    c.draw(*frame, it.x_offset, it.y_offset, it.width, it.height, Canvas::Quality::none);
  }
  j.out.image = *canvas;
  return true;
}

// Bytes 0 to 3 and 8 to 11 are compared; 4 to 7 hold the RIFF length and are skipped. The size
// test comes first because substr throws when fewer than 8 bytes are there.
std::string_view sniffWebP(std::string_view b) {
  return b.size() >= 12 && starts(b, "RIFF") && b.substr(8, 4) == "WEBP" ? "org.webmproject.webp" : "";
}

}  // namespace

constinit const Format webpFormat{sniffWebP, decodeWebP};

}  // namespace detail

}  // namespace platform::Codecs
