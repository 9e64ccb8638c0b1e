#pragma once
// The Settings window: the editor's settings page in one ordinary window.
#include <memory>

#include "platform/core/window.h"

namespace shell {

class SettingsWin : private platform::Window::Delegate {
 public:
  static SettingsWin& shared();
  // Brings it forward, making it on first use; nothing without windows.
  void show();
  platform::Window* window() const { return win_.get(); }

 private:
  SettingsWin() = default;
  void message(const std::string& bodyJson);
  void windowWillClose(platform::Window& w) override;
  std::shared_ptr<platform::Window> win_;
  std::shared_ptr<platform::WebView> web_;
  int scaleSub_ = -1;
};

}  // namespace shell
