#pragma once
// Pictures as recipes, the way films are composed: y points up, colours are
// premultiplied sRGB and blending happens in sRGB. A picture has an extent:
// a rectangle, or infinite for colours, gradients and clamped pictures.
// Building a picture costs nothing; render() works out its pixels, and
// never makes a buffer larger than the space it is rendered in (the frame
// and a margin for blurs), whatever the extents say.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "geometry/geometry.h"
#include "platform/pictures/blend.h"
#include "platform/pictures/codecs.h"

namespace platform {

struct PixelBox;  // the evaluated pixels of a picture (picture_nodes.h)

// Where a picture is rendered: the frame (0, 0, w, h) and a margin around it
// that blurs and moves may read from.
struct Space {
  int w = 0, h = 0, margin = 0;
};

class Picture {
 public:
  // Blend modes; blended() draws cairo's, multiply to luminosity, and any
  // other as over().
  using Mode = Blend;
  struct Node;

  Picture();  // empty: transparent, no extent
  // A bitmap (cairo's layout, y down) with its bottom-left corner at (x, y),
  // one unit per pixel.
  static Picture bitmap(const Bitmap& image, double x = 0, double y = 0);
  // One colour everywhere; components 0..1, not premultiplied.
  static Picture colour(double r, double g, double b, double a = 1);
  // Gradients between two colours (r, g, b, a, not premultiplied), infinite.
  using RGBA = std::array<double, 4>;
  static Picture linear(geometry::Point p0, geometry::Point p1, RGBA c0, RGBA c1);
  static Picture radial(geometry::Point centre, double r0, double r1, RGBA c0, RGBA c1);

  const geometry::Rect& extent() const;
  bool empty() const;

  Picture cropped(const geometry::Rect& r) const;
  Picture transformed(const geometry::Affine& m) const;
  // This over `under` (source-over), or through a blend mode.
  Picture over(const Picture& under) const;
  Picture blended(Mode mode, const Picture& under) const;
  // Alpha multiplied by k (0..1).
  Picture faded(double k) const;
  // This where `mask` is opaque, `background` elsewhere: the mask's alpha
  // (alphaMask) or its luminance (lumaMask) mixes the two.
  Picture alphaMask(const Picture& mask, const Picture& background) const;
  Picture lumaMask(const Picture& mask, const Picture& background) const;
  // Edges repeated without end.
  Picture clamped() const;
  // Gaussian blur of that sigma (three box passes).
  Picture blurred(double sigma) const;
  // Blur along a line at `angle` (radians), `radius` pixels each way.
  Picture motionBlurred(double radius, double angle) const;
  // Blur toward a centre; `amount` pixels of streak at the corners.
  Picture zoomBlurred(geometry::Point centre, double amount) const;
  // (1 - t) of this and t of `to`.
  Picture dissolved(const Picture& to, double t) const;

  // The named transitions whose look is the program's own, from this to
  // `to` at progress t over `r`.
  // A page curling away along `angle`, its back this page under a shading.
  Picture pageCurl(const Picture& to, double t, const geometry::Rect& r, double angle, double radius,
                   const Picture& shading) const;
  Picture barsSwipe(const Picture& to, double t, double angle, double width, double offset) const;
  Picture copyMachine(const Picture& to, double t, const geometry::Rect& r, double angle, double width) const;
  Picture flash(const Picture& to, double t, const geometry::Rect& r, geometry::Point centre) const;

  // The pixels of the frame (0, 0, space.w, space.h), y down, into a new
  // bitmap with alpha. None when cairo cannot be opened or memory fails.
  std::optional<Bitmap> render(const Space& space) const;
  // The picture worked out once over the space's frame and margin, as a
  // picture that only holds those pixels.
  Picture flattened(const Space& space) const;
  // The same into BGRA bytes, `stride` apart (cairo's layout on this
  // machine); false on failure.
  bool renderInto(const Space& space, uint8_t* bgra, std::size_t stride) const;

  explicit Picture(std::shared_ptr<const Node> n) : n_(std::move(n)) {}
  const std::shared_ptr<const Node>& node() const { return n_; }

 private:
  std::shared_ptr<const Node> n_;
};

}  // namespace platform
