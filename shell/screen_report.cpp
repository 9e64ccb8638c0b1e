#include "shell/screen_report.h"

#include <cstdio>

#include "app/config.h"
#include "platform/core/tab_host.h"
#include "shell/menus.h"
#include "windows/doc_windows.h"
#include "windows/harness.h"

namespace shell {

namespace {
const char* SCREEN_REPORT = "window.QuillBayID && QuillBayID.screenReport ? QuillBayID.screenReport() : null";

std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }
}  // namespace

void cmdScreenReport() {
  auto& reg = windows::DocWindows::shared();
  auto d = reg.keyFront();
  if (!d) d = reg.frontDoc();
  if (!d) {
    app::log("Screen report: no drawing window.");
    return;
  }
  const platform::Rect f = d->window->frame();
  std::string screen = "?";
  auto s = d->window->screen();
  if (!s) s = platform::Screens::main();
  if (s) {
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.1f", platform::Screens::scaleOf(s->frame));
    screen = whole(s->frame.w) + "x" + whole(s->frame.h) + " @" + scale + "x";
  }
  std::weak_ptr<windows::DocWin> weak = d;
  d->web->view().evaluate(SCREEN_REPORT, [weak, f, screen](const platform::WebView::Result& r) {
    auto d = weak.lock();
    if (!d) return;
    std::string line = "Screen report - " + d->window->title() + ": window " + whole(f.w) + "x" + whole(f.h) +
                       " on a " + screen + " screen";
    if (windows::DocWindows::shared().isFull(*d)) line += ", full screen";
    if (auto g = platform::Tabs::group(*d->window); !g.empty()) line += ", " + std::to_string(g.size()) + " tabs";
    app::Json ticks = d->view.is_object() ? d->view : app::Json::object();
    ticks.erase("type");
    ticks.erase("id");
    line += ", the menu's ticks " + ticks.dump(-1, ' ', false, app::Json::error_handler_t::replace);
    std::string page = "no answer";
    if (!r.ok) {
      page = "no answer (" + r.error + ")";
    } else {
      app::Json v = app::Json::parse(r.json, nullptr, false);
      if (v.is_string()) page = v.get<std::string>();
    }
    app::log(line + "; the page: " + page);
  });
}

app::Json testTabDupes() { return Menus::tabCheck(); }

}  // namespace shell
