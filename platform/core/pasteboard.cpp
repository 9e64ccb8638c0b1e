// Pasteboards as the program sees them: each call goes to the pasteboards'
// entry of the window module (see pasteboard_module.h); taking a selection
// is the toolkit's work, so it runs on the main thread.
#include "platform/core/pasteboard.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/core/app.h"
#include "platform/core/detail.h"
#include "platform/core/pasteboard_module.h"
#include "platform/core/queues.h"
#include "platform/core/windows_module.h"

namespace platform {

namespace {
// The lookup runs once, on the first call from whichever thread, and its answer is kept, null
// included. Only toolkitReady() is asked again each time.
detail::PasteboardModule* module() {
  static detail::PasteboardModule* m = []() -> detail::PasteboardModule* {
    if (!App::loadWindows().empty() || !detail::windows()) return nullptr;
    Dl_info info{};
    if (!dladdr(static_cast<void*>(detail::windows()), &info) || !info.dli_fname) return nullptr;
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so this finds
    // the copy that holds windows() and never loads another.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<detail::PasteboardModuleEntry>(dlsym(handle, detail::PASTEBOARD_MODULE_ENTRY));
    return entry ? entry(detail::PASTEBOARD_MODULE_VERSION) : nullptr;
  }();
  return detail::toolkitReady() ? m : nullptr;
}
}  // namespace

Pasteboard* Pasteboard::named(const std::string& selection) {
  // The other methods use module() without a null check, so no board is handed out until module()
  // has answered.
  if (selection.empty() || !module()) return nullptr;
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<Pasteboard>> boards;
  std::lock_guard<std::mutex> g(lock);
  // The first call for a selection makes an empty slot and fills it. Slots are never erased, so
  // the plain pointer returned stays good for later calls.
  auto& b = boards[selection];
  if (!b) b.reset(new Pasteboard(selection));
  return b.get();
}

int64_t Pasteboard::changeCount() { return module()->changeCount(sel_); }

int64_t Pasteboard::declare(const std::vector<std::string>& types, Keeper keeper) {
  // The lambda works on this call's own variables by reference, so it has to run before declare
  // returns. The -1 stands unless the module's answer replaces it.
  int64_t change = -1;
  Main::sync([&] { change = module()->declare(sel_, types, std::move(keeper)); });
  return change;
}

bool Pasteboard::setData(const std::string& type, std::string bytes) {
  return module()->setData(sel_, type, std::move(bytes));
}

std::vector<std::string> Pasteboard::types() { return module()->types(sel_); }

std::optional<std::string> Pasteboard::data(const std::string& type, uint64_t maxBytes, double seconds) {
  return module()->data(sel_, type, maxBytes, seconds);
}

bool Pasteboard::ours() { return module()->ours(sel_); }

void Pasteboard::handToManager() { module()->handToManager(sel_); }

Pasteboard::Targets Pasteboard::snapshot(uint64_t maxBytes, double seconds) {
  return module()->snapshot(sel_, maxBytes, seconds);
}

int64_t Pasteboard::restore(Targets targets) {
  int64_t change = -1;
  Main::sync([&] { change = module()->restore(sel_, std::move(targets)); });
  return change;
}

}  // namespace platform
