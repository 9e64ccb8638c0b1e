#pragma once
// The menu bars as the program's own model: built once at launch from row
// tables, shown by the window module in every document and start window,
// validated, indexed and run from here. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Modifier flags of a key equivalent, as the row tables name them.
namespace Mod {
inline constexpr unsigned Shift = 1u << 17;
inline constexpr unsigned Control = 1u << 18;  // the Super key here
inline constexpr unsigned Option = 1u << 19;   // Alt
inline constexpr unsigned Command = 1u << 20;  // Ctrl
inline constexpr unsigned Unset = 1u << 30;    // no explicit mask: Command alone
}  // namespace Mod

// Function keys and the other non-printing keys keep their private-use
// scalars (F1 is 0xF704), so one key text table serves all keys.
inline constexpr char32_t FKEY(int n) { return 0xF703 + n; }

struct Menu;

struct MenuItem {
  std::string title;
  std::string action;              // selector name; empty: none
  bool target = false;             // the application delegate
  std::optional<std::string> rep;  // the represented object
  char32_t key = 0;
  unsigned mods = Mod::Unset;
  int tag = 0;
  bool hidden = false, keyWhileHidden = false;
  std::string toolTip, view;
  bool separator = false;
  std::shared_ptr<Menu> submenu;
  // State, set by validation.
  bool enabled = true, on = false;
  int id = -1;  // index in MenuBar::items

  // The effective modifier mask (Command alone when none was given).
  unsigned mask() const { return mods == Mod::Unset ? Mod::Command : mods; }
  // Whether validation can put a tick on it.
  bool tickable() const;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
  bool autoEnables = true;
  // A list filled each time it opens: "recent" (Open Recent); "windows" at
  // the end of the Window menu.
  std::string dynamic;
};

inline constexpr int TAB_TAG = 31413;

// The window-tab items of the Window menu (title, action); a window system
// that plants its own copies of them has those removed by tidyTabItems.
struct TabItemRow {
  const char* title;
  const char* action;
};
inline constexpr TabItemRow TAB_ITEMS[] = {{"Move Tab to New Window", "moveTabToNewWindow:"},
                                           {"Merge All Windows", "mergeAllWindows:"},
                                           {"Show Tab Bar", "toggleTabBar:"},
                                           {"Show All Tabs", "toggleTabOverview:"}};

struct MenuBar {
  std::vector<Menu> menus;       // left to right
  std::vector<MenuItem*> items;  // every item by id, in menu order
  std::string appName;           // the application menu's title

  // Numbers the items; call once the bar is complete (and after any change).
  void index();
  // The item at a path of titles (first match at each step), or none.
  MenuItem* find(const std::vector<std::string>& path);
  const Menu* menu(const std::string& title) const;
};

MenuBar buildStudioBar();
MenuBar buildCompanionBar();
// The bar the program runs with (built on first use for the mode).
MenuBar& theBar();

// Key equivalent as display text ("⇧⌘S", "F7", "⌘↩").
std::string keyText(char32_t key, unsigned mask);
std::string keyText(const MenuItem& item);

// Removes window-tab items that are not ours from the whole bar and tidies
// the separators; how many were removed.
int tidyTabItems(MenuBar& bar);

// The bar as text, one line per item, indented by depth.
std::string snapshot(const MenuBar& bar);

// UTF-8 of one scalar.
std::string utf8(char32_t c);

}  // namespace shell
