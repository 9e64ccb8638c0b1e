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

// Zeroed floats whose pages the system hands out only when written, so a
// plane nothing is drawn into costs no memory.
class Floats {
 public:
  explicit Floats(std::size_t n = 0);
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
  struct Free {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], Free> p_;
  std::size_t n_ = 0;
};

struct Planes {
  int w = 0, h = 0, x0 = 0, y0 = 0, n = 0;
  std::vector<Floats> c;  // premultiplied colour planes
  Floats a;               // alpha, or the mask value when n is 0
  // Colour planes nothing was added to yet: normalising passes them over.
  std::vector<uint8_t> blank;
  Planes(int w, int h, int n, int x0, int y0);
  int64_t bytes() const { return int64_t(n + 1) * w * h * 4; }
  Planes copy() const { return *this; }
};

using PlanesPtr = std::shared_ptr<Planes>;

// Planes of a held document kept between previews (layer shapes come with
// the effect masks).
struct Keep {
  std::map<int, PlanesPtr> pix;
  std::map<int, PlanesPtr> cov;
  std::map<int, std::shared_ptr<Shape>> shapes;
  int64_t bytes = 0;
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
PlanesPtr layerPixels(const Layer& layer, Job& job, int y0, int y1);
PlanesPtr maskBand(const Layer& layer, int id, const Mask& mask, Job& job, int y0, int y1);
PlanesPtr vectorBand(const VMask& vm, float density, const Grid& g, int y0, int y1);
PlanesPtr coverage(const Layer& layer, Job& job, int y0, int y1);
void normalize(Planes& pl, const Grid& g);
// w x h pixels of straight RGBA at out, rows 4w bytes apart; true when any
// alpha is below 255.
bool emit(const Planes& pl, const Doc& d, const Space* sp, uint8_t* out);

}  // namespace psd
