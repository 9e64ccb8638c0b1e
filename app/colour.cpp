#include "app/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "app/dialogs.h"
#include "platform/bundle.h"
#include "platform/color_sampler.h"
#include "platform/queues.h"

namespace app {

namespace ColorConv {

namespace {

// The one CMYK and the one Lab transform of the run, made on first use.
// Without a cache a transform is safe to use from many threads at once.
struct Transforms {
  cmsHTRANSFORM cmyk = nullptr;
  cmsHTRANSFORM lab = nullptr;

  Transforms() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    for (const std::string& path : PROFILES()) {
      cmsHPROFILE p = cmsOpenProfileFromFile(path.c_str(), "r");
      if (!p) continue;
      if (cmsGetColorSpace(p) == cmsSigCmykData)
        cmyk = cmsCreateTransform(p, TYPE_CMYK_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                  cmsFLAGS_NOCACHE);
      cmsCloseProfile(p);
      if (cmyk) break;
    }
    if (!cmyk) log("Colour: no CMYK profile could be read - CMYK colours are not converted.");
    cmsHPROFILE labProfile = cmsCreateLab4Profile(cmsD50_xyY());
    lab = cmsCreateTransform(labProfile, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                             cmsFLAGS_NOCACHE);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgb);
  }
};

const Transforms& transforms() {
  static const Transforms t;
  return t;
}

// The numbers of one entry: numbers in order, booleans as 1 and 0, every
// other element skipped.
std::size_t numbers(const Json& entry, double* out, std::size_t room) {
  if (!entry.is_array()) return 0;
  std::size_t n = 0;
  for (const Json& e : entry) {
    double v;
    if (e.is_number()) v = e.get<double>();
    else if (e.is_boolean()) v = e.get<bool>() ? 1.0 : 0.0;
    else continue;
    if (n < room) out[n] = v;
    ++n;
  }
  return n;
}

// "#RRGGBB" of three components already in 0...255.
std::string hexText(const int* c) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h(7, '#');
  for (int k = 0; k < 3; ++k) {
    h[1 + 2 * k] = digits[c[k] >> 4];
    h[2 + 2 * k] = digits[c[k] & 15];
  }
  return h;
}

// Converts the accepted entries of one list: `want` numbers per entry.
Json convertList(const Json& body, const char* key, std::size_t want, bool isCMYK) {
  Json out = Json::array();
  auto it = body.find(key);
  if (it == body.end() || !it->is_array()) return out;
  const std::size_t count = std::min(it->size(), MAX_ENTRIES);
  std::vector<double> in(count * want), rgb(count * 3);
  std::vector<char> usable(count, 0);
  std::size_t i = 0;
  for (const Json& entry : *it) {
    if (i == count) break;
    double v[4];
    if (numbers(entry, v, 4) == want) {
      usable[i] = 1;
      for (std::size_t k = 0; k < want; ++k)
        in[i * want + k] = isCMYK ? std::clamp(v[k] / 100.0, 0.0, 1.0) : v[k];
    }
    ++i;
  }
  bool converted = true;
  if (isCMYK) converted = cmykToRGB(in.data(), rgb.data(), count);
  else labToRGB(in.data(), rgb.data(), count);
  auto& texts = out.get_ref<Json::array_t&>();
  texts.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    std::optional<std::string> h;
    if (usable[j] && converted) h = hex(&rgb[j * 3]);
    texts.emplace_back(h ? std::move(*h) : std::string());
  }
  return out;
}

}  // namespace

std::vector<std::string> PROFILES() { return {platform::Bundle::resources() + "/ISOcoated_v2_300_bas.icc"}; }

bool hasCMYK() { return transforms().cmyk != nullptr; }

bool cmykToRGB(const double* cmyk, double* rgb, std::size_t n) {
  const Transforms& t = transforms();
  if (!t.cmyk) return false;
  if (n == 0) return true;
  // lcms2 takes floating-point CMYK in percent.
  std::vector<double> pct(cmyk, cmyk + n * 4);
  for (double& v : pct) v = std::clamp(v, 0.0, 1.0) * 100.0;
  cmsDoTransform(t.cmyk, pct.data(), rgb, static_cast<cmsUInt32Number>(n));
  return true;
}

void labToRGB(const double* lab, double* rgb, std::size_t n) {
  if (n == 0) return;
  cmsDoTransform(transforms().lab, lab, rgb, static_cast<cmsUInt32Number>(n));
}

std::optional<std::string> hex(const double* rgb) {
  int c[3];
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(rgb[k])) return std::nullopt;
    // std::round rounds halves away from zero.
    c[k] = static_cast<int>(std::clamp(std::round(rgb[k] * 255.0), 0.0, 255.0));
  }
  return hexText(c);
}

Json run(const Json& body) {
  const Json& b = body.is_object() ? body : Json::object();
  return Json{{"ok", true}, {"cmyk", convertList(b, "cmyk", 4, true)}, {"lab", convertList(b, "lab", 3, false)}};
}

}  // namespace ColorConv

namespace ScreenColor {

std::string pickedHex(double r, double g, double b) {
  int c[3];
  const double in[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) {
    double v = in[k] >= 1.0 ? 255.0 : 255.0 * std::max(in[k], 0.0);
    c[k] = static_cast<int>(std::round(std::isfinite(v) ? v : 0.0));
  }
  return ColorConv::hexText(c);
}

Json sample() {
  Dialogs& d = Dialogs::shared();
  const std::string t = d.ticket();
  if (G.TEST_PICK) {
    d.finish(t, {{"ok", true}, {"done", true}, {"cancelled", true}});
    return {{"ok", true}, {"ticket", t}};
  }
  platform::Main::async([t] {
    platform::ColorSampler::pick([t](platform::ColorSampler::Picked c) {
      if (!c) {
        Dialogs::shared().finish(t, {{"ok", true}, {"done", true}, {"cancelled", true}});
        return;
      }
      Dialogs::shared().finish(t, {{"ok", true}, {"done", true}, {"hex", pickedHex((*c)[0], (*c)[1], (*c)[2])}});
    });
  });
  return {{"ok", true}, {"ticket", t}};
}

}  // namespace ScreenColor

}  // namespace app
