// The program's side of the session module: it is loaded with the first
// call that needs it, and each call below goes to it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/core/color_sampler.h"
#include "platform/core/file_manager.h"
#include "platform/core/path_name.h"
#include "platform/core/secrets.h"
#include "platform/core/session_module.h"
#include "platform/core/queues.h"
#include "platform/core/shell.h"
#include "platform/core/text.h"
#include "platform/core/workspace.h"

namespace platform {

namespace detail {
namespace {
// The program's own folder, from the kernel rather than argv[0] or the
// search path, so that a module loaded is always the one shipped with it.
std::string programDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return PathName::folder(std::string_view(buf, static_cast<std::size_t>(n)));
}
}  // namespace

void* moduleEntry(const char* file, const char* entry, std::string& path, std::string& why) {
  std::string dir = programDir();
  if (dir.empty()) {
    why = "the program's folder is unknown";
    return nullptr;
  }
  path = dir + "/" + file;
  // Bound now, so that a module missing a library fails here, not midway.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    why = err ? err : path + ": not loadable";
    return nullptr;
  }
  void* fn = dlsym(handle, entry);
  if (!fn) why = path + ": not a module of this program";
  return fn;
}

SessionModule& session() {
  static SessionModule* const m = [] {
    std::string why;
    auto* s = loadModule<SessionModule>(SESSION_MODULE_FILE, SESSION_MODULE_ENTRY, SESSION_MODULE_VERSION, why);
    if (!s) {
      std::fprintf(stderr, "The session part of the program could not be loaded: %s\n", why.c_str());
      std::exit(1);
    }
    return s;
  }();
  return *m;
}
}  // namespace detail

namespace ColorSampler {
void pick(std::function<void(Picked)> done) { detail::session().pickColor(std::move(done)); }
}  // namespace ColorSampler

namespace FileManager {
void showItems(const std::vector<std::string>& paths) { detail::session().showItems(paths); }
}  // namespace FileManager

namespace Workspace {
bool installed(const std::string& bundleId) { return detail::session().appInstalled(bundleId); }
std::string executable(const std::string& bundleId) { return detail::session().appExecutable(bundleId); }
bool openURL(const std::string& url) { return detail::session().openURL(url); }
std::optional<App> app(const std::string& bundleId) { return detail::session().appInfo(bundleId); }
std::string startupWMClass(const std::string& bundleId) { return detail::session().appWMClass(bundleId); }
std::vector<App> appsForFile(const std::string& path) { return detail::session().appsForFile(path); }
std::vector<App> appsForExtension(const std::string& ext) { return detail::session().appsForExtension(ext); }
bool launch(const std::string& bundleId, const std::vector<std::string>& files, const std::vector<std::string>& uris,
            std::string* why) {
  return detail::session().launchApp(bundleId, files, uris, why);
}
bool openFile(const std::string& path, std::string* why) { return detail::session().openFile(path, why); }
}  // namespace Workspace

namespace Secrets {
Lookup lookup(const std::string& service, const std::string& account) {
  return detail::session().secretLookup(service, account);
}
bool store(const std::string& service, const std::string& account, const std::string& label, const std::string& value,
           std::string* reason) {
  return detail::session().secretStore(service, account, label, value, reason);
}
bool remove(const std::string& service, const std::string& account, std::string* reason) {
  return detail::session().secretRemove(service, account, reason);
}
}  // namespace Secrets

namespace Bus {
bool hasOwner(const std::string& name) { return detail::session().busHasOwner(name); }

void callText(const std::string& name, const std::string& object, const std::string& iface, const std::string& method,
              const std::string& first, const std::vector<std::string>& list, int timeoutMs,
              std::function<void(Reply)> done) {
  // The bus carries only valid UTF-8 without NUL; anything else would end
  // the program inside the library.
  auto carried = [](const std::string& s) { return Text::everyChar(s, [](char32_t, Text::CharKind) { return true; }); };
  bool ok = carried(first);
  for (const auto& s : list) ok = ok && carried(s);
  if (!ok) {
    Main::async([done = std::move(done)] { done(Reply{}); });
    return;
  }
  detail::session().busCallText(name, object, iface, method, first, list, timeoutMs, std::move(done));
}
}  // namespace Bus

}  // namespace platform
