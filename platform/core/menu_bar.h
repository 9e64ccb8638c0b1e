#pragma once
// The menu bar shown above the web view of document and start windows. The
// program hands over its model once; every window's bar is made from it.
// Enabled state and tick of each item are kept in one place, so one
// update reaches every bar. Main thread only; without windows nothing happens.
#include <functional>
#include <string>
#include <vector>

#include "platform/core/window.h"

namespace platform::MenuBar {

// Modifier flags of a key: Ctrl, Alt, Super, Shift.
namespace Key {
inline constexpr unsigned Ctrl = 1, Alt = 2, Super = 4, Shift = 8;
// Function keys F1...F35 are 0xF704..., Return is '\r'; anything else the
// (lower-case) character.
}  // namespace Key

struct Item {
  int id = -1;  // the program's number; -1 for titles only
  std::string title, toolTip;
  std::string view;     // drawn by a registered maker (menu_views.h)
  std::string dynamic;  // filled on opening through Handlers::fill
  bool separator = false, hidden = false, check = false;
  char32_t key = 0;
  unsigned mods = 0;
  bool hasSubmenu = false;
  std::vector<Item> submenu;
};

struct Entry {  // one line of a list filled on opening, or of a search
  std::string title, toolTip;
  bool enabled = true, checked = false, separator = false;
};

struct Handlers {
  std::function<void(int id)> activate;
  // A top menu (by index) is about to open.
  std::function<void(int menu)> willOpen;
  // A key press in a window with a bar (before its page sees it): true when
  // an item took it.
  std::function<bool(char32_t key, unsigned mods)> key;
  // The lines of a dynamic list, and picking one of them.
  std::function<std::vector<Entry>(const std::string& name)> fill;
  std::function<void(const std::string& name, int index)> pick;
  // The search field at the top of the named menu: the matches for a text
  // (title: the path as shown, toolTip: the key text), and running one.
  std::function<std::vector<Entry>(const std::string& text)> search;
  std::function<void(const std::string& text, int index)> runMatch;
};

// Sets the bar up once; searchMenu is the top menu that gets the search field.
void install(const std::vector<Item>& menus, const std::string& searchMenu, Handlers handlers);
// Gives the window its bar (once).
void attach(Window& w);
void setState(int id, bool enabled, bool checked);
// Whether the event being handled now is a key press.
bool currentEventIsKey();
// The focused web view's editing command ("cut", "copy", "paste").
void editCommand(const std::string& name);
// The windows with a bar, in the order they got it (open ones only).
std::vector<Window*> windows();
// For tests: the titles of w's bar, left to right.
std::vector<std::string> titles(Window& w);

}  // namespace platform::MenuBar
