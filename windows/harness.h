#pragma once
// The window harness of unattended runs: the emulated full screen and
// window actions of off-screen document windows, and the tab probe. Main
// thread only.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/window.h"
#include "server/routes.h"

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

// The shell's tab-item check for /testtabs; unset: none.
extern std::function<app::Json()> tabDupes;

// GET /testread, POST /testwin, /testtabs, /testnativekey and /testeval.
void addHarnessRoutes(server::RouteTable& t);

}  // namespace windows
