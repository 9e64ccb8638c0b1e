/*
 * Turns lists of CMYK and Lab colours into hex texts, and picks a colour from the screen as a
 * ticketed job. For the lists, each entry's numbers are gathered into one flat array, converted in
 * a single batch and written out as one text per entry, with an empty text where an entry could
 * not be converted, so that results keep the positions of their entries.
 */
#include "app/colour.h"

#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "app/dialogs.h"
#include "platform/core/color_sampler.h"
#include "platform/core/colour.h"
#include "platform/core/queues.h"

namespace app {

namespace ColorConv {

namespace {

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
    // Counting goes on past the room, so an entry that is too long is noticed: five numbers return
    // 5, which matches neither 3 nor 4.
    if (n < room) out[n] = v;
    ++n;
  }
  return n;
}

// Converts the accepted entries of one list: `want` numbers per entry.
Json convertList(const Json& body, const char* key, std::size_t want, bool isCMYK) {
  Json out = Json::array();
  auto it = body.find(key);
  if (it == body.end() || !it->is_array()) return out;
  // Entries beyond MAX_ENTRIES are dropped, and the answer is then shorter than the list sent.
  const std::size_t count = std::min(it->size(), MAX_ENTRIES);
  // Zero-filled, so the rows of unusable entries are still defined input for the batch.
  std::vector<double> in(count * want), rgb(count * 3);
  std::vector<char> usable(count, 0);
  std::size_t i = 0;
  for (const Json& entry : *it) {
    if (i == count) break;
    double v[4];
    if (numbers(entry, v, 4) == want) {
      usable[i] = 1;
      // CMYK comes in percent: 50 becomes 0.5 and 120 is held at 1. Lab numbers pass unchanged.
      for (std::size_t k = 0; k < want; ++k) in[i * want + k] = isCMYK ? std::clamp(v[k] / 100.0, 0.0, 1.0) : v[k];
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

bool hasCMYK() {
  // Worked out on the first call only, so a missing profile is logged once.
  static const bool has = [] {
    const bool yes = platform::Colour::cmykToSRGB() != nullptr;
    if (!yes) log("Colour: no CMYK profile could be read - CMYK colours are not converted.");
    return yes;
  }();
  return has;
}

bool cmykToRGB(const double* cmyk, double* rgb, std::size_t n) {
  // On false, rgb is left untouched and must not be read as a result.
  if (!hasCMYK()) return false;
  if (n == 0) return true;
  std::vector<double> in(cmyk, cmyk + n * 4);
  for (double& v : in) v = std::clamp(v, 0.0, 1.0);
  platform::Colour::cmykToSRGB()->run(in.data(), rgb, n);
  return true;
}

void labToRGB(const double* lab, double* rgb, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = platform::Colour::labToSRGB(lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]);
    std::copy(c.begin(), c.end(), rgb + 3 * i);
  }
}

std::optional<std::string> hex(const double* rgb) {
  int c[3];
  for (int k = 0; k < 3; ++k) {
    // One NaN or infinite channel voids the whole colour. Otherwise 0.5 gives 127.5, hence 128,
    // and 1.2 is held at 255.
    if (!std::isfinite(rgb[k])) return std::nullopt;
    // std::round rounds halves away from zero.
    c[k] = static_cast<int>(std::clamp(std::round(rgb[k] * 255.0), 0.0, 255.0));
  }
  return platform::Colour::hex(c[0], c[1], c[2]);
}

Json run(const Json& body) {
  // Anything but an object counts as an empty one and yields two empty lists.
  const Json& b = body.is_object() ? body : Json::object();
  return Json{{"ok", true}, {"cmyk", convertList(b, "cmyk", 4, true)}, {"lab", convertList(b, "lab", 3, false)}};
}

}  // namespace ColorConv

namespace ScreenColor {

std::string pickedHex(double r, double g, double b) {
  int c[3];
  const double in[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) {
    // Unlike hex, this always gives a colour: infinity becomes 255, while negatives and NaN end as
    // 0.
    double v = in[k] >= 1.0 ? 255.0 : 255.0 * std::max(in[k], 0.0);
    c[k] = static_cast<int>(std::round(std::isfinite(v) ? v : 0.0));
  }
  return platform::Colour::hex(c[0], c[1], c[2]);
}

Json sample() {
  Dialogs& d = Dialogs::shared();
  const std::string t = d.ticket();
  // With TEST_PICK set, the ticket finishes as cancelled at once and no sampler opens.
  if (G.TEST_PICK) {
    d.finish(t, Dialogs::cancelled());
    return {{"ok", true}, {"ticket", t}};
  }
  // The picker is queued on the main thread and the ticket returned without waiting for it, so the
  // callbacks hold their own copy of the ticket.
  platform::Main::async([t] {
    platform::ColorSampler::pick([t](platform::ColorSampler::Picked c) {
      if (!c) {
        Dialogs::shared().finish(t, Dialogs::cancelled());
        return;
      }
      Dialogs::shared().finish(t, {{"ok", true}, {"done", true}, {"hex", pickedHex((*c)[0], (*c)[1], (*c)[2])}});
    });
  });
  return {{"ok", true}, {"ticket", t}};
}

}  // namespace ScreenColor

}  // namespace app
