// The grid views' entry of the window module already loaded for the
// windows, found through an address inside it, so both come from one file.
#include <dlfcn.h>

#include "platform/core/shape_grid_view.h"
#include "platform/core/windows_module.h"

namespace platform::GridView {

Views* views() {
  static Views* found = nullptr;
  if (found) return found;
  if (!detail::windows()) return nullptr;
  Dl_info info{};
  if (!dladdr(static_cast<void*>(detail::windows()), &info) || !info.dli_fname) return nullptr;
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto entry = reinterpret_cast<ViewsEntry>(dlsym(handle, VIEWS_ENTRY));
  found = entry ? entry(VIEWS_VERSION) : nullptr;
  return found;
}

}  // namespace platform::GridView
