// Tabs, full screen and the native hooks as the program sees them: each call
// goes to the window module (see tab_module.h).
#include "platform/core/detail.h"
#include "platform/core/tab_module.h"
#include "platform/core/windows_module.h"

namespace platform {

namespace detail {
// The list is a function-local static, built on first use and returned by reference, so a write
// through setForTests() is what later readers of this function see.
std::vector<Screens::Screen>& testScreens() {
  static std::vector<Screens::Screen> s;
  return s;
}
namespace {
// Null while toolkitReady() is false, and windows() is dereferenced only after that check. The
// answer is not cached, so each forwarder below asks again and has to handle null itself.
TabModule* tabs() { return toolkitReady() ? &windows()->tabs() : nullptr; }
}  // namespace
}  // namespace detail

namespace Tabs {
using detail::tabs;
const char* name(Mode m) {
  switch (m) {
    case Mode::preferred: return "preferred";
    case Mode::disallowed: return "disallowed";
    case Mode::automatic: return "automatic";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer; it then reads
  // as "automatic". With no default label in the switch, compilers can still warn when a new Mode
  // lacks a case.
  return "automatic";
}
// Without the toolkit the call is dropped and nothing is kept to replay, so a mode set too early
// is lost and mode() answers automatic. The other setters here behave the same way.
void setMode(Window& w, Mode m) {
  if (auto* t = tabs()) t->setMode(w, m);
}
Mode mode(const Window& w) { return tabs() ? tabs()->mode(w) : Mode::automatic; }
void setIdentifier(Window& w, const std::string& id) {
  if (auto* t = tabs()) t->setIdentifier(w, id);
}
std::string identifier(const Window& w) { return tabs() ? tabs()->identifier(w) : std::string(); }
std::vector<Window*> group(const Window& w) { return tabs() ? tabs()->group(w) : std::vector<Window*>{}; }
Window* selected(const Window& w) { return tabs() ? tabs()->selected(w) : nullptr; }
// False also when there is no toolkit, so a caller can't tell that from two windows that cannot
// share a group.
bool add(Window& host, Window& w) { return tabs() && tabs()->add(host, w); }
void select(Window& w) {
  if (auto* t = tabs()) t->select(w);
}
void moveOut(Window& w) {
  if (auto* t = tabs()) t->moveOut(w);
}
void mergeAll(Window& w) {
  if (auto* t = tabs()) t->mergeAll(w);
}
bool barShown(const Window& w) { return tabs() && tabs()->barShown(w); }
void showBar(Window& w) {
  if (auto* t = tabs()) t->showBar(w);
}
void setLook(Window& w, const Look& look) {
  if (auto* t = tabs()) t->setLook(w, look);
}
void showAll(Window& w) {
  if (auto* t = tabs()) t->showAll(w);
}
// Has to come after the toolkit is ready: before that, the function passed in is discarded and has
// to be set again.
void setMenu(std::function<std::vector<MenuItem>(Window&)> items) {
  if (auto* t = tabs()) t->setMenu(std::move(items));
}
std::vector<std::string> menuTitles(Window& w) { return tabs() ? tabs()->menuTitles(w) : std::vector<std::string>{}; }
bool runMenuItem(Window& w, const std::string& title) { return tabs() && tabs()->runMenuItem(w, title); }
std::string shownTitle(const Window& w) { return tabs() ? tabs()->shownTitle(w) : std::string(); }
}  // namespace Tabs

namespace Workspaces {
// The test is negated, unlike isOn() or is() below: without the module a window counts as being on
// the current workspace.
bool current(const Window& w) { return !detail::tabs() || detail::tabs()->onCurrentWorkspace(w); }
}  // namespace Workspaces

namespace FullScreen {
void toggle(Window& w) {
  if (auto* t = detail::tabs()) t->toggleFull(w);
}
bool isOn(const Window& w) { return detail::tabs() && detail::tabs()->isFull(w); }
}  // namespace FullScreen

namespace Probe {
void make(Window& w) {
  if (auto* t = detail::tabs()) t->makeProbe(w);
}
bool is(const Window& w) { return detail::tabs() && detail::tabs()->isProbe(w); }
}  // namespace Probe

namespace NativeKey {
// The fallback is a default Sent, whose made is false.
Sent send(Window& w, const Press& p) { return detail::tabs() ? detail::tabs()->sendKey(w, p) : Sent{}; }
unsigned keyvalOf(const std::string& chars) { return detail::tabs() ? detail::tabs()->keyvalOf(chars) : 0; }
unsigned keyvalNamed(const std::string& name) { return detail::tabs() ? detail::tabs()->keyvalNamed(name) : 0; }
unsigned keycodeOf(unsigned keyval) { return detail::tabs() ? detail::tabs()->keycodeOf(keyval) : 0; }
}  // namespace NativeKey

namespace Sound {
void beep() {
  if (auto* t = detail::tabs()) t->beep();
}
}  // namespace Sound

namespace Snapshot {
void png(WebView& v, std::function<void(std::string)> done) {
  // With the module, done is handed over even when it is empty. Without it, done runs before png()
  // returns, with an empty string, so callers must be ready for a callback during the call.
  if (auto* t = detail::tabs()) t->snapshot(v, std::move(done));
  else if (done) done({});
}
}  // namespace Snapshot

namespace Screens {
double scaleOf(const Rect& frame) { return detail::tabs() ? detail::tabs()->scaleOf(frame) : 1; }
// Goes straight to the shared list rather than through tabs(), so it works without the toolkit.
// Each call replaces the whole earlier list.
void setForTests(std::vector<Screen> screens) { detail::testScreens() = std::move(screens); }
}  // namespace Screens

}  // namespace platform
