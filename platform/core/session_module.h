#pragma once
// The desktop session part of the program (the GLib main loop, signals, the
// session bus and its portals, the file manager, the default applications,
// the keyring) is a module of its own, libnorvanta-session.so beside the
// program, loaded with the first use of any of them: a conversion never
// maps GLib or GIO. It links GLib and GIO normally; the window module
// (GTK, WebKitGTK) stands beside it. Only platform/ includes this.
// Code: platform/desktop/ (session_loop.cpp makes the module; file_manager.cpp, secrets.cpp...).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/color_sampler.h"
#include "platform/core/secrets.h"
#include "platform/core/shell.h"
#include "platform/core/workspace.h"

namespace platform::detail {

// What the module offers; every call from any thread unless it says so.
struct SessionModule {
  // The main loop: fn runs on it soon (also when posted from it).
  virtual void post(std::function<void()> fn) = 0;
  // fn runs on the main loop every ms milliseconds while it answers true;
  // the number cancels it.
  virtual unsigned every(unsigned ms, std::function<bool()> fn) = 0;
  virtual void cancel(unsigned timer) = 0;
  // Main thread: runs the loop until quit(); drain() runs what is ready.
  virtual void run() = 0;
  virtual void quit() = 0;
  virtual void drain() = 0;
  // fn runs on the main loop when the process is asked to end (SIGTERM, SIGINT).
  virtual void onEndSignals(std::function<void()> fn) = 0;

  virtual bool busHasOwner(const std::string& name) = 0;
  // Bus::callText; the texts are valid UTF-8 without NUL by now.
  virtual void busCallText(const std::string& name, const std::string& object, const std::string& iface,
                           const std::string& method, const std::string& first, const std::vector<std::string>& list,
                           int timeoutMs, std::function<void(Bus::Reply)> done) = 0;
  virtual void showItems(const std::vector<std::string>& paths) = 0;
  virtual void pickColor(std::function<void(ColorSampler::Picked)> done) = 0;
  virtual bool appInstalled(const std::string& id) = 0;
  virtual std::string appExecutable(const std::string& id) = 0;
  virtual bool openURL(const std::string& url) = 0;
  virtual std::optional<Workspace::App> appInfo(const std::string& id) = 0;
  virtual std::string appWMClass(const std::string& id) = 0;
  virtual std::vector<Workspace::App> appsForFile(const std::string& path) = 0;
  virtual std::vector<Workspace::App> appsForExtension(const std::string& ext) = 0;
  virtual bool launchApp(const std::string& id, const std::vector<std::string>& files,
                         const std::vector<std::string>& uris, std::string* why) = 0;
  virtual bool openFile(const std::string& path, std::string* why) = 0;
  virtual Secrets::Lookup secretLookup(const std::string& service, const std::string& account) = 0;
  virtual bool secretStore(const std::string& service, const std::string& account, const std::string& label,
                           const std::string& value, std::string* reason) = 0;
  virtual bool secretRemove(const std::string& service, const std::string& account, std::string* reason) = 0;

 protected:
  ~SessionModule() = default;
};

// Raised whenever the interface above changes, so that a module of another
// build is refused rather than called wrongly.
inline constexpr int SESSION_MODULE_VERSION = 4;
inline constexpr const char* SESSION_MODULE_FILE = "libnorvanta-session.so";
inline constexpr const char* SESSION_MODULE_ENTRY = "norvanta_session_module";
using SessionModuleEntry = SessionModule* (*)(int version);

// The module, loaded on first use. A run that needs it and cannot load it
// ends saying why: nothing runs without its main loop.
SessionModule& session();

// The function `entry` of the module file `file` beside the program, and
// the file's path; null with `why` set when either cannot be had.
void* moduleEntry(const char* file, const char* entry, std::string& path, std::string& why);
// The module file `file` beside the program, its function `entry`, an
// M* (int), called with `version` through its own type; null with `why` set
// when any of that fails.
template <class M>
M* loadModule(const char* file, const char* entry, int version, std::string& why) {
  std::string path;
  void* fn = moduleEntry(file, entry, path, why);
  if (!fn) return nullptr;
  M* module = reinterpret_cast<M* (*)(int)>(fn)(version);
  if (!module) why = path + ": made by another build of the program";
  return module;
}

}  // namespace platform::detail
