#pragma once
// What the window module offers for tabs, full screen and unattended runs
// (see tab_host.h); tab_calls.cpp forwards to it. No toolkit types here.
// Code: platform/desktop/tab_host.cpp, window.cpp (the window module, loaded only by runs that make windows).
#include "platform/core/tab_host.h"

namespace platform::detail {
struct TabModule {
  virtual void setMode(Window& w, Tabs::Mode m) = 0;
  virtual Tabs::Mode mode(const Window& w) = 0;
  virtual void setIdentifier(Window& w, const std::string& id) = 0;
  virtual std::string identifier(const Window& w) = 0;
  virtual std::vector<Window*> group(const Window& w) = 0;
  virtual Window* selected(const Window& w) = 0;
  virtual bool add(Window& host, Window& w) = 0;
  virtual void select(Window& w) = 0;
  virtual void moveOut(Window& w) = 0;
  virtual void mergeAll(Window& w) = 0;
  virtual bool barShown(const Window& w) = 0;
  virtual void showBar(Window& w) = 0;
  virtual void setLook(Window& w, const Tabs::Look& look) = 0;
  virtual void showAll(Window& w) = 0;
  virtual void setMenu(std::function<std::vector<Tabs::MenuItem>(Window&)> items) = 0;
  virtual std::vector<std::string> menuTitles(Window& w) = 0;
  virtual bool runMenuItem(Window& w, const std::string& title) = 0;
  virtual std::string shownTitle(const Window& w) = 0;
  virtual bool onCurrentWorkspace(const Window& w) = 0;
  virtual void toggleFull(Window& w) = 0;
  virtual bool isFull(const Window& w) = 0;
  virtual void makeProbe(Window& w) = 0;
  virtual bool isProbe(const Window& w) = 0;
  virtual NativeKey::Sent sendKey(Window& w, const NativeKey::Press& p) = 0;
  virtual unsigned keyvalOf(const std::string& chars) = 0;
  virtual unsigned keyvalNamed(const std::string& name) = 0;
  virtual unsigned keycodeOf(unsigned keyval) = 0;
  virtual void snapshot(WebView& v, std::function<void(std::string)> done) = 0;
  virtual double scaleOf(const Rect& frame) = 0;
  virtual void beep() = 0;

 protected:
  ~TabModule() = default;
};

// The screens tests set in place of the display's (empty: none set).
std::vector<Screens::Screen>& testScreens();
}  // namespace platform::detail

namespace platform::gtk {
// Inside the window module: tab_host.cpp's side of it.
detail::TabModule& tabModule();
// What window.cpp asks of the tab host about one of its windows.
void* tabTop(const Window& w);  // the group's toplevel (GtkWidget*), null when not tabbed
bool tabSelected(const Window& w);
void tabWatch(Window& w, void* toplevel);  // full screen and keys of a window's own toplevel
void tabTitleChanged(Window& w);
void tabForget(Window& w);  // the window closes: its tab goes
// What the tab host asks of window.cpp.
Window::Delegate* delegateOf(Window& w);
void* ownToplevel(Window& w);  // GtkWidget*
void noteFront(Window& w);
}  // namespace platform::gtk
