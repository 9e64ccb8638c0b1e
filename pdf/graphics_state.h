// The graphics state of PDF import and its one form of clip.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/colour_space.h"
#include "pdf/geometry.h"
#include "pdf/text_state.h"

namespace pdf {

// One clip path in page space. Never changes once made, apart from its lazy
// members; shared between saved graphics states.
class PClip {
 public:
  PClip(int id, Path subs, bool evenOdd);
  const int id;
  const Path subs;
  const bool evenOdd;
  const Rect box;
  const bool rect;

  const Path& inside() const;   // the interior, read with the non-zero rule
  const Outline& path() const;  // for containment under the clip's rule
  const std::vector<Segment>& edges() const;
  bool cuts(const Rect& r) const;
  static bool hits(Point a, Point b, const Rect& r);

 private:
  mutable std::optional<Path> inside_;
  mutable std::optional<Outline> path_;
  mutable std::optional<std::vector<Segment>> edges_;
};
using ClipRef = std::shared_ptr<const PClip>;

// The clips in force: every clip path met, a clip by rectangles kept as one
// rectangle. Shared between saved states, so q costs no path copies.
struct ClipState {
  std::vector<ClipRef> list;
  // The intersection of the clips' boxes as they came (an empty
  // intersection stays a zero rectangle); null while nothing clips.
  Rect box;

  bool active() const { return !list.empty(); }
  int lastId() const { return list.back()->id; }  // the clip set last; only while active
};

// The graphics state, copied whole by q and restored whole by Q.
struct GraphicsState {
  Affine ctm;
  CSpace fillCS, strokeCS;
  std::vector<double> fillV{0}, strokeV{0};
  std::optional<std::string> fill = "#000000";
  std::optional<std::string> stroke = "#000000";
  std::optional<std::string> fillGrad;
  std::optional<std::string> strokeGrad;
  double lw = 1;
  double ca = 1;
  double CA = 1;
  int cap = 0;
  int join = 0;
  std::vector<double> dash;
  std::optional<std::string> blend;
  ClipState clip;
  Affine base;
  // Soft masks, transparency groups, CMYK groups and text state plug in
  // here with their operators.
  double gA = 1;
  double gSA = 1;
  std::optional<std::string> gBlend;
  std::optional<SoftMask> smask;
  std::optional<KGroup> kg;
  TextState text;
};

}  // namespace pdf
