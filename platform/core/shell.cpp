// The shell's desktop calls as the program sees them: each goes to the shell
// part of the window module (see shell_module.h).
#include "platform/core/shell.h"

#include <dlfcn.h>

#include "platform/core/app.h"
#include "platform/core/detail.h"
#include "platform/core/shell_module.h"
#include "platform/core/windows_module.h"

namespace platform {

namespace {
// The shell entry of the module already loaded for the windows, found
// through an address inside it, so both come from the one file.
detail::ShellModule* shellModule() {
  static detail::ShellModule* module = []() -> detail::ShellModule* {
    if (!App::loadWindows().empty() || !detail::windows()) return nullptr;
    Dl_info info{};
    if (!dladdr(static_cast<void*>(detail::windows()), &info) || !info.dli_fname) return nullptr;
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<detail::ShellModuleEntry>(dlsym(handle, detail::SHELL_MODULE_ENTRY));
    return entry ? entry(detail::SHELL_MODULE_VERSION) : nullptr;
  }();
  return module;
}
// Calls that need a display.
detail::ShellModule* ui() { return detail::toolkitReady() ? shellModule() : nullptr; }
}  // namespace

namespace Shell {
void setIdentity(const Identity& identity) {
  if (auto* m = shellModule()) m->setIdentity(identity);
}
bool handedOver() {
  auto* m = shellModule();
  return m && m->handedOver();
}
int alert(const AlertRequest& req) {
  auto* m = ui();
  return m ? m->alert(req) : -1;
}
std::vector<std::string> chooseFiles(const ChooserRequest& req) {
  auto* m = ui();
  return m ? m->chooseFiles(req) : std::vector<std::string>{};
}
namespace ColourPanel {
void onChange(std::function<void(RGB)> changed, std::function<void()> closed) {
  if (auto* m = ui()) m->colourPanelHandlers(std::move(changed), std::move(closed));
}
void set(RGB c) {
  if (auto* m = ui()) m->colourPanelSet(c);
}
void show(Window* above) {
  if (auto* m = ui()) m->colourPanelShow(above);
}
bool visible() {
  auto* m = ui();
  return m && m->colourPanelVisible();
}
}  // namespace ColourPanel
void styleSplash(Window& w, WebView& v) {
  if (auto* m = ui()) m->styleSplash(w, v);
}
bool composited() {
  auto* m = ui();
  return m && m->composited();
}
void setOpacity(Window& w, double alpha) {
  if (auto* m = ui()) m->setOpacity(w, alpha);
}
void setResizable(Window& w, bool resizable) {
  if (auto* m = ui()) m->setResizable(w, resizable);
}
void monitorEvents(std::function<bool(Window*)> fn) {
  if (auto* m = ui()) m->monitorEvents(std::move(fn));
}
bool anyWindowActive() {
  auto* m = ui();
  return m && m->anyWindowActive();
}
void noteRecent(const std::string& fileURL) {
  if (auto* m = ui()) m->noteRecent(fileURL);
}
}  // namespace Shell


}  // namespace platform
