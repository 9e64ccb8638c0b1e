#pragma once
// The shell's part of the window module: the application's identity on the
// session bus, alerts with buttons, the colour and file choosers, and the
// window styles of the splash and Settings windows. A second entry point of
// libnorvanta-windows.so, so the window interface itself stays as it is.
// Only platform/ includes this; no toolkit types here.
// Code: platform/desktop/shell_gtk.cpp, loaded only by runs that make windows.
#include <functional>
#include <string>
#include <vector>

#include "platform/core/shell.h"

namespace platform::detail {

struct ShellModule {
  // Before runApplication: with an id the application is the one copy on
  // the session bus under it; the hand-over happens when it registers.
  virtual void setIdentity(const Shell::Identity& identity) = 0;
  // After runApplication returned: whether the arguments went to another copy.
  virtual bool handedOver() = 0;
  virtual int alert(const Shell::AlertRequest& req) = 0;
  virtual std::vector<std::string> chooseFiles(const Shell::ChooserRequest& req) = 0;
  virtual void colourPanelHandlers(std::function<void(Shell::RGB)> changed, std::function<void()> closed) = 0;
  virtual void colourPanelSet(Shell::RGB c) = 0;
  virtual void colourPanelShow(Window* above) = 0;
  virtual bool colourPanelVisible() = 0;
  virtual void styleSplash(Window& w, WebView& v) = 0;
  virtual bool composited() = 0;
  virtual void setOpacity(Window& w, double alpha) = 0;
  virtual void setResizable(Window& w, bool resizable) = 0;
  virtual void monitorEvents(std::function<bool(Window* target)> fn) = 0;
  virtual bool anyWindowActive() = 0;
  virtual void noteRecent(const std::string& uri) = 0;

 protected:
  ~ShellModule() = default;
};

inline constexpr int SHELL_MODULE_VERSION = 2;
inline constexpr const char* SHELL_MODULE_ENTRY = "norvanta_shell_module";
using ShellModuleEntry = ShellModule* (*)(int version);

}  // namespace platform::detail
