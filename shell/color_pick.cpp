/*
 * Carries a colour from a page's field into the shared colour panel and sends the picks back as
 * script calls. open() stores the page, its token and its colour, and hooks the panel's callbacks
 * up once; after that picked() and ended() report through js(). All of them work on the single
 * shared() object, so a new open() redirects later picks.
 */
#include "shell/color_pick.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/config.h"
#include "app/json.h"
#include "platform/core/colour.h"

namespace shell {

// The token is placed between quotes in a script, so a character that could end the string must
// not survive: "a-b'1" becomes "ab1". An empty result silences picked() and ended().
std::string cleanToken(const std::string& token) {
  std::string out;
  for (char c : token) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep && out.size() < 24) out += c;
  }
  return out;
}

// "#ff8000" gives 1, 128/255 and 0. Short forms are not expanded: "#fff" is the number 0x000fff,
// so red is 0, green 15/255 and blue 1. With eight digits the top byte is ignored.
platform::Shell::RGB readHex(const std::string& text) {
  std::string s;
  for (char c : text)
    if (c != '#') s += c;
  std::size_t i = !s.empty() && s[0] == '+' ? 1 : 0;
  uint64_t v = 0;
  bool ok = i < s.size();
  for (; ok && i < s.size(); ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) ok = false;
    else v = v * 16 + static_cast<uint64_t>(d);
    // Checked after each digit, so the value stays below 36 bits and cannot wrap, however long the
    // text; leading zeros do no harm.
    if (v > 0xFFFFFFFFull) ok = false;
  }
  if (!ok) v = 0;
  return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

std::string writeHex(platform::Shell::RGB c) {
  auto byte = [](double x) {
    // 0.5 gives 127.5, rounds to 128 and is written as 80. Clamping keeps a component outside 0 to
    // 1 within two digits.
    double r = std::round(x * 255);  // halves away from zero
    return static_cast<int>(std::clamp(r, 0.0, 255.0));
  };
  return platform::Colour::hex(byte(c.r), byte(c.g), byte(c.b), platform::Colour::Digits::lower);
}

ColorPick& ColorPick::shared() {
  static ColorPick* p = new ColorPick();  // lives as long as the panel
  return *p;
}

void ColorPick::open(const std::shared_ptr<platform::WebView>& web, const app::Json& body, bool show,
                     platform::Window* above) {
  if (!web) return;
  // Held weakly, so the panel does not keep a closed page alive; js() then drops the script.
  web_ = web;
  const app::Json b = body.is_object() ? body : app::Json::object();
  token_ = cleanToken(app::field<std::string>(b, "token").value_or(""));
  // Set before we listen, so the page's own colour is not sent back.
  colour_ = readHex(app::field<std::string>(b, "hex").value_or("#000000"));
  platform::Shell::ColourPanel::set(colour_);
  // The callbacks are registered at the first request and go through shared(), so they serve
  // whichever page asked last without being set again.
  if (!watching_) {
    watching_ = true;
    platform::Shell::ColourPanel::onChange(
        [](platform::Shell::RGB c) {
          shared().colour_ = c;
          shared().picked();
        },
        [] { shared().ended(); });
  }
  js("window.KColorPick && KColorPick.shown('" + token_ + "')");
  auto test = b.find("test");
  // In test runs a "test" string takes the place of the user's pick: it is sent back at once and
  // the panel is not shown.
  if (app::G.TEST_PAGES && test != b.end() && test->is_string()) {
    colour_ = readHex(test->get<std::string>());
    platform::Shell::ColourPanel::set(colour_);
    picked();
    return;
  }
  if (show) platform::Shell::ColourPanel::show(above);
}

void ColorPick::picked() {
  if (token_.empty()) return;
  js("window.KColorPick && KColorPick.back('" + token_ + "', '" + writeHex(colour_) + "')");
}

void ColorPick::ended() {
  if (!token_.empty()) js("window.KColorPick && KColorPick.closed('" + token_ + "')");
}

void ColorPick::js(const std::string& script) {
  if (auto w = web_.lock()) w->evaluate(script);
}

}  // namespace shell
