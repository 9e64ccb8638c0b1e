#pragma once
// Planes of one band of output rows: a layer's or the composite's colour and
// alpha through the downscale grid, masks and coverage, the colour space of
// a document and the output into straight 8-bit RGBA.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "psd/decode.h"

namespace psd {

// How a buffer of Floats goes back: unmapped, or to the heap.
struct FloatsFree {
  std::size_t mapped = 0;  // bytes mapped, 0 from the heap
  void operator()(float* p) const;
};

// Zeroed floats whose pages the system hands out only when written, so a
// plane nothing is drawn into costs no memory; large ones are mapped apart
// from the heap, so that they go back to the system when freed (or, while a
// rendering holds a Reuse, wait for the next plane).
class Floats {
 public:
  // fresh: never a reused buffer, so that pages nothing is written to cost
  // nothing (the working bands of groups, mostly empty).
  explicit Floats(std::size_t n = 0, bool fresh = false);
  Floats(const Floats& o);
  Floats& operator=(const Floats& o);
  Floats(Floats&&) noexcept = default;
  Floats& operator=(Floats&&) noexcept = default;
  float* data() const { return p_.get(); }
  std::size_t size() const { return n_; }
  float& operator[](std::size_t i) { return p_.get()[i]; }
  float operator[](std::size_t i) const { return p_.get()[i]; }
  float* begin() const { return p_.get(); }
  float* end() const { return p_.get() + n_; }

 private:
  std::unique_ptr<float[], FloatsFree> p_;
  std::size_t n_ = 0;
};

// Held by each rendering: while one lives, large plane buffers freed are
// kept (up to a bound) for the next planes of about their size, which then
// cost a clear instead of fresh pages; when the last one goes, what was kept
// goes back to the system.
class Reuse {
 public:
  Reuse();
  ~Reuse();
  Reuse(const Reuse&) = delete;
  Reuse& operator=(const Reuse&) = delete;
};

struct Planes {
  int w = 0, h = 0, x0 = 0, y0 = 0, n = 0;
  std::vector<Floats> c;  // premultiplied colour planes
  Floats a;               // alpha, or the mask value when n is 0
  // Colour planes nothing was added to yet: normalising passes them over.
  std::vector<uint8_t> blank;
  // Output pixels [dx0, dx1) x [dy0, dy1) hold all that is not 0 in every
  // plane: the whole of them, but for a working band, which starts empty
  // and grows with what is blended into it, so that laying it over reads
  // only what was drawn.
  int dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;
  Planes(int w, int h, int n, int x0, int y0, bool fresh = false);
  int64_t bytes() const { return int64_t(n + 1) * w * h * 4; }
  // The index of output pixel (x, y) in every plane.
  std::size_t at(int x, int y) const {
    return static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x - x0);
  }
  Planes copy() const { return *this; }
  // Adds a rectangle of output pixels to the drawn one.
  void drew(int xs, int xe, int ys, int ye);
};

using PlanesPtr = std::shared_ptr<Planes>;

// A working band of a rendering (of a group, a clipping run or a layer
// drawn apart with its effects), counted against the rendering's
// SCRATCH_MOST while this lives; past it throws Bad "it could not be
// drawn". Its planes have fresh pages: mostly nothing is drawn into them.
struct Scratch {
  Scratch(Job& job, const Planes& like, int n);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // The bytes a working band like that one takes.
  static int64_t bytes(const Planes& like, int n);
  // A new working band over the same pixels as like.
  static PlanesPtr band(const Planes& like, int n);

 private:
  std::shared_ptr<std::atomic<int64_t>> count_;
  int64_t n_;
};

// The most bytes a held document's cache keeps (under 400 MiB).
inline constexpr int64_t KEEP_MOST = 419430399;

// Planes of a held document kept between previews (layer shapes come with
// the effect masks). It is filled up to `most` bytes; planes past that are
// drawn and let go.
struct Keep {
  std::map<int, PlanesPtr> pix;
  std::map<int, PlanesPtr> cov;
  std::map<int, std::shared_ptr<Shape>> shapes;
  int64_t bytes = 0;
  int64_t most = KEEP_MOST;
  bool fits(int64_t more) const { return more <= most - bytes; }
};

// The colour space of a document's planes.
struct Space {
  enum class Model { gray, rgb, cmyk, lab };
  Model model = Model::rgb;
  int N = 3;
  std::shared_ptr<const void> impl;
  // An sRGB colour in this space (CMYK as ink, Lab as L, a, b); none when
  // it cannot be converted.
  std::optional<std::vector<double>> fromSRGB(double r, double g, double b) const;
  // n pixels of N native 16-bit components into 8-bit RGBA, the fourth byte
  // left alone; false when the conversion cannot be made.
  bool toRGBA(const uint16_t* in, uint8_t* out, std::size_t n) const;
};
using SpacePtr = std::shared_ptr<const Space>;

// Nothing when the planes are sRGB already.
SpacePtr space(const Doc& d);

PlanesPtr pixels(Src& src, Job& job, int y0, int y1);
PlanesPtr maskBand(const Layer& layer, int id, const Mask& mask, Job& job, int y0, int y1);
// A vector mask's path filled, full width; none when it cannot be drawn.
PlanesPtr vectorBand(const VMask& vm, float density, const Grid& g, int y0, int y1);
// The outline of a vector mask's path stroked `width` output pixels wide
// with the stroke's caps, joins and dashes (in units of `unit` output
// pixels), full width; none when it cannot be drawn.
PlanesPtr strokeBand(const VMask& vm, const Stroke& stroke, double width, double unit, const Grid& g, int y0, int y1);
void normalize(Planes& pl, const Grid& g);
// w x h pixels of straight RGBA at out, rows 4w bytes apart; true when any
// alpha is below 255.
bool emit(const Planes& pl, const Doc& d, const Space* sp, uint8_t* out);

}  // namespace psd
