#pragma once
// The window harness of unattended runs: the emulated full screen and
// window actions of off-screen document windows, and the tab probe. Main
// thread only.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/window.h"
#include "app/json.h"

namespace windows {

struct DocWin;

namespace TestWin {
// The emulated full screen by document id; an id not in it is not full.
bool isFull(const std::string& id);
// One line per emulated action, oldest first.
std::vector<std::string>& log();
// Resizes the window at (-8000, -8000) in steps 40 ms apart; done runs
// after the last.
void size(platform::Window& w, double width, double height, int steps, std::function<void()> done = {});
void toggle(DocWin& d);
void act(DocWin& d, const std::string& act);
}  // namespace TestWin

namespace TabProbe {
// A rectangle that meets a screen goes to (-9000, -9000), same size.
platform::Rect off(platform::Rect r);
// The titles of probe windows a frame had to be pushed off the screens for.
std::vector<std::string>& tries();
// Sets a probe window's frame, kept off the screens.
void setFrame(platform::Window& w, platform::Rect r);
}  // namespace TabProbe

// The shell's tab-item check for /testtabs, set by the program's start-up
// wiring; unset: none.
extern std::function<app::Json()> tabDupes;

// The calls of unattended runs (windows/routes.cpp answers them).
namespace Harness {
// A file of the page-test folder (under dir, none with a leading dot): its
// first 4 MB as text, and with pdf its first page drawn, what opening it
// answers and all its bytes; list: the folder's names instead.
app::Json read(const std::string& dir, const std::string& name, bool list, bool pdf);
// Sizes, full screen and the action log of a document window (body of
// POST /testwin).
app::Json window(const app::Json& body);
// The tab probe with n windows; dupes adds the shell's tab-item check.
app::Json tabs(int n, bool dupes);
// A native key press sent to the front document window.
app::Json nativeKey(const app::Json& body);
// JavaScript run in a document window's page, with a snapshot if asked.
app::Json eval(const app::Json& body);
}  // namespace Harness

}  // namespace windows
