// The menu bar as the program sees it: each call goes to the menu bar part
// of the window module (menu_bar_module.h).
#include "platform/core/menu_bar.h"

#include <dlfcn.h>

#include "platform/core/app.h"
#include "platform/core/detail.h"
#include "platform/core/menu_bar_module.h"
#include "platform/core/windows_module.h"

namespace platform::MenuBar {

namespace {
// Found through an address inside the module already loaded for the
// windows, so both come from the one file.
detail::MenuBarModule* module() {
  static detail::MenuBarModule* m = []() -> detail::MenuBarModule* {
    if (!App::loadWindows().empty() || !detail::windows()) return nullptr;
    Dl_info info{};
    if (!dladdr(static_cast<void*>(detail::windows()), &info) || !info.dli_fname) return nullptr;
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<detail::MenuBarModuleEntry>(dlsym(handle, detail::MENU_BAR_MODULE_ENTRY));
    return entry ? entry(detail::MENU_BAR_MODULE_VERSION) : nullptr;
  }();
  return m;
}
detail::MenuBarModule* ui() { return detail::toolkitReady() ? module() : nullptr; }
}  // namespace

void install(const std::vector<Item>& menus, const std::string& searchMenu, Handlers handlers) {
  if (auto* m = ui()) m->install(menus, searchMenu, std::move(handlers));
}
void attach(Window& w) {
  if (auto* m = ui()) m->attach(w);
}
void setState(int id, bool enabled, bool checked) {
  if (auto* m = ui()) m->setState(id, enabled, checked);
}
bool currentEventIsKey() {
  auto* m = ui();
  return m && m->currentEventIsKey();
}
void editCommand(const std::string& name) {
  if (auto* m = ui()) m->editCommand(name);
}
std::vector<Window*> windows() {
  auto* m = ui();
  return m ? m->windows() : std::vector<Window*>{};
}
std::vector<std::string> titles(Window& w) {
  auto* m = ui();
  return m ? m->titles(w) : std::vector<std::string>{};
}

}  // namespace platform::MenuBar
