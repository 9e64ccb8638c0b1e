#pragma once
// The menu bar at work: shown in the windows, validated, run by keys, by
// path (the page's command search) and listed for GET /menus. Main thread
// only.
#include <functional>
#include <string>
#include <vector>

#include "app/json.h"

namespace shell {

struct MenuIndex {
  // Every command of the bar, freshly validated, in menu bar order.
  static app::Json list();
  // Performs the enabled item at a path of titles; false when none ran.
  static bool run(const std::vector<std::string>& path);
};

namespace Menus {
// Builds the bar for the windows.
void build();
// One validation pass over the whole bar.
void validateAll();
// A top menu is opening: validate now, and again once the page answered.
void refresh();
// A page reported its state, or the focused document changed: one refresh
// at the next turn of the loop.
void stateChanged();
// A key press (platform modifiers); true when an item took it.
bool key(char32_t key, unsigned mods);
// The matches of the command search for a text.
app::Json search(const std::string& text);
// The tab-item check: duplicates of the tab items planted into View and
// Window of a copy of the bar, counted before and after tidyTabItems;
// {"ok": false} before the bar is built.
app::Json tabCheck();
// MenuIndex::list once the front window's page has answered its menu state
// (waited for up to 2 s); noFront: listed as if no drawing were in front.
app::Json items(bool noFront);
}  // namespace Menus

}  // namespace shell
