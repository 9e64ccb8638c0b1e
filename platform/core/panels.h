#pragma once
// The file panels of the desktop: open and save choosers (the portal where
// one runs, else the toolkit's own), and handing the focus back to the
// program that was in front before a panel. Main thread only.
#include <string>
#include <vector>

namespace platform::Panels {

struct Request {
  bool save = false;
  std::string title;   // the panel's message
  std::string accept;  // the accept button's label
  std::string name;    // save: the name offered
  std::string folder;  // where it starts; empty: the toolkit's choice
  // Offered in this order, each matched ignoring case; empty: any file.
  std::vector<std::string> extensions;
  bool many = false;
  bool folders = false;  // open: folders only, no files
  std::string option;  // a choice shown with the panel; empty: none
  bool optionOn = false;
};
struct Answer {
  std::vector<std::string> paths;  // none: cancelled
  bool optionOn = false;
  bool shift = false;  // Shift held as the panel closed
};
// Runs the panel modally, above the program's front window.
Answer run(const Request& req);

// The window in front on the desktop, and its program.
struct Front {
  unsigned long window = 0;  // 0: none known
  std::string app;           // WM_CLASS or the GTK application id
  bool ours = false;
};
Front front();
// Whether that window is still on the desktop.
bool stillThere(const Front& f);
// A window of the program known by id (its GTK application id, or either
// name of its WM_CLASS); window 0 when none runs.
Front findApp(const std::string& id);
// Asks the window manager to give that window the focus again.
void activate(const Front& f);
// Asks the program owning the bus name to come forward; false when none does.
bool activateBusName(const std::string& name);

}  // namespace platform::Panels
