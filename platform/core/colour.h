#pragma once
// Colour matching: ICC profiles and the transforms between them. Every
// conversion through a colour profile in the program goes through here.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::Colour {

class Profile {
 public:
  enum class Model { gray, rgb, cmyk, lab, other };

  // None when the bytes or the file hold no readable profile.
  static std::optional<Profile> fromBytes(std::string_view icc);
  static std::optional<Profile> fromFile(const std::string& path);
  static Profile sRGB();
  static Profile lab();  // CIE Lab, D50
  // sRGB's primaries and white with a straight line for a curve.
  static Profile linearSRGB();
  // D50 gray with a plain gamma curve; none when it cannot be made.
  static std::optional<Profile> gray(double gamma);
  // The program's CMYK profile from its resources, read once; none when it
  // cannot be read as CMYK.
  static std::optional<Profile> cmyk();
  // Where cmyk() reads it.
  static std::string cmykFile();

  Model model() const;
  // The profile as ICC bytes (an output intent's profile); empty when it
  // cannot be written.
  std::string bytes() const;
  // Whether the profile's description names sRGB.
  bool namedSRGB() const;
  // The library's handle, for platform code.
  void* handle() const { return p_.get(); }

 private:
  std::shared_ptr<void> p_;
};

// How the numbers of one colour lie in memory. Rows of 8-bit pixels, and
// doubles: gray, RGB and CMYK in 0...1, Lab as L 0...100 with a and b.
// cmyk8Inverse holds 255 minus each ink, as Adobe writes CMYK JPEGs.
enum class Layout { gray8, bgr8, bgra8, cmyk8, cmyk8Inverse, grayD, rgbD, cmykD, labD,
  // Native 16-bit rows (Lab as L 0...100, a and b -128...127 over 0...65535),
  // and 8-bit RGBA whose fourth byte a transform leaves as it is.
  gray16, rgb16, cmyk16, lab16, rgba8 };

enum class Intent {
  perceptual,
  relative,
  // Relative colorimetric with black point compensation: full black ink
  // comes out black, not dark grey. The program's CMYK matching.
  relativeBlackPoint,
};

// A conversion from one profile to another. Made once, it is safe to use from
// many threads at once; copies share it. From bgra8 to bgra8 alpha passes
// through unchanged.
class Transform {
 public:
  static std::optional<Transform> make(const Profile& from, Layout in, const Profile& to, Layout out, Intent intent);
  // n colours or pixels; in and out may be the same row for 8-bit layouts.
  void run(const void* in, void* out, std::size_t n) const;
  // n colours of doubles in the layouts above.
  void run(const double* in, double* out, std::size_t n) const;

 private:
  std::shared_ptr<void> t_;
  Layout in_ = Layout::rgbD, out_ = Layout::rgbD;
};

// The program's CMYK colours on screen: cmyk() to sRGB, cmykD to rgbD with
// black point compensation, made once; none without the CMYK profile.
const Transform* cmykToSRGB();

// CIE Lab (D50) to sRGB components, by formula: the D50 white, the
// Bradford-adapted sRGB matrix and the sRGB curve, unclamped. Every Lab
// colour the program shows is converted here.
std::array<double, 3> labToSRGB(double L, double a, double b);

// Colour text: "#" and red, green and blue in 0...255 (clamped) as two
// hexadecimal digits each, upper-case unless lower is asked for.
enum class Digits { upper, lower };
std::string hex(int r, int g, int b, Digits digits = Digits::upper);

}  // namespace platform::Colour
