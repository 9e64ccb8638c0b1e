// BMP pictures in, through gdk-pixbuf.
#include "platform/pictures/codecs_formats.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>

#include "platform/core/glib_lib.h"
#include "platform/core/lazy_library.h"

namespace platform::Codecs {
namespace detail {

namespace {

// gdk-pixbuf is opened with the first BMP picture read.
struct Pixbuf {
  ::platform::detail::LazyLibrary lib{ZQ_LIB_GDK_PIXBUF};
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_loader_new_with_type);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_loader_write);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_loader_close);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_loader_get_pixbuf);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_get_width);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_get_height);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_get_n_channels);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_get_rowstride);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_get_bits_per_sample);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_get_has_alpha);
  ZQ_LAZY_MEMBER(lib, gdk_pixbuf_read_pixels);
  std::array<const ::platform::detail::LazyLibrary*, 1> libs() const { return {&lib}; }
};

// Both header layouts fit in the first 26 bytes, so one length check covers every read. A 12-byte
// header holds 16-bit sizes at offsets 18 and 20; the others hold signed 32-bit ones at 18 and 22.
// A negative height marks rows stored top down, and only its magnitude is returned: -480 gives
// 480.
bool bmpHeaderSize(std::string_view in, int& w, int& h) {
  auto* p = reinterpret_cast<const uint8_t*>(in.data());
  if (in.size() < 26) return false;
  uint32_t hs = rd32(p + 14, true);
  if (hs == 12) {
    w = rd16(p + 18, true);
    h = rd16(p + 20, true);
  } else {
    if (in.size() < 26) return false;
    w = static_cast<int32_t>(rd32(p + 18, true));
    int32_t hh = static_cast<int32_t>(rd32(p + 22, true));
    // Negating INT32_MIN overflows an int, so it is turned away before the sign is dropped.
    if (hh == INT32_MIN) return false;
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
  // The cap is tested on the header's numbers, before gdk-pixbuf is opened or given a byte.
  if (!withinCap(W, H)) return j.fail(Fail::tooLarge);
  // gdk-pixbuf buffers as many bytes as the info header claims to hold, and
  // all the way to where the pixels are said to begin, before it checks
  // either claim; both fail there anyway.
  auto* p = reinterpret_cast<const uint8_t*>(j.in.data());
  uint32_t hs = rd32(p + 14, true);
  if (hs != 12 && hs != 16 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
    return j.fail(Fail::broken);
  if (rd32(p + 10, true) > j.in.size()) return j.fail(Fail::broken);
  const Pixbuf* pb_ = ::platform::detail::openTable<Pixbuf>();
  const ::platform::detail::GLibFns* g = ::platform::detail::glibLib();
  if (!pb_ || !g) return j.fail(Fail::broken);
  GdkPixbufLoader* l = pb_->gdk_pixbuf_loader_new_with_type("bmp", nullptr);
  if (!l) return j.fail(Fail::broken);
  bool ok = pb_->gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(j.in.data()), j.in.size(), nullptr);
  // The loader has to be closed before its last reference goes, even after a failed write, so the
  // call stands left of && where it cannot be skipped.
  ok = pb_->gdk_pixbuf_loader_close(l, nullptr) && ok;
  GdkPixbuf* pb = ok ? pb_->gdk_pixbuf_loader_get_pixbuf(l) : nullptr;
  // The loader owns the pixbuf it hands out; a reference of our own keeps the pixels alive once
  // the loader is released.
  if (pb) (g->g_object_ref)(pb);
  g->g_object_unref(l);
  if (!pb) return j.fail(Fail::broken);
  int w = pb_->gdk_pixbuf_get_width(pb), h = pb_->gdk_pixbuf_get_height(pb), n = pb_->gdk_pixbuf_get_n_channels(pb);
  int rs = pb_->gdk_pixbuf_get_rowstride(pb);
  bool alpha = pb_->gdk_pixbuf_get_has_alpha(pb);
  const guchar* src = pb_->gdk_pixbuf_read_pixels(pb);
  // An unexpected layout leaves bmp empty instead of returning here, so the pixbuf is still
  // released below before the failure is reported.
  auto bmp = (n == 3 || n == 4) && pb_->gdk_pixbuf_get_bits_per_sample(pb) == 8 ? Bitmap::make(w, h, alpha) : std::nullopt;
  if (bmp) {
    uint8_t* d = bmp->data();
    for (int y = 0; y < h; ++y) {
      const guchar* s = src + static_cast<std::size_t>(y) * rs;
      uint8_t* p = d + static_cast<std::size_t>(y) * bmp->stride();
      for (int x = 0; x < w; ++x, s += n, p += 4) {
        // gdk-pixbuf stores R, G, B while cairo's little-endian pixel is B, G, R, A in memory: 10,
        // 20, 30 becomes 30, 20, 10, 255 when there is no alpha.
        p[0] = s[2];
        p[1] = s[1];
        p[2] = s[0];
        p[3] = alpha ? s[3] : 255;
      }
    }
    // gdk-pixbuf's alpha is straight and cairo expects colours already multiplied by it.
    if (alpha) premultiply(*bmp);
    bmp->changed();
  }
  g->g_object_unref(pb);
  if (!bmp) return j.fail(Fail::broken);
  j.out.image = *bmp;
  return true;
}

// Asks for the same 26 bytes as bmpHeaderSize, so a shorter file is never claimed as BMP.
std::string_view sniffBMP(std::string_view b) { return b.size() >= 26 && starts(b, "BM") ? "com.microsoft.bmp" : ""; }

}  // namespace

constinit const Format bmpFormat{sniffBMP, decodeBMP};

}  // namespace detail

}  // namespace platform::Codecs
