/*
 * Holds pictures as cairo image surfaces, draws on them, decodes picture files into them and
 * encodes raw pixels in bands. Bitmaps share their surface by reference count, and a canvas is a
 * drawing context on one. Decoding asks each format in turn whether it knows the first bytes, then
 * fits, turns and cuts the result. Encoding splits the rows into bands that can be coded in
 * parallel and joined once they are all there.
 */
#include "platform/pictures/codecs.h"

#include "platform/pictures/cairo_lib.h"

#include "platform/pictures/codecs_formats.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "platform/core/queues.h"

namespace platform {

// ---------------------------------------------------------------- bitmaps

std::optional<Bitmap> Bitmap::make(int w, int h, bool alpha) {
  // The one place, with wrap(), that tests for the library: C() dereferences it unchecked, which
  // holds because a bitmap with a surface proves that cairo is open.
  if (w <= 0 || h <= 0 || !detail::cairoLib()) return std::nullopt;
  cairo_surface_t* s = detail::C().cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  // cairo reports failure through a surface in an error state, not through null, and that surface
  // is still released.
  if (detail::C().cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    detail::C().cairo_surface_destroy(s);
    return std::nullopt;
  }
  Bitmap b;
  b.s_ = std::shared_ptr<void>(s, [](void* p) { detail::C().cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  return b;
}

static cairo_surface_t* S(const std::shared_ptr<void>& s) { return static_cast<cairo_surface_t*>(s.get()); }

// Borrows the caller's pixels, packed at four bytes each. When this returns nothing, release has
// not been called and the pixels remain the caller's to free.
std::optional<Bitmap> Bitmap::wrap(uint8_t* pixels, int w, int h, std::function<void()> release) {
  if (!pixels || w <= 0 || h <= 0 || !detail::cairoLib()) return std::nullopt;
  cairo_surface_t* v = detail::C().cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, w * 4);
  if (detail::C().cairo_surface_status(v) != CAIRO_STATUS_SUCCESS) {
    detail::C().cairo_surface_destroy(v);
    return std::nullopt;
  }
  Bitmap b;
  b.s_ = std::shared_ptr<void>(v, [release = std::move(release)](void* p) {
    // The surface goes first because it still points at the pixels that release may free.
    detail::C().cairo_surface_destroy(static_cast<cairo_surface_t*>(p));
    release();
  });
  return b;
}

// A second surface over the same pixels, without a copy. An empty bitmap has height 0, which
// rows() refuses, so its view is empty too.
Bitmap Bitmap::view() const { return rows(0, height()); }

Bitmap Bitmap::rows(int top, int n) const {
  // Compared by subtraction so that top + n cannot overflow: of 10 rows, top = 8 allows n up to 2.
  if (!s_ || top < 0 || n <= 0 || n > height() - top) return {};
  cairo_surface_t* src = S(s_);
  const int stride = detail::C().cairo_image_surface_get_stride(src);
  cairo_surface_t* v = detail::C().cairo_image_surface_create_for_data(
      detail::C().cairo_image_surface_get_data(src) + size_t(top) * size_t(stride),
      detail::C().cairo_image_surface_get_format(src), detail::C().cairo_image_surface_get_width(src), n, stride);
  if (detail::C().cairo_surface_status(v) != CAIRO_STATUS_SUCCESS) {
    detail::C().cairo_surface_destroy(v);
    return {};
  }
  Bitmap b;
  // The pixels belong to the source surface; the copy held by the deleter keeps them alive as long
  // as the view.
  std::shared_ptr<void> owner = s_;
  b.s_ = std::shared_ptr<void>(
      v, [owner](void* p) { detail::C().cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  return b;
}

int Bitmap::width() const { return s_ ? detail::C().cairo_image_surface_get_width(S(s_)) : 0; }
int Bitmap::height() const { return s_ ? detail::C().cairo_image_surface_get_height(S(s_)) : 0; }
bool Bitmap::alpha() const { return s_ && detail::C().cairo_image_surface_get_format(S(s_)) == CAIRO_FORMAT_ARGB32; }
int Bitmap::stride() const { return s_ ? detail::C().cairo_image_surface_get_stride(S(s_)) : 0; }
uint8_t* Bitmap::data() const {
  if (!s_) return nullptr;
  // Finishes pending drawing before the memory is touched directly. After writing through the
  // pointer, call changed() so that cairo drops what it has cached.
  detail::C().cairo_surface_flush(S(s_));
  return detail::C().cairo_image_surface_get_data(S(s_));
}
void Bitmap::changed() const {
  if (s_) detail::C().cairo_surface_mark_dirty(S(s_));
}

// On failure cr_ is left unset, which ok() reports and the drawing methods test, so they do
// nothing.
Canvas::Canvas(const Bitmap& target) : target_(target) {
  if (!target_) return;
  cairo_t* cr = detail::C().cairo_create(static_cast<cairo_surface_t*>(target_.surface()));
  if (detail::C().cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    detail::C().cairo_destroy(cr);
    return;
  }
  cr_ = cr;
}

Canvas::~Canvas() {
  if (!cr_) return;
  detail::C().cairo_destroy(static_cast<cairo_t*>(cr_));
  // Brings the drawing into the pixels, so readers should wait until the canvas is gone.
  detail::C().cairo_surface_flush(static_cast<cairo_surface_t*>(target_.surface()));
}

bool Canvas::ok() const { return cr_ != nullptr; }

void Canvas::fill(double r, double g, double b, double a) {
  if (!cr_) return;
  cairo_t* cr = static_cast<cairo_t*>(cr_);
  detail::C().cairo_save(cr);
  // Replaces the pixels, alpha included, instead of blending: fill(0, 0, 0, 0) clears. The save
  // and restore keep the operator and colour from leaking into later drawing.
  detail::C().cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  detail::C().cairo_set_source_rgba(cr, r, g, b, a);
  detail::C().cairo_paint(cr);
  detail::C().cairo_restore(cr);
}

void Canvas::draw(const Bitmap& image, double x, double y, double w, double h, Quality q) {
  if (!cr_ || !image || w <= 0 || h <= 0) return;
  cairo_t* cr = static_cast<cairo_t*>(cr_);
  detail::C().cairo_save(cr);
  // Added before the transform changes, so the rectangle stays in canvas units while the image is
  // scaled to it. A 100 x 50 image drawn 200 x 200 is scaled by 2 and 4.
  detail::C().cairo_rectangle(cr, x, y, w, h);
  detail::C().cairo_translate(cr, x, y);
  detail::C().cairo_scale(cr, w / image.width(), h / image.height());
  detail::C().cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(image.surface()), 0, 0);
  cairo_pattern_t* p = detail::C().cairo_get_source(cr);
  // Padding keeps the edges from fading into what lies outside the image.
  detail::C().cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  detail::C().cairo_pattern_set_filter(p, q == Quality::none   ? CAIRO_FILTER_NEAREST
                                          : q == Quality::best ? CAIRO_FILTER_BEST
                                                               : CAIRO_FILTER_GOOD);
  detail::C().cairo_fill(cr);
  detail::C().cairo_restore(cr);
}

namespace Codecs {

using namespace detail;

namespace {

// The formats in the order their beginnings are tried.
constexpr const Format* FORMATS[] = {&pngFormat,  &jpegFormat, &gifFormat,      &tiffFormat,
                                     &webpFormat, &bmpFormat,  &jpeg2000Format, &heifFormat};

// The first format that recognises the bytes decides; if its decoder then fails, no other is
// tried.
bool run(Job& j) {
  for (const Format* f : FORMATS) {
    std::string_view type = f->sniff(j.in);
    if (type.empty()) continue;
    j.out.type = type;
    return f->decode(j);
  }
  return j.fail(Fail::notPicture);
}

}  // namespace

std::string sniff(std::string_view b) {
  for (const Format* f : FORMATS)
    if (std::string_view type = f->sniff(b); !type.empty()) return std::string(type);
  return "";
}

std::optional<Decoded> decode(std::string_view bytes, const Options& opt, Fail* why) {
  Job j;
  j.in = bytes;
  j.opt = opt;
  // A part is cut at full size and fitted after.
  if (opt.part) j.opt.maxSide = 0;
  bool ok = run(j);
  if (ok && !j.out.image) ok = j.fail(Fail::broken);
  // Called before turning for a whole picture but after cutting for a part, so that maxSide limits
  // the part and not the picture around it.
  auto fitted = [&] {
    if (!ok || opt.maxSide <= 0 || !opt.fit) return;
    int w, h;
    fit(j.out.image.width(), j.out.image.height(), opt.maxSide, w, h);
    if (w != j.out.image.width() || h != j.out.image.height()) {
      auto s = scaled(j.out.image, w, h);
      if (s) j.out.image = *s;
      else ok = j.fail(Fail::broken);
    }
  };
  if (!opt.part) fitted();
  // Orientation 1 is upright and needs no work.
  if (ok && opt.orient && j.orientation > 1) {
    auto o = orient(j.out.image, j.orientation);
    if (o) j.out.image = *o;
    else ok = j.fail(Fail::broken);
  }
  if (ok && opt.part) {
    if (!j.partDone) {
      // The part is asked for with the size after turning, so its coordinates are those of the
      // turned picture. A decoder that has already cut it sets partDone.
      auto c = cut(j.out.image, opt.part(j.out.image.width(), j.out.image.height()));
      if (c) j.out.image = *c;
      else ok = j.fail(Fail::broken);
    }
    fitted();
  }
  if (why) *why = ok ? Fail::none : j.why;
  if (!ok) return std::nullopt;
  // Decoders that reported rows on the way have set rowsTold; for the others the finished picture
  // is reported once, in full.
  if (opt.rowsDone && !j.rowsTold) opt.rowsDone(j.out.image, j.out.image.height());
  return std::move(j.out);
}

// Reads the header alone. When no format accepts the bytes, w and h keep their old values.
bool size(std::string_view bytes, int& w, int& h) {
  Job j;
  j.in = bytes;
  j.headerOnly = true;
  if (!run(j)) return false;
  w = j.out.srcW;
  h = j.out.srcH;
  return w > 0 && h > 0;
}

std::optional<Info> info(std::string_view bytes) {
  Job j;
  j.in = bytes;
  j.headerOnly = true;
  if (!run(j) || j.out.srcW <= 0 || j.out.srcH <= 0) return std::nullopt;
  // The size is not swapped for the orientation, which is handed over beside it.
  return Info{j.out.srcW, j.out.srcH, j.orientation, j.cmyk, j.out.type};
}

std::optional<double> dpi(std::string_view bytes) {
  std::string type = sniff(bytes);
  if (type == "public.jpeg") return jpegDpi(bytes);
  if (type == "public.png") return pngDpi(bytes);
  if (type == "public.tiff") return tiffDpi(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return std::nullopt;
}

bool iccIsSRGB(std::string_view icc) {
  // A profile for grey or CMYK is turned down whatever its name says.
  auto p = Colour::Profile::fromBytes(icc);
  return p && p->model() == Colour::Profile::Model::rgb && p->namedSRGB();
}

std::optional<Bitmap> scaled(const Bitmap& image, int w, int h, Canvas::Quality q) {
  auto out = Bitmap::make(w, h, image.alpha());
  if (!out) return std::nullopt;
  Canvas c(*out);
  if (!c.ok()) return std::nullopt;
  c.draw(image, 0, 0, w, h, q);
  return out;
}

// ---------------------------------------------------------------- bands

struct Bands::State {
  Pixels shape;
  bool png = false;
  JpegOptions jpeg;
  PngOptions pngOpt;
  int rows = 1, count = 1;
  std::vector<std::string> jpegs;
  std::vector<PngPiece> pieces;
  // Bytes instead of vector<bool>, whose packed bits would make threads writing neighbouring flags
  // collide.
  std::vector<char> put;  // one flag a band, each written by its own band
  void size() {
    // Rounds up, in 64 bits so that the sum cannot overflow: 1000 rows in bands of 128 make 8, the
    // last with 104.
    count = static_cast<int>((static_cast<int64_t>(shape.h) + rows - 1) / rows);
    put.assign(count, 0);
    if (png) pieces.resize(count);
    else jpegs.resize(count);
  }
};

Bands::Bands(const Pixels& shape, const JpegOptions& opt) : s_(std::make_unique<State>()) {
  s_->shape = shape;
  s_->jpeg = opt;
  s_->rows = std::max(1, shape.h);
  // Bands of 16 rows or a multiple, about eight a core, so that the last
  // one is short work; a small or a progressive picture, and one too wide
  // for a restart interval, in one.
  const int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Starts from one band and splits from 2^20 pixels on; 65535 is the greatest height a JPEG
  // header can hold.
  if (!opt.progressive && cores > 1 && int64_t(shape.w) * shape.h >= (int64_t(1) << 20) && shape.h <= 65535) {
    // Divides rounding up, then goes up to a multiple of 16, so bands end on block edges even with
    // halved chroma. 4000 rows on 8 cores: 63, then 64, which makes 63 bands.
    const int rows = static_cast<int>((shape.h + 8 * cores - 1) / (8 * cores) + 15) / 16 * 16;
    // A restart interval is a 16-bit count of blocks. Width 4000 with 64 rows gives 500 * 8 =
    // 4000, which fits.
    if ((int64_t(shape.w) + 7) / 8 * (rows / 8) <= 65535) s_->rows = rows;
  }
  s_->size();
}

Bands::Bands(const Pixels& shape, const PngOptions& opt) : s_(std::make_unique<State>()) {
  s_->shape = shape;
  s_->png = true;
  s_->pngOpt = opt;
  // About a megabyte of filtered rows a piece.
  const int64_t line = int64_t(std::max(1, shape.w)) * bytesPerPixel(shape.kind) + 1;
  s_->rows = static_cast<int>(std::clamp<int64_t>((int64_t(1) << 20) / line, 1, std::max(1, shape.h)));
  s_->size();
}

Bands::~Bands() = default;
int Bands::rows() const { return s_->rows; }
int Bands::count() const { return s_->count; }

// Bands may come in any order and from several threads, since each writes its own slots. rows
// points at the band's first row, not the picture's.
bool Bands::put(int i, const uint8_t* rows, std::size_t stride) {
  State& s = *s_;
  if (i < 0 || i >= s.count || !rows) return false;
  Pixels band = s.shape;
  band.data = rows;
  band.stride = stride;
  // The last band may be shorter: of 4000 rows in bands of 64, band 62 has 4000 - 3968 = 32.
  band.h = std::min(s.rows, s.shape.h - i * s.rows);
  try {
    if (s.png) {
      if (!pngPiece(band, i + 1 == s.count, s.pieces[i])) return false;
    } else {
      auto j = jpegOf(band, s.jpeg);
      if (!j) return false;
      s.jpegs[i] = std::move(*j);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Set after the coding has succeeded, so a band that failed keeps joined() from giving a result
  // until it is put again.
  s.put[i] = 1;
  return true;
}

std::optional<std::string> Bands::joined() {
  State& s = *s_;
  // Refuses while a band is missing, because the file would lack those rows.
  if (s.shape.w < 1 || s.shape.h < 1 || std::find(s.put.begin(), s.put.end(), 0) != s.put.end()) return std::nullopt;
  try {
    return s.png ? pngJoined(s.shape, s.pngOpt, s.pieces) : jpegJoined(s.jpegs, s.shape.w, s.shape.h, s.rows);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace detail {
std::optional<std::string> inBands(Bands& bands, const Pixels& px) {
  std::atomic<bool> ok{true};
  parallelFor(static_cast<std::size_t>(bands.count()), [&](std::size_t i) {
    // After one failure the remaining bands are skipped. The offset starts from the size_t index,
    // so it is not computed in int, which a large picture could overflow.
    if (ok && !bands.put(static_cast<int>(i), px.data + i * bands.rows() * px.stride, px.stride)) ok = false;
  });
  return ok ? bands.joined() : std::nullopt;
}
}  // namespace detail

}  // namespace Codecs
}  // namespace platform
