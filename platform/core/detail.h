#pragma once
// Hand-offs between the platform's own .cpp files (no toolkit types here).
// The gtk part's code: platform/desktop/ (the window module, loaded only by runs that make windows).
#include <memory>
#include <string>
#include <vector>

#include "platform/core/window.h"

namespace platform {
namespace detail {
// In the program: the toolkit was set up with a display.
bool toolkitReady();
}  // namespace detail

// Inside the window module only (window.cpp, webview.cpp, toolkit.cpp).
namespace gtk {
void* webWidget(WebView& v);  // the view's toolkit widget
void* windowWidget(Window& w);  // the window's toolkit widget (none once closed)
void* contentBox(Window& w);    // its box: the menu bar, then the web view
// The menu bar's keys and actions for one of the program's toplevels, before its page.
void menuKeys(void* toplevel);
// The window's menu bar (GtkWidget*), wherever it is shown now; null without one.
void* menuBarOf(Window& w);
// A key press (GdkEventKey*) for the bar of w: true when an item took it;
// false too when w has no bar.
bool menuKeyFor(Window& w, void* keyEvent);
std::unique_ptr<Window::Impl> makeWindow(Window& owner, Rect content, bool borderless);
std::unique_ptr<WebView::Impl> makeWebView(const WebView::Config& c);
std::vector<std::string> lastDrag();  // webview.cpp; any thread
std::vector<Screens::Screen> screens();
std::vector<Window*> orderedWindows();
void closeAllWindows();
void alert(const std::string& message, const std::string& informative);
// The application object (shell_gtk.cpp); none when the launch was handed over.
void* newApplication();
}  // namespace gtk
}  // namespace platform
