#pragma once
// The window part of the program (the toolkit, windows, web views, alerts)
// is a module of its own, libnorvanta-windows.so beside the program, loaded
// only by runs that make windows: command-line jobs never pay for loading
// the toolkit. Window, WebView and App forward to what the module makes.
// Only platform/ includes this; no toolkit types here.
// Code: platform/desktop/ (toolkit.cpp makes the module; window.cpp, webview.cpp...).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/window.h"

namespace platform {

// One window of the module; Window forwards each call to it.
struct Window::Impl {
  virtual ~Impl() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual std::string title() const = 0;
  virtual void setRepresentedPath(const std::string& path) = 0;
  virtual std::string representedPath() const = 0;
  virtual void setEdited(bool edited) = 0;
  virtual bool edited() const = 0;
  virtual void setMinSize(int w, int h) = 0;
  virtual void setCanBecomeKey(bool can) = 0;
  virtual void setDelegate(Delegate* d) = 0;
  virtual void setContent(const std::shared_ptr<WebView>& view) = 0;
  virtual std::shared_ptr<WebView> content() const = 0;
  virtual void setFrame(Rect frame, bool animate) = 0;
  virtual Rect frame() const = 0;
  virtual std::optional<Screens::Screen> screen() const = 0;
  virtual void orderFront() = 0;
  virtual void makeKeyAndOrderFront() = 0;
  virtual void miniaturize() = 0;
  virtual void deminiaturize() = 0;
  virtual bool isMiniaturized() const = 0;
  virtual void zoom() = 0;
  virtual bool isVisible() const = 0;
  virtual bool isKey() const = 0;
  virtual void performClose() = 0;
  virtual void close() = 0;
  virtual bool isClosed() const = 0;
  virtual unsigned long nativeId() const = 0;
  virtual void askSheet(const Window::Sheet& sheet, std::function<void(int)> done) = 0;
};

// One web view of the module; WebView forwards each call to it.
struct WebView::Impl {
  virtual ~Impl() = default;
  virtual void load(const std::string& url, double timeoutSeconds) = 0;
  virtual void reload() = 0;
  virtual void onProcessEnded(std::function<void()> fn) = 0;
  virtual void onLoadFailed(std::function<void(const std::string&)> fn) = 0;
  virtual std::string uri() const = 0;
  virtual bool isLoading() const = 0;
  virtual void setZoom(double z) = 0;
  virtual double zoom() const = 0;
  virtual void evaluate(const std::string& script, Done done) = 0;
  virtual void callAsync(const std::string& body, const std::string& argsJsonObject, Done done) = 0;
  virtual void onMessage(std::function<void(const std::string&)> fn) = 0;
  virtual void removeMessageHandler() = 0;
  virtual void onContextMenu(std::function<void(ContextMenu&)> willOpen,
                             std::function<void(const std::string&)> chosen) = 0;
  virtual std::vector<std::string> lastMenuTitles() const = 0;
  virtual bool chooseLastMenuItem(const std::string& title) = 0;
};

namespace detail {
struct TabModule;  // tab_module.h

// What the module offers. Main thread only, like the classes above.
struct WindowsModule {
  // Sets the toolkit up; false without a display.
  virtual bool initToolkit(bool x11Only) = 0;
  // Runs the toolkit's application until quitApplication(); didFinishLaunching
  // runs first thing inside it, settle after the windows closed.
  virtual void runApplication(const std::function<void()>& didFinishLaunching, const std::function<void()>& settle) = 0;
  // False when no application runs.
  virtual bool quitApplication() = 0;
  virtual std::vector<Screens::Screen> screens() = 0;
  // owner is the Window the new one stands behind.
  virtual std::unique_ptr<Window::Impl> makeWindow(Window& owner, Rect content, bool borderless) = 0;
  virtual std::unique_ptr<WebView::Impl> makeWebView(const WebView::Config& c) = 0;
  virtual std::vector<Window*> orderedWindows() = 0;
  virtual void closeAllWindows() = 0;
  virtual void alert(const std::string& message, const std::string& informative) = 0;
  virtual TabModule& tabs() = 0;
  // WebView::lastDrag; any thread.
  virtual std::vector<std::string> lastDrag() = 0;
  // Holds off suspending the session while work runs for someone; 0 when
  // nothing holds it (no application, or the desktop refuses).
  virtual unsigned inhibitSuspend(const std::string& reason) = 0;
  virtual void uninhibit(unsigned cookie) = 0;

 protected:
  ~WindowsModule() = default;
};

// Raised whenever the interface above changes, so that a module of another
// build is refused rather than called wrongly.
inline constexpr int WINDOWS_MODULE_VERSION = 5;
inline constexpr const char* WINDOWS_MODULE_FILE = "libnorvanta-windows.so";
inline constexpr const char* WINDOWS_MODULE_ENTRY = "norvanta_windows_module";
// The module's one exported function; null when `version` is not its own.
using WindowsModuleEntry = WindowsModule* (*)(int version);

// The loaded module; null until App::loadWindows() succeeded.
WindowsModule* windows();
}  // namespace detail

}  // namespace platform
