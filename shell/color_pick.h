#pragma once
// The bridge between the pages' colour fields and the one colour panel:
// the page that asked last gets every colour picked, as "#rrggbb".
#include <memory>
#include <string>

#include "app/json.h"
#include "platform/core/shell.h"
#include "platform/core/window.h"

namespace shell {

// Only ASCII letters and digits, at most 24 of them.
std::string cleanToken(const std::string& token);
// "#" signs dropped, the rest one hexadecimal number of at most 32 bits
// (a single leading "+" allowed); anything else reads as black.
platform::Shell::RGB readHex(const std::string& text);
// Two lower-case hexadecimal digits per component, rounded halves away from zero.
std::string writeHex(platform::Shell::RGB c);

class ColorPick {
 public:
  static ColorPick& shared();
  // A page's request (token, hex, test); above: the asking window.
  void open(const std::shared_ptr<platform::WebView>& web, const app::Json& body, bool show,
            platform::Window* above = nullptr);
  void picked();
  void ended();

 private:
  ColorPick() = default;
  void js(const std::string& script);
  std::weak_ptr<platform::WebView> web_;
  std::string token_;
  platform::Shell::RGB colour_;
  bool watching_ = false;
};

}  // namespace shell
