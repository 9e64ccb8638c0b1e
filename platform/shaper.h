// Installed faces for line layout: HarfBuzz shapes, FreeType draws the
// outlines through the one walker of font_face.cpp. HarfBuzz's headers stay
// in shaper.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/path.h"

namespace platform {

struct FontAxis {
  uint32_t tag = 0;
  std::string name;
  double min = 0, def = 0, max = 0;
  bool hidden = false;
};

// One glyph of a shaped range, in font units: the pen position of its
// origin along the line (offsets included), its advance and the UTF-16
// index of its cluster in the whole text.
struct ShapedGlyph {
  int gid = 0;
  size_t cluster = 0;
  double x = 0, y = 0;  // y up
  double advance = 0;
};

// OpenType feature settings by tag.
using Features = std::vector<std::pair<uint32_t, uint32_t>>;
// Axis values by tag.
using Variation = std::vector<std::pair<uint32_t, double>>;

// A face of an installed file at a variation. Shared and safe to use from
// several threads at once.
class ShapingFace {
 public:
  // Faces are kept per file, index and variation; nothing when the file
  // cannot be read as a face HarfBuzz shapes with.
  static std::shared_ptr<const ShapingFace> open(const std::string& file, int index, const Variation& var = {});
  ~ShapingFace();

  int upem() const;
  int glyphCount() const;
  // Above and below the baseline in font units (both positive for usual faces).
  double ascender() const;
  double descender() const;
  std::vector<FontAxis> axes() const;
  // The design coordinate of each axis, in axis order.
  std::vector<double> coords() const;
  // The nominal glyph of a character; 0 when the face has none.
  int glyph(char32_t c) const;
  // Every character the face maps, ascending.
  std::vector<char32_t> unicodes() const;
  double advance(int gid) const;
  std::string glyphName(int gid) const;
  // The glyph outline in font units with y pointing down, its overlaps
  // merged under the non-zero rule; empty when the glyph has none. Kept
  // per glyph.
  std::shared_ptr<const geometry::Path> outline(int gid) const;
  // Shapes text[start, start + len) in the context of the whole text; the
  // glyphs come in visual order, left to right.
  std::vector<ShapedGlyph> shape(const std::u16string& text, size_t start, size_t len, bool rtl,
                                 const Features& features) const;
  // The feature tags of the GSUB FeatureList, in record order (repeats kept).
  std::vector<uint32_t> gsubFeatures() const;
  // The name a font gives a feature (stylistic sets), or empty.
  std::string featureName(uint32_t tag) const;

  struct Impl;

 private:
  ShapingFace();
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
