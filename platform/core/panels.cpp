// The file panels as the program sees them: each call goes to the panels'
// entry of the window module (see panels_module.h).
#include "platform/core/panels.h"

#include <dlfcn.h>

#include "platform/core/app.h"
#include "platform/core/detail.h"
#include "platform/core/panels_module.h"
#include "platform/core/windows_module.h"

namespace platform::Panels {

namespace {
// The lookup runs once, on the first call, and its result is kept: a null from any failed step is
// not retried later.
detail::PanelsModule* module() {
  static detail::PanelsModule* m = []() -> detail::PanelsModule* {
    if (!App::loadWindows().empty() || !detail::windows()) return nullptr;
    Dl_info info{};
    if (!dladdr(static_cast<void*>(detail::windows()), &info) || !info.dli_fname) return nullptr;
    // RTLD_NOLOAD gives a handle only if that file is already in memory, so nothing new is loaded
    // here. The handle is never closed, which keeps the module mapped for as long as m is used.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<detail::PanelsModuleEntry>(dlsym(handle, detail::PANELS_MODULE_ENTRY));
    return entry ? entry(detail::PANELS_MODULE_VERSION) : nullptr;
  }();
  // Asked anew on each call, unlike the lookup above.
  return detail::toolkitReady() ? m : nullptr;
}
}  // namespace

Answer run(const Request& req) {
  auto* m = module();
  // Without the module the answer has no paths, which reads as a cancelled panel.
  return m ? m->run(req) : Answer{};
}
Front front() {
  auto* m = module();
  return m ? m->front() : Front{};
}
bool stillThere(const Front& f) {
  auto* m = module();
  // Without the module every window counts as gone.
  return m && m->stillThere(f);
}
Front findApp(const std::string& id) {
  auto* m = module();
  return m ? m->findApp(id) : Front{};
}
void activate(const Front& f) {
  if (auto* m = module()) m->activate(f);
}
bool activateBusName(const std::string& name) {
  auto* m = module();
  return m && m->activateBusName(name);
}

}  // namespace platform::Panels
