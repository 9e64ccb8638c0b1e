#pragma once
// Window tabs, full screen and the native hooks of unattended runs. The
// toolkit has no window tabs, so a tab group is a window of ours around a
// notebook with one page per tabbed window. Each window keeps its own title,
// unsaved mark, delegate and key state; a tabbed window's frame, screen and
// full screen are its group's. Joining or leaving a group moves the web
// view between windows; its page is never reloaded. Main thread only.
// Code: platform/desktop/tab_*.cpp (the window module, loaded only by runs that make windows).
#include <functional>
#include <string>
#include <vector>

#include "platform/core/window.h"

namespace platform {

namespace Tabs {
enum class Mode { automatic, preferred, disallowed };
const char* name(Mode m);
void setMode(Window& w, Mode m);
Mode mode(const Window& w);
void setIdentifier(Window& w, const std::string& identifier);
std::string identifier(const Window& w);

// The windows of its group in tab order; empty when it is in none.
std::vector<Window*> group(const Window& w);
// The group's selected window; null without a group.
Window* selected(const Window& w);
// Adds w to host's group (one is made for host when it has none), right
// after host. False when the two cannot share a group.
bool add(Window& host, Window& w);
void select(Window& w);
// Takes w out of its group into a window of its own, at the group's frame.
void moveOut(Window& w);
// Every shown window with w's identifier joins w's group.
void mergeAll(Window& w);
bool barShown(const Window& w);
// A window in no group gets a group of its own, with the bar shown.
void showBar(Window& w);

// How one tab looks.
struct Look {
  std::string title;
  bool selected = true;  // bold; the others dimmed
  std::string badge;     // the kind label, empty for none
  double red = 0, green = 0, blue = 0;
  std::string tooltip;
};
void setLook(Window& w, const Look& look);

// "Show All Tabs": the group's tabs in a list to pick one from.
void showAll(Window& w);

// The right-click menu of a tab: its items, each run for that tab's window.
struct MenuItem {
  std::string title;
  std::function<void()> run;
};
void setMenu(std::function<std::vector<MenuItem>(Window&)> items);
// For tests: the titles of the menu a right-click on w's tab shows, and
// running one of them.
std::vector<std::string> menuTitles(Window& w);
bool runMenuItem(Window& w, const std::string& title);
// For tests: the text w's tab shows (empty when it is in no group).
std::string shownTitle(const Window& w);
}  // namespace Tabs

namespace Workspaces {
// Whether the window (its tab group's, when tabbed) is on the current
// workspace; true when the window manager names no workspaces.
bool current(const Window& w);
}  // namespace Workspaces

namespace FullScreen {
// Asks the window manager; the delegate hears when it is done (or that it
// failed, when nothing happened within 2 s).
void toggle(Window& w);
bool isOn(const Window& w);
}  // namespace FullScreen

// Windows of unattended runs: transparent, never focused, taking no input.
namespace Probe {
void make(Window& w);
bool is(const Window& w);
}  // namespace Probe

namespace NativeKey {
struct Sent {
  bool made = false;
  std::string how;    // "sendEvent", "window" or "keyDown"
  bool key = false;   // the window was the key window
  std::string first;  // the type of the focus widget, "none" without one
};
struct Press {
  unsigned keyval = 0;   // the toolkit's key value; 0: none
  unsigned keycode = 0;  // hardware key code; 0: none
  bool control = false, super = false, alt = false, shift = false;
};
// Delivers a key press (and its release) to the window's focus widget.
Sent send(Window& w, const Press& p);
// The key value of one character (UTF-8), 0 when there is none.
unsigned keyvalOf(const std::string& chars);
// The key value of a named key ("Return", "F1"), 0 when unknown.
unsigned keyvalNamed(const std::string& name);
// The hardware key code of a key value on this display, 0 when none.
unsigned keycodeOf(unsigned keyval);
}  // namespace NativeKey

namespace Sound {
// The system's alert sound.
void beep();
}  // namespace Sound

namespace Snapshot {
// The visible page as PNG bytes (empty when none could be made).
void png(WebView& v, std::function<void(std::string)> done);
}  // namespace Snapshot

namespace Screens {
// The monitor's scale (device pixels per point) of the screen with that
// frame, 1 when unknown.
double scaleOf(const Rect& frame);
// For tests: a screen list in place of the display's (empty: the display's).
void setForTests(std::vector<Screen> screens);
}  // namespace Screens

}  // namespace platform
