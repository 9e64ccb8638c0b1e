#pragma once
// The menu bar's part of the window module: a third entry point of
// libnorvanta-windows.so. Only platform/ includes this; no toolkit types.
// Code: platform/desktop/menu_bar_gtk.cpp, loaded only by runs that make windows.
#include <string>
#include <vector>

#include "platform/core/menu_bar.h"

namespace platform::detail {

struct MenuBarModule {
  virtual void install(const std::vector<MenuBar::Item>& menus, const std::string& searchMenu,
                       MenuBar::Handlers handlers) = 0;
  virtual void attach(Window& w) = 0;
  virtual void setState(int id, bool enabled, bool checked) = 0;
  virtual bool currentEventIsKey() = 0;
  virtual void editCommand(const std::string& name) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual std::vector<std::string> titles(Window& w) = 0;

 protected:
  ~MenuBarModule() = default;
};

inline constexpr int MENU_BAR_MODULE_VERSION = 1;
inline constexpr const char* MENU_BAR_MODULE_ENTRY = "norvanta_menu_bar_module";
using MenuBarModuleEntry = MenuBarModule* (*)(int version);

}  // namespace platform::detail
