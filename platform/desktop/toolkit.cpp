// The window module's entry: sets GTK up and runs its application.
#include <gtk/gtk.h>

#include "platform/core/detail.h"
#include "platform/core/tab_module.h"
#include "platform/core/windows_module.h"

namespace platform::gtk {
namespace {

// Set only during runApplication; the null checks below make quitting and inhibiting do nothing
// outside it.
GtkApplication* g_app = nullptr;  // main thread only

struct Module final : detail::WindowsModule {
  bool initToolkit(bool x11Only) override {
    // GDK heeds this only before the display is opened, so it must precede gtk_init_check, which
    // returns false where gtk_init would end the process.
    if (x11Only) gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr);
  }

  void runApplication(const std::function<void()>& didFinishLaunching, const std::function<void()>& settle) override {
    // One copy per session under the shell's id; a launch that handed its
    // arguments to the running copy ends here.
    g_app = static_cast<GtkApplication*>(gtk::newApplication());
    if (!g_app) return;
    // Lives on the heap as the signal's data until the run is over. The handler empties it after
    // the first activate, so later ones find nothing to call.
    auto* start = new std::function<void()>(didFinishLaunching);
    g_signal_connect(g_app, "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                       auto* fn = static_cast<std::function<void()>*>(p);
                       if (*fn) (*fn)();
                       *fn = nullptr;  // once
                     }),
                     start);
    // Without a hold the run would end as soon as no window is registered with the application;
    // quitApplication releases it.
    g_application_hold(G_APPLICATION(g_app));
    g_application_run(G_APPLICATION(g_app), 0, nullptr);
    closeAllWindows();
    // Runs while g_app is still set, so settle can still call uninhibit.
    if (settle) settle();
    g_object_unref(g_app);
    g_app = nullptr;
    delete start;
  }

  // False means no application is running and nothing was done.
  bool quitApplication() override {
    if (!g_app) return false;
    closeAllWindows();
    g_application_release(G_APPLICATION(g_app));
    g_application_quit(G_APPLICATION(g_app));
    return true;
  }

  std::vector<Screens::Screen> screens() override { return gtk::screens(); }
  std::unique_ptr<Window::Impl> makeWindow(Window& owner, Rect content, bool borderless) override {
    return gtk::makeWindow(owner, content, borderless);
  }
  std::unique_ptr<WebView::Impl> makeWebView(const WebView::Config& c) override { return gtk::makeWebView(c); }
  std::vector<Window*> orderedWindows() override { return gtk::orderedWindows(); }
  void closeAllWindows() override { gtk::closeAllWindows(); }
  void alert(const std::string& message, const std::string& informative) override { gtk::alert(message, informative); }
  detail::TabModule& tabs() override { return gtk::tabModule(); }
  std::vector<std::string> lastDrag() override { return gtk::lastDrag(); }
  unsigned inhibitSuspend(const std::string& reason) override {
    // 0 also means GTK could not inhibit; uninhibit ignores it, so callers may pass back whatever
    // they got.
    if (!g_app) return 0;
    return gtk_application_inhibit(g_app, nullptr, GTK_APPLICATION_INHIBIT_SUSPEND, reason.c_str());
  }
  void uninhibit(unsigned cookie) override {
    if (g_app && cookie) gtk_application_uninhibit(g_app, cookie);
  }
};

}  // namespace
}  // namespace platform::gtk

extern "C" __attribute__((visibility("default"))) platform::detail::WindowsModule* norvanta_windows_module(
    int version) {
  // One module for the whole process, not to be deleted; another version gets null.
  static platform::gtk::Module module;
  return version == platform::detail::WINDOWS_MODULE_VERSION ? &module : nullptr;
}
