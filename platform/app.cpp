#include "platform/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>

#include "platform/detail.h"
#include "platform/queues.h"
#include "platform/window.h"

namespace platform {

namespace detail {
namespace {
std::atomic<bool> g_ready{false};
}
bool toolkitReady() { return g_ready; }
void setToolkitReady(bool ready) { g_ready = ready; }
}  // namespace detail

namespace App {
namespace {
std::atomic<Policy> g_policy{Policy::regular};
bool g_x11Only = false;
GtkApplication* g_app = nullptr;  // main thread only

bool initToolkit() {
  if (detail::toolkitReady()) return true;
  if (g_x11Only) gdk_set_allowed_backends("x11");
  bool ok = gtk_init_check(nullptr, nullptr);
  detail::setToolkitReady(ok);
  return ok;
}

gboolean onSignal(gpointer) {
  terminate();
  return G_SOURCE_CONTINUE;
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

void setActivationPolicy(Policy p) { g_policy = p; }
Policy activationPolicy() { return g_policy; }
void useX11Only() { g_x11Only = true; }
bool hasDisplay() { return detail::toolkitReady(); }

bool initForTests() {
  Main::adoptCurrentThread();
  return initToolkit();
}

void activate() {
  // The desktop decides which application is in front; presenting a window
  // (makeKeyAndOrderFront) is how a window asks for the focus.
}

void run(const std::function<void()>& didFinishLaunching) {
  Main::adoptCurrentThread();
  g_unix_signal_add(SIGTERM, onSignal, nullptr);
  g_unix_signal_add(SIGINT, onSignal, nullptr);
  if (!initToolkit()) {
    // No display: the server and the rest still run; no window can be made.
    Main::async([didFinishLaunching] {
      if (didFinishLaunching) didFinishLaunching();
    });
    Main::run();
    return;
  }
  // No application id: no bus name, so parallel runs never meet.
  g_app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  auto* start = new std::function<void()>(didFinishLaunching);
  g_signal_connect(g_app, "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto* fn = static_cast<std::function<void()>*>(p);
                     if (*fn) (*fn)();
                     *fn = nullptr;  // once
                   }),
                   start);
  g_application_hold(G_APPLICATION(g_app));
  g_application_run(G_APPLICATION(g_app), 0, nullptr);
  closeAllWindows();
  // Let the closed pages finish going away before the process ends.
  Main::drain();
  g_object_unref(g_app);
  g_app = nullptr;
  delete start;
}

void terminate() {
  Main::async([] {
    if (g_app) {
      closeAllWindows();
      g_application_release(G_APPLICATION(g_app));
      g_application_quit(G_APPLICATION(g_app));
    } else {
      Main::quit();
    }
  });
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
