#pragma once
// Document windows as tabs (studio mode, the docTabs preference), their
// looks, and moving a window to the next screen. Main thread only.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/window.h"

namespace windows {

// Studio mode with the docTabs preference on (true when unset).
bool docTabs();
// Tabbing preferred with the document windows' identifier, or disallowed.
void tabbable(platform::Window& w, bool on);
// The window a new document window joins, among these (front documents
// first, then the most recently used), or none.
platform::Window* tabHost(const std::vector<platform::Window*>& windows);
// Whether w is now a tab of host's group.
bool joinTabs(platform::Window& w, platform::Window& host);
// How many windows its tab group holds (0 without one).
std::size_t tabCount(const platform::Window& w);
// Shows the tab bar of a window that prefers tabs and shows none.
void showTabBar(platform::Window& w);
// The title, badge and tooltip of every document window's tab.
void styleTabs();

struct Badge {
  std::string label;
  double red = 0, green = 0, blue = 0;
  bool operator==(const Badge&) const = default;
};
// The kind badge of a document's file, by its extension.
Badge kindBadge(const std::string& url);
// The tab's tooltip: the file's path, or the title for a document without a file.
std::string tabTooltip(const std::string& url, const std::string& title);

// Moves the window (out of its group first) to the next screen.
void toOtherScreen(platform::Window& w);
// The right-click menu of document tabs.
void installTabMenu();

}  // namespace windows
