#pragma once
// Every way a document reaches the application from outside the page:
// URLs, files from the desktop, the Open, Trace Picture and AI Vector
// commands, the two page routes and Open Recent. All end in the document
// windows. Main thread, unless a call says otherwise.
#include <functional>
#include <string>
#include <vector>

namespace shell {

// Picture extensions of the Trace Picture panel, then svg, ai and pdf.
extern const std::vector<std::string> TRACE_EXTENSIONS;

// Whether the application delegate runs (the page routes do nothing without it).
bool delegateRunning();
void setDelegateRunning(bool running);

// A URL addressed to the application.
void openURL(const std::string& text);
// Documents handed over by the desktop: absolute paths open in windows, in
// order; any other text is a URL.
void openDocuments(const std::vector<std::string>& docs);
// The Open (false) or Trace Picture (true) panel step.
void pickAndOpen(bool images);
void openDrawings();
void imageTrace();
// The menu command: the key page gets "aivector", else a new AI Vector document.
void newVector();
void openRecent(const std::string& path);
void clearRecent();

struct RecentItem {
  enum class Action { none, openRecent, clearRecent };
  std::string title, toolTip, path;
  bool enabled = true, separator = false;
  Action action = Action::none;
  bool operator==(const RecentItem&) const = default;
};
// The Open Recent menu for a recent list (most recent first) and the
// recentMax preference as stored (outside 1...40: 16).
std::vector<RecentItem> recentMenu(const std::vector<std::string>& recent, int recentMax);
// The same for the program's own list and preference.
std::vector<RecentItem> recentMenu();
// Whether "Other Shapes…" is enabled.
bool otherShapesEnabled();

}  // namespace shell
