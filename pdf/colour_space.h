// Colour spaces of PDF import, reduced to what an sRGB colour needs:
// calibrated and ICC-based spaces collapse to their device equivalents.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/geometry.h"
#include "pdf/func.h"
#include "platform/pdf_reader.h"

namespace platform::Colour {
class Profile;
}

namespace pdf {

struct CSpace {
  enum class Kind { indexed, separation, deviceN, gray, rgb, cmyk, lab, pattern };
  Kind kind = Kind::gray;
  // indexed: the base space; separation and deviceN: the alternate space.
  std::shared_ptr<const CSpace> base;
  int64_t highest = 0;                        // indexed
  std::shared_ptr<const std::string> lookup;  // indexed
  std::optional<PDFFunc> tint;                // separation, deviceN
  bool none = false;                          // separation: the colorant "None"
  int64_t count = 0;                          // deviceN: colorants

  static CSpace of(Kind k) {
    CSpace s;
    s.kind = k;
    return s;
  }
  // Components of a colour in this space.
  int64_t n() const;
};

// The CMYK space of a transparency group, with the conversions that show
// gray, RGB and Lab colours as they will look after the group's conversion.
// Made once per group, through the platform's colour matching.
class GroupSpace {
 public:
  ~GroupSpace();
  // From ICC profile bytes; nothing when they are no CMYK profile.
  static std::shared_ptr<const GroupSpace> fromICC(const std::string& bytes);
  // The one standard CMYK space of the program, made once; nothing when its
  // profile cannot be read.
  static std::shared_ptr<const GroupSpace> generic();
  // letter 'g' gray, 'r' RGB, 'l' Lab; values already clamped. The sRGB
  // components, or nothing when a conversion step fails.
  std::optional<std::array<double, 3>> convert(char letter, const std::vector<double>& values) const;

  struct Impl;

 private:
  GroupSpace() = default;
  static std::shared_ptr<const GroupSpace> fromProfile(const platform::Colour::Profile& cmyk);
  std::unique_ptr<Impl> impl_;
};

// A transparency group blending in CMYK: its CS object (copied into one-page
// PDFs) and the space made from it.
struct KGroup {
  platform::PDFObject o;
  std::shared_ptr<const GroupSpace> cs;
};

// The soft mask in force: the ExtGState dictionary that installed it and
// the transformation in force at that moment.
struct SoftMask {
  platform::PDFObject o;
  geometry::Affine ctm;
};

// #RRGGBB from three components in 0...1 (a value not above 0, NaN too,
// counts as 0; halves round up).
std::string hexOf(double r, double g, double b);

}  // namespace pdf
