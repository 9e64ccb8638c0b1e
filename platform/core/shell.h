#pragma once
// What the application shell asks of the desktop: one copy per session,
// the Quit action, alerts with several buttons, the colour and file
// choosers, and the looks of its small web windows. Main thread only,
// unless a call says otherwise.
#include <functional>
#include <string>
#include <vector>

#include "platform/core/window.h"

namespace platform::Shell {

struct Identity {
  // The application id on the session bus; empty: no bus name at all.
  std::string id;
  // The launch's arguments (paths or URIs) for the copy that runs.
  std::vector<std::string> args;
  // In the running copy: the handed-over documents, as absolute paths for
  // files and as the URI text for everything else, in their order.
  std::function<void(const std::vector<std::string>&)> open;
  // In the running copy: a later launch without arguments.
  std::function<void()> activate;
  // The application's "quit" action (desktop, Ctrl+Q, the bus).
  std::function<void()> quit;
};
// Before App::run().
void setIdentity(const Identity& identity);
// After App::run() returned: true when this launch only handed its
// arguments to the copy already running.
bool handedOver();

struct AlertRequest {
  std::string message, informative;
  std::vector<std::string> buttons;  // in order, left to right as read
  int defaultButton = 0;
  int destructiveButton = -1;  // none
};
// Runs the alert modally; the index of the button chosen (-1: dismissed).
int alert(const AlertRequest& req);

struct ChooserRequest {
  std::string title;
  std::vector<std::string> extensions;  // lower case, no dot; matched ignoring case
  std::string folder;                   // where it starts; empty: the toolkit's choice
  bool many = false;
};
// A modal open panel with the accept button "Open"; the chosen paths, none when cancelled.
std::vector<std::string> chooseFiles(const ChooserRequest& req);

struct RGB {
  double r = 0, g = 0, b = 0;  // sRGB, 0...1
};
// The one shared colour window (no alpha), not modal.
namespace ColourPanel {
void onChange(std::function<void(RGB)> changed, std::function<void()> closed);
// Sets the shown colour without reporting a change.
void set(RGB c);
// Shows it above the given window (none: on its own) without taking the focus.
void show(Window* above);
bool visible();
}  // namespace ColourPanel

// A window that never takes the focus, stays above, is left out of the
// task bar and pager, and whose web view draws no background.
void styleSplash(Window& w, WebView& v);
// Whether the screen composites windows (translucency and fades).
bool composited();
void setOpacity(Window& w, double alpha);
void setResizable(Window& w, bool resizable);
// Mouse-down and key-down events of any of the program's windows reach fn
// first (target: the window, none when not ours); fn answers true to
// swallow the event. Empty fn stops the monitor.
void monitorEvents(std::function<bool(Window* target)> fn);
// Whether any of the program's windows has the focus.
bool anyWindowActive();
// Adds a file (its file URL) to the desktop's recently used files.
void noteRecent(const std::string& fileURL);

}  // namespace platform::Shell

namespace platform::Bus {
// Whether the session bus has an owner for the name (any thread); false
// without a session bus.
bool hasOwner(const std::string& name);

// The outcome of a method call on the session bus.
struct Reply {
  enum class Is {
    answered,  // text holds the answer
    denied,    // the bus or the peer refused the call (AccessDenied)
    silent,    // no owner, no reply, the time ran out, or a text the bus cannot carry
    failed     // another error; text holds its message
  };
  Is is = Is::silent;
  std::string text;
};
// Calls method(s first, as list) -> (s) of the object on the session bus,
// starting the name's service when the bus can; done runs once on the main
// loop, which the call never blocks. Texts that are not UTF-8 or hold a NUL
// are never sent (silent).
void callText(const std::string& name, const std::string& object, const std::string& iface, const std::string& method,
              const std::string& first, const std::vector<std::string>& list, int timeoutMs,
              std::function<void(Reply)> done);
}  // namespace platform::Bus
