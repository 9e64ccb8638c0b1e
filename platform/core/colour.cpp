/*
 * Opens ICC profiles with Little CMS and builds transforms between them, and also holds two
 * helpers that need no library: Lab to sRGB by formula, and hexadecimal colour text. The library
 * is loaded lazily, so the profile makers test lcms() first and give none or an empty Profile
 * without it. Transform::make refuses empty profiles, so a Transform it returns has a working
 * handle behind it. Profiles and transforms hold their handles in shared pointers, and the last
 * copy releases them.
 */
#include "platform/core/colour.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/core/bundle.h"
#include "platform/core/lazy_library.h"

namespace platform::Colour {

namespace {

// Little CMS is opened with the first colour transform (CMYK, ICC-based
// colours and pictures with profiles); most pages of PDF documents need none.
struct Lcms {
  detail::LazyLibrary lib{ZQ_LIB_LCMS2};
  ZQ_LAZY_MEMBER(lib, cmsBuildGamma);
  ZQ_LAZY_MEMBER(lib, cmsCloseProfile);
  ZQ_LAZY_MEMBER(lib, cmsCreateGrayProfile);
  ZQ_LAZY_MEMBER(lib, cmsCreateLab4Profile);
  ZQ_LAZY_MEMBER(lib, cmsCreateRGBProfile);
  ZQ_LAZY_MEMBER(lib, cmsCreateTransform);
  ZQ_LAZY_MEMBER(lib, cmsCreate_sRGBProfile);
  ZQ_LAZY_MEMBER(lib, cmsD50_xyY);
  ZQ_LAZY_MEMBER(lib, cmsDeleteTransform);
  ZQ_LAZY_MEMBER(lib, cmsDoTransform);
  ZQ_LAZY_MEMBER(lib, cmsFreeToneCurve);
  ZQ_LAZY_MEMBER(lib, cmsGetColorSpace);
  ZQ_LAZY_MEMBER(lib, cmsGetProfileInfoASCII);
  ZQ_LAZY_MEMBER(lib, cmsOpenProfileFromMem);
  ZQ_LAZY_MEMBER(lib, cmsOpenProfileFromStream);
  ZQ_LAZY_MEMBER(lib, cmsSaveProfileToMem);
  std::array<const detail::LazyLibrary*, 1> libs() const { return {&lib}; }
};
// Null when Little CMS is missing: then no profile is made, and no transform.
const Lcms* lcms() { return detail::openTable<Lcms>(); }
// For objects that exist only because the library is open.
const Lcms& L() { return *lcms(); }

// The deleter may use L() unchecked: a handle to close exists only if the library was opened.
std::shared_ptr<void> own(cmsHPROFILE p) {
  return std::shared_ptr<void>(p, [](void* q) { L().cmsCloseProfile(q); });
}

cmsHPROFILE P(const Profile& p) { return static_cast<cmsHPROFILE>(p.handle()); }

// The switch has no default, so a compiler can warn when a new Layout lacks its case here.
cmsUInt32Number format(Layout l) {
  switch (l) {
    case Layout::gray8: return TYPE_GRAY_8;
    case Layout::bgr8: return TYPE_BGR_8;
    case Layout::bgra8: return TYPE_BGRA_8;
    case Layout::cmyk8: return TYPE_CMYK_8;
    case Layout::cmyk8Inverse: return TYPE_CMYK_8_REV;
    case Layout::grayD: return TYPE_GRAY_DBL;
    case Layout::rgbD: return TYPE_RGB_DBL;
    case Layout::cmykD: return TYPE_CMYK_DBL;
    case Layout::labD: return TYPE_Lab_DBL;
    case Layout::gray16: return TYPE_GRAY_16;
    case Layout::rgb16: return TYPE_RGB_16;
    case Layout::cmyk16: return TYPE_CMYK_16;
    case Layout::lab16: return TYPE_Lab_16;
    case Layout::rgba8: return TYPE_RGBA_8;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- profiles

std::optional<Profile> Profile::fromBytes(std::string_view icc) {
  // The library takes a 32-bit size; without this limit the cast below would shorten a larger one.
  if (icc.empty() || icc.size() > UINT32_MAX || !lcms()) return std::nullopt;
  cmsHPROFILE h = L().cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!h) return std::nullopt;
  Profile p;
  p.p_ = own(h);
  return p;
}

std::optional<Profile> Profile::fromFile(const std::string& path) {
  // Read from the file as tags are needed: a conversion uses a few of a
  // profile's megabyte, and copying it all cost more than the conversion.
  // The file stays open (never inherited) while the profile lives.
  if (!lcms()) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The test uses the open descriptor, so the file checked is the file read. fdopen takes over fd
  // only when it succeeds, hence the separate close below.
  FILE* f = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "rb") : nullptr;
  if (!f) {
    ::close(fd);
    return std::nullopt;
  }
  // The library closes the stream with the profile, or at once when it is no profile.
  cmsHPROFILE h = L().cmsOpenProfileFromStream(f, "r");
  if (!h) return std::nullopt;
  Profile p;
  p.p_ = own(h);
  return p;
}

Profile Profile::sRGB() {
  Profile p;
  // Without the library the profile stays empty; its model is then other, and Transform::make
  // returns none for it.
  if (lcms()) p.p_ = own(L().cmsCreate_sRGBProfile());
  return p;
}

Profile Profile::lab() {
  Profile p;
  if (lcms()) p.p_ = own(L().cmsCreateLab4Profile(L().cmsD50_xyY()));
  return p;
}

Profile Profile::linearSRGB() {
  static const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  if (!lcms()) return Profile();
  // Gamma 1.0 is the straight line. One curve serves red, green and blue, so it is freed once,
  // after the profile has been built from it or has failed to build.
  cmsToneCurve* line = L().cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {line, line, line};
  cmsHPROFILE h = line ? L().cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
  if (line) L().cmsFreeToneCurve(line);
  Profile p;
  if (h) p.p_ = own(h);
  return p;
}

std::optional<Profile> Profile::gray(double gamma) {
  if (!lcms()) return std::nullopt;
  cmsToneCurve* curve = L().cmsBuildGamma(nullptr, gamma);
  if (!curve) return std::nullopt;
  cmsHPROFILE h = L().cmsCreateGrayProfile(L().cmsD50_xyY(), curve);
  L().cmsFreeToneCurve(curve);
  if (!h) return std::nullopt;
  Profile p;
  p.p_ = own(h);
  return p;
}

std::string Profile::cmykFile() { return Bundle::resources() + "/ISOcoated_v2_300_bas.icc"; }

std::optional<Profile> Profile::cmyk() {
  // The outcome is kept even when it is none, so a profile file put in place later is not picked
  // up. The model test turns away a readable profile of another colour space, whose channels would
  // not match the CMYK layouts.
  static const std::optional<Profile> p = []() -> std::optional<Profile> {
    auto f = fromFile(cmykFile());
    if (f && f->model() == Model::cmyk) return f;
    return std::nullopt;
  }();
  return p;
}

Profile::Model Profile::model() const {
  if (!p_) return Model::other;
  switch (L().cmsGetColorSpace(P(*this))) {
    case cmsSigGrayData: return Model::gray;
    case cmsSigRgbData: return Model::rgb;
    case cmsSigCmykData: return Model::cmyk;
    case cmsSigLabData: return Model::lab;
    default: return Model::other;
  }
}

std::string Profile::bytes() const {
  cmsUInt32Number n = 0;
  // The first call has no buffer and only asks for the size; the second one writes the bytes.
  if (!p_ || !L().cmsSaveProfileToMem(P(*this), nullptr, &n) || n == 0) return {};
  std::string out(n, '\0');
  if (!L().cmsSaveProfileToMem(P(*this), out.data(), &n)) return {};
  out.resize(n);
  return out;
}

bool Profile::namedSRGB() const {
  if (!p_) return false;
  // Zeroed first, so that a description the library does not supply reads as empty text and gives
  // false.
  char buf[256] = {0};
  L().cmsGetProfileInfoASCII(P(*this), cmsInfoDescription, "en", "US", buf, sizeof buf);
  return std::strstr(buf, "sRGB") != nullptr;
}

// ---------------------------------------------------------------- transforms

std::optional<Transform> Transform::make(const Profile& from, Layout in, const Profile& to, Layout out, Intent intent) {
  if (!from.handle() || !to.handle()) return std::nullopt;
  // lcms2 starts each call from its own copy of the one-pixel cache (made
  // when the transform was), so a transform may be used from several threads
  // at once and still skips runs of one colour.
  cmsUInt32Number flags = 0;
  if (intent == Intent::relativeBlackPoint) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  // The library skips extra channels unless told to copy them; without this flag the alpha bytes
  // of a separate output row would never be written.
  if (in == Layout::bgra8 && out == Layout::bgra8) flags |= cmsFLAGS_COPY_ALPHA;
  // Both relative intents map to the same library intent and differ only in the black point flag
  // set above.
  const cmsUInt32Number i = intent == Intent::perceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
  cmsHTRANSFORM h = L().cmsCreateTransform(P(from), format(in), P(to), format(out), i, flags);
  if (!h) return std::nullopt;
  Transform t;
  t.t_ = std::shared_ptr<void>(h, [](void* x) { L().cmsDeleteTransform(x); });
  t.in_ = in;
  t.out_ = out;
  return t;
}

void Transform::run(const void* in, void* out, std::size_t n) const {
  // Values pass through unscaled here. Doubles in cmykD belong in the other overload, which
  // converts between 0...1 and percent.
  if (n) L().cmsDoTransform(t_.get(), in, out, static_cast<cmsUInt32Number>(n));
}

void Transform::run(const double* in, double* out, std::size_t n) const {
  if (!n) return;
  // The library takes and gives floating-point CMYK in percent.
  if (in_ == Layout::cmykD) {
    // Scaling needs a copy because the input is const. Up to 16 colours (64 doubles) fit on the
    // stack; 17 need 68 and go to the vector.
    double few[64];
    std::vector<double> many;
    double* pct = few;
    if (n * 4 > std::size(few)) {
      many.resize(n * 4);
      pct = many.data();
    }
    for (std::size_t k = 0; k < n * 4; ++k) pct[k] = in[k] * 100.0;
    L().cmsDoTransform(t_.get(), pct, out, static_cast<cmsUInt32Number>(n));
  } else {
    L().cmsDoTransform(t_.get(), in, out, static_cast<cmsUInt32Number>(n));
  }
  if (out_ == Layout::cmykD)
    for (std::size_t k = 0; k < n * 4; ++k) out[k] /= 100.0;
}

const Transform* cmykToSRGB() {
  // Built on the first call and kept until exit, so the returned pointer stays valid; a failure is
  // kept too.
  static const std::optional<Transform> t = []() -> std::optional<Transform> {
    auto cmyk = Profile::cmyk();
    if (!cmyk) return std::nullopt;
    return Transform::make(*cmyk, Layout::cmykD, Profile::sRGB(), Layout::rgbD, Intent::relativeBlackPoint);
  }();
  return t ? &*t : nullptr;
}

std::array<double, 3> labToSRGB(double L, double a, double b) {
  // Inverse of the CIE Lab curve: a cube above 6/29 and a straight line below it, with 4/29 and 3
  // * (6/29)^2 as its constants. The two branches meet at 6/29.
  auto finv = [](double t) {
    return t > 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665;
  };
  // The parameter L hides the accessor L() in this function. For L = 100 and a = b = 0, all three
  // f values are 1, XYZ is the white 0.9642, 1, 0.8249, and the matrix gives about 1 for each
  // component.
  double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  double X = 0.9642 * finv(fx), Y = finv(fy), Z = 0.8249 * finv(fz);
  std::array<double, 3> c{3.1339 * X - 1.6169 * Y - 0.4906 * Z, -0.9788 * X + 1.9161 * Y + 0.0335 * Z,
                          0.0719 * X - 0.2290 * Y + 1.4052 * Z};
  // Out-of-gamut colours can give negative components; these take the linear branch, so pow never
  // sees a negative base.
  for (double& v : c) v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
  return c;
}

std::string hex(int r, int g, int b, Digits digits) {
  const char* set = digits == Digits::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Filling with "#" sets the first character; the loop overwrites the other six.
  std::string out(7, '#');
  const int v[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) {
    // Clamping keeps both digit indexes in 0...15: 300 becomes 255 and gives "FF", while 10 gives
    // "0A".
    const int c = std::clamp(v[k], 0, 255);
    out[std::size_t(1 + 2 * k)] = set[c >> 4];
    out[std::size_t(2 + 2 * k)] = set[c & 15];
  }
  return out;
}

}  // namespace platform::Colour
