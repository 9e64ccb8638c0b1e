// HEIF and AVIF pictures in: the primary image.
#include "platform/pictures/codecs_formats.h"
#include "platform/core/lazy_library.h"

#include <libheif/heif.h>

namespace platform::Codecs {
namespace detail {

namespace {

// libheif brings its four video decoders and encoders (x265, libde265, dav1d,
// aom), the costliest start of the codecs; it is opened with the first HEIF.
struct Heif {
  // lib stands before the entries that are given it, because members are initialised in the order
  // of their declaration.
  platform::detail::LazyLibrary lib{ZQ_LIB_HEIF};
  ZQ_LAZY_MEMBER(lib, heif_context_alloc);
  ZQ_LAZY_MEMBER(lib, heif_context_free);
  ZQ_LAZY_MEMBER(lib, heif_context_set_maximum_image_size_limit);
  ZQ_LAZY_MEMBER(lib, heif_context_read_from_memory_without_copy);
  ZQ_LAZY_MEMBER(lib, heif_context_get_primary_image_handle);
  ZQ_LAZY_MEMBER(lib, heif_image_handle_release);
  ZQ_LAZY_MEMBER(lib, heif_image_handle_get_width);
  ZQ_LAZY_MEMBER(lib, heif_image_handle_get_height);
  ZQ_LAZY_MEMBER(lib, heif_image_handle_has_alpha_channel);
  ZQ_LAZY_MEMBER(lib, heif_image_handle_is_premultiplied_alpha);
  ZQ_LAZY_MEMBER(lib, heif_image_handle_get_color_profile_type);
  ZQ_LAZY_MEMBER(lib, heif_image_handle_get_raw_color_profile_size);
  ZQ_LAZY_MEMBER(lib, heif_image_handle_get_raw_color_profile);
  ZQ_LAZY_MEMBER(lib, heif_decoding_options_alloc);
  ZQ_LAZY_MEMBER(lib, heif_decoding_options_free);
  ZQ_LAZY_MEMBER(lib, heif_decode_image);
  ZQ_LAZY_MEMBER(lib, heif_image_release);
  ZQ_LAZY_MEMBER(lib, heif_image_get_plane_readonly);
  ZQ_LAZY_MEMBER(lib, heif_image_get_width);
  ZQ_LAZY_MEMBER(lib, heif_image_get_height);
};
// Callers share one table and get null when lib.ok() is false; decodeHEIF turns that into
// Fail::broken, so a library that cannot be used is not taken for a file that is no picture.
const Heif* heif() {
  static const Heif h;  // once, also across threads
  return h.lib.ok() ? &h : nullptr;
}

// The container is parsed first, then the primary image's handle gives size, alpha and profile,
// and only then are pixels decoded. A header-only job ends before the cap check and before any
// decoding.
bool decodeHEIF(Job& j) {
  const Heif* lib = heif();
  if (!lib) return j.fail(Fail::broken);
  heif_context* ctx = lib->heif_context_alloc();
  if (!ctx) return j.fail(Fail::broken);
  heif_image_handle* h = nullptr;
  heif_image* img = nullptr;
  // h and i are references because both pointers are still null here and are filled in further
  // down; the destructor sees their final values on whichever return is taken. The image and the
  // handle go before the context they came from.
  struct Done {
    const Heif* lib;
    heif_context* c;
    heif_image_handle*& h;
    heif_image*& i;
    ~Done() {
      if (i) lib->heif_image_release(i);
      if (h) lib->heif_image_handle_release(h);
      lib->heif_context_free(c);
    }
  } done{lib, ctx, h, img};
  // libheif refuses images with a longer side itself, tiles and all, before
  // decoding anything (its own default, stated so that it stays).
  lib->heif_context_set_maximum_image_size_limit(ctx, 32768);
  // The context keeps pointing into j.in instead of holding a copy, so those bytes must stay in
  // place until Done frees the context.
  if (lib->heif_context_read_from_memory_without_copy(ctx, j.in.data(), j.in.size(), nullptr).code != heif_error_Ok)
    return j.fail(Fail::notPicture);
  if (lib->heif_context_get_primary_image_handle(ctx, &h).code != heif_error_Ok) return j.fail(Fail::notPicture);
  int W = lib->heif_image_handle_get_width(h), H = lib->heif_image_handle_get_height(h);
  // The size is stored before it is judged, so a job that fails as too large still reports what
  // the file claims.
  j.out.srcW = W;
  j.out.srcH = H;
  if (W <= 0 || H <= 0) return j.fail(Fail::notPicture);
  if (j.headerOnly) return true;
  if (!withinCap(W, H)) return j.fail(Fail::tooLarge);
  bool alpha = lib->heif_image_handle_has_alpha_channel(h) != 0;
  // Asked only when there is an alpha channel; the answer decides below whether colours are
  // matched and whether alpha is multiplied in.
  bool premul = alpha && lib->heif_image_handle_is_premultiplied_alpha(h);
  std::string icc;
  heif_color_profile_type pt = lib->heif_image_handle_get_color_profile_type(h);
  // Only these two kinds carry raw ICC bytes. With another kind, a length of zero or a failed
  // read, icc stays empty and decoding goes on: a bad profile does not cost the picture.
  if (pt == heif_color_profile_type_prof || pt == heif_color_profile_type_rICC) {
    std::size_t n = lib->heif_image_handle_get_raw_color_profile_size(h);
    icc.resize(n);
    if (n == 0 || lib->heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok) icc.clear();
  }
  // The decoder applies the container's rotation and mirroring itself; the
  // EXIF orientation of a HEIF file is not applied a second time.
  heif_decoding_options* o = lib->heif_decoding_options_alloc();
  // Interleaved RGB or RGBA puts the samples into a single plane of 8 bits each, which is what the
  // byte copy below counts on: 3 bytes a pixel without alpha, 4 with it.
  heif_error e = lib->heif_decode_image(h, &img, heif_colorspace_RGB,
                                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, o);
  // Freed before the result is looked at, so the failing return below has no options left to
  // release.
  lib->heif_decoding_options_free(o);
  if (e.code != heif_error_Ok || !img) return j.fail(Fail::broken);
  int stride = 0;
  const uint8_t* src = lib->heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  // The copy goes by the size of the decoded image, not by the handle's W and H, and that size has
  // to pass the cap by itself before a bitmap is made for it.
  int w = lib->heif_image_get_width(img, heif_channel_interleaved);
  int hh = lib->heif_image_get_height(img, heif_channel_interleaved);
  if (!src || w <= 0 || hh <= 0 || !withinCap(w, hh)) return j.fail(Fail::broken);
  auto bmp = Bitmap::make(w, hh, alpha);
  if (!bmp) return j.fail(Fail::broken);
  uint8_t* d = bmp->data();
  int bpp = alpha ? 4 : 3;
  for (int y = 0; y < hh; ++y) {
    // Rows start at multiples of the stride, which may be longer than w * bpp: 5 RGB pixels fill
    // 15 bytes, but the next row can begin later. The cast comes before the multiplication so that
    // a large picture does not overflow int.
    const uint8_t* s = src + static_cast<std::size_t>(y) * stride;
    uint8_t* p = d + static_cast<std::size_t>(y) * bmp->stride();
    for (int x = 0; x < w; ++x, s += bpp, p += 4) {
      // The source runs R, G, B and the bitmap B, G, R, A, so the outer two swap. s moves by 3 or
      // 4 bytes and p by 4.
      p[0] = s[2];
      p[1] = s[1];
      p[2] = s[0];
      p[3] = alpha ? s[3] : 255;
    }
  }
  // A profile describes plain colours, so matching must come before alpha is multiplied in. A
  // picture that arrives premultiplied therefore skips both steps and keeps its colours as
  // decoded.
  if (!premul && j.opt.matchColour) toSRGB(*bmp, icc);
  if (alpha && !premul) premultiply(*bmp);
  bmp->changed();
  j.out.image = *bmp;
  return true;
}

// An ISO media file begins with a 4-byte box size, then "ftyp", then the major brand at bytes 8 to
// 11, hence the minimum of 12 bytes. The compatible brands that follow are not read, so a file
// whose major brand is not listed here is not recognised.
std::string_view sniffHEIF(std::string_view b) {
  if (b.size() < 12 || b.substr(4, 4) != "ftyp") return "";
  std::string_view brand = b.substr(8, 4);
  if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" || brand == "hevx")
    return "public.heic";
  if (brand == "avif" || brand == "avis") return "public.avif";
  if (brand == "mif1" || brand == "msf1" || brand == "mif2") return "public.heif";
  return "";
}

}  // namespace

// constinit has the table built at compile time, so it can be used during static initialisation
// whatever the order of the source files.
constinit const Format heifFormat{sniffHEIF, decodeHEIF};

}  // namespace detail

}  // namespace platform::Codecs
