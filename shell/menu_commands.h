#pragma once
// What the menu items do, which are enabled and which carry a tick.
// Main thread only.
#include <string>

#include "app/json.h"
#include "shell/menu_model.h"

namespace shell {

// What validation reads: the state document's view and menu state, and
// what the windows are like now.
struct MenuContext {
  app::Json view = app::Json::object(), menuState = app::Json::object();
  std::string uiTheme;
  bool menuDoc = false;     // a document takes menu commands
  bool anyDocWin = false;   // a document window is open
  bool twoScreens = false;  // and that document's window is not in full screen
  bool full = false;        // that document's window is in full screen
  bool keyWindow = false;   // one of the program's windows has the focus
  bool keyDocWin = false;   // a document window has the focus
  int keyTabs = 0;          // the windows of its tab group
  bool anyWindow = false;
};

// The context as the program is now.
MenuContext currentContext();
// Sets the item's tick and enabled state (the tick first, so a disabled
// item still shows the last reported state).
void validate(MenuItem& item, const MenuContext& c);
// The page command an item sends; empty for native actions. fromKey: the
// item runs for a key press.
std::string commandOf(const MenuItem& item, bool fromKey);
// Performs the item as a click (or, fromKey, a key press) would.
void perform(const MenuItem& item, bool fromKey);

// The interface theme chosen last in this run ("" before any).
std::string& uiTheme();

}  // namespace shell
