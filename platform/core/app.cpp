#include "platform/core/app.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/core/detail.h"
#include "platform/core/queues.h"
#include "platform/core/session_module.h"
#include "platform/core/windows_module.h"

namespace platform {

namespace detail {
namespace {
std::atomic<bool> g_ready{false};
WindowsModule* g_module = nullptr;  // set once, main thread
}  // namespace
bool toolkitReady() { return g_ready; }
WindowsModule* windows() { return g_module; }
}  // namespace detail

namespace App {
namespace {
std::atomic<Policy> g_policy{Policy::regular};
bool g_x11Only = false;

std::string openModule() {
  std::string why;
  detail::g_module = detail::loadModule<detail::WindowsModule>(detail::WINDOWS_MODULE_FILE, detail::WINDOWS_MODULE_ENTRY,
                                                               detail::WINDOWS_MODULE_VERSION, why);
  return detail::g_module ? std::string() : why;
}

// Runs that make windows cannot go on without the module.
void requireWindows() {
  std::string failed = loadWindows();
  if (failed.empty()) return;
  std::fprintf(stderr, "%s\n", failed.c_str());
  std::exit(1);
}

bool initToolkit() {
  if (detail::toolkitReady()) return true;
  bool ok = detail::windows()->initToolkit(g_x11Only);
  detail::g_ready = ok;
  return ok;
}

std::function<void()>& endSignalFn() {
  static std::function<void()> fn;  // main thread
  return fn;
}

void onSignal() {
  if (auto fn = endSignalFn()) fn();
  terminate();
}
}  // namespace

const char* name(Policy p) {
  switch (p) {
    case Policy::regular: return "regular";
    case Policy::accessory: return "accessory";
    case Policy::prohibited: return "prohibited";
  }
  return "regular";
}

void onEndSignal(std::function<void()> fn) { endSignalFn() = std::move(fn); }
void setActivationPolicy(Policy p) { g_policy = p; }
Policy activationPolicy() { return g_policy; }
void useX11Only() { g_x11Only = true; }
bool hasDisplay() { return detail::toolkitReady(); }

std::string loadWindows() {
  static const std::string failed = [] {
    std::string why = openModule();
    return why.empty() ? why : "The window part of the program could not be loaded: " + why;
  }();
  return failed;
}

bool openDisplay() {
  Main::adoptCurrentThread();
  requireWindows();
  return initToolkit();
}

bool initForTests() { return openDisplay(); }

Activity::Activity(const std::string& reason) : cookie_(std::make_shared<unsigned>(0)) {
  Main::async([c = cookie_, reason] {
    if (detail::toolkitReady()) *c = detail::windows()->inhibitSuspend(reason);
  });
}

Activity::~Activity() {
  // Queued after the hold, so it always ends the one taken.
  Main::async([c = cookie_] {
    if (*c && detail::toolkitReady()) detail::windows()->uninhibit(*c);
  });
}

void activate() {
  // The desktop decides which application is in front; presenting a window
  // (makeKeyAndOrderFront) is how a window asks for the focus.
}

void run(const std::function<void()>& didFinishLaunching) {
  Main::adoptCurrentThread();
  requireWindows();
  detail::session().onEndSignals(onSignal);
  if (!initToolkit()) {
    // No display: the server and the rest still run; no window can be made.
    Main::async([didFinishLaunching] {
      if (didFinishLaunching) didFinishLaunching();
    });
    Main::run();
    return;
  }
  // Let the closed pages finish going away before the process ends.
  detail::windows()->runApplication(didFinishLaunching, [] { Main::drain(); });
}

void terminate() {
  Main::async([] {
    if (!detail::windows() || !detail::windows()->quitApplication()) Main::quit();
  });
}

std::vector<Window*> orderedWindows() {
  if (!detail::toolkitReady()) return {};
  return detail::windows()->orderedWindows();
}

void closeAllWindows() {
  if (detail::toolkitReady()) detail::windows()->closeAllWindows();
}
}  // namespace App
}  // namespace platform

#if defined(__SANITIZE_ADDRESS__)
// The toolkit keeps what it sets up for the life of the process (types,
// fonts, the script engine); sanitizer runs report only our own leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libfontconfig.so\nleak:libjavascriptcoregtk\n"
         "leak:libwebkit2gtk\nleak:libpango\nleak:libcairo\nleak:libatk\nleak:libgio-2.0.so\n"
         "leak:libgobject-2.0.so\nleak:libharfbuzz\nleak:libfreetype\nleak:libdbus-1.so\n";
}
#endif
