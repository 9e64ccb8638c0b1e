/*
 * Fills in the callbacks through which document windows, slide pictures and drawings reach the
 * code that answers them. wire() turns on the Office faces first, then sets the window hooks and
 * the exchange hooks. The lambdas capture nothing: each finds its shared object when it is called,
 * so setting them does little work by itself. A callback that finds no window or no running
 * delegate gives back an empty result or does nothing.
 */
#include "program/wiring.h"

#include <optional>
#include <string>
#include <vector>

#include "exchange/place_api.h"
#include "exchange/slide_pic.h"
#include "files/dialogs.h"
#include "fonts/font_service.h"
#include "shell/app_delegate.h"
#include "shell/color_pick.h"
#include "shell/insert_characters.h"
#include "shell/menus.h"
#include "shell/screen_report.h"
#include "shell/shape_grid_wiring.h"
#include "windows/doc_windows.h"
#include "windows/harness.h"

namespace program {

namespace {

// The document windows ask the file loader and the shell.
void windowsHooks() {
  // A reference, so the assignments below land on the shared DocWindows itself; it is needed
  // already while wiring, not only when a hook fires.
  auto& hooks = windows::DocWindows::shared().hooks;
  hooks.load = [](const std::string& path, const std::optional<std::string>& ticket, bool peek,
                  const std::optional<std::vector<int>>& only) { return files::Dialogs::load(path, ticket, peek, only); };
  hooks.shapeSections = [](const app::Json& s) { shell::shapeSections(s); };
  hooks.pickColor = [](windows::DocWin& d, const app::Json& body, bool show) {
    shell::ColorPick::shared().open(d.web->shared(), body, show, d.window.get());
  };
  hooks.runMenu = [](const std::vector<std::string>& path) { return shell::MenuIndex::run(path); };
  hooks.specialChars = [] { return shell::SpecialChars::contextItems(); };
  hooks.replyToTermination = [](bool yes) {
    // main builds the AppDelegate after wire() has returned, so it is looked up at call time; with
    // none running the answer is dropped.
    if (auto* d = shell::AppDelegate::running()) d->replyToTermination(yes);
  };
  hooks.quit = [] {
    if (auto* d = shell::AppDelegate::running()) d->quit();
  };
  hooks.stateChanged = [] { shell::Menus::stateChanged(); };
  windows::tabDupes = [] { return shell::testTabDupes(); };
}

// Local programs' pictures and actions, and the slide picture trace, reach
// the document windows.
void exchangeHooks() {
  exchange::SlidePic::seams().open = [](const std::string& path, app::Json extra) {
    windows::DocWindows::shared().open(path, false, std::move(extra));
  };
  exchange::SlidePic::seams().alert = [](const std::string& m) { windows::DocWindows::shared().alert(m); };
  exchange::drawings().front = []() -> std::optional<exchange::Drawing> {
    auto d = windows::DocWindows::shared().frontDoc();
    if (!d) return std::nullopt;
    return exchange::Drawing{d->window, d->web->shared()};
  };
  exchange::drawings().bringForward = [](const exchange::Drawing& d) {
    // The drawing may outlive its window, so the window is looked up again and nothing happens if
    // it is not found. d.window itself must not be null, since it is dereferenced first.
    if (auto w = windows::DocWindows::shared().win(*d.window)) windows::DocWindows::shared().bringForward(*w);
  };
  exchange::drawings().newDoc = [](double w, double h, std::optional<std::string> name, int pages) {
    return windows::DocWindows::shared().newDoc(w, h, std::move(name), pages, false);
  };
  exchange::drawings().byId = [](const std::string& id) -> std::optional<exchange::Drawing> {
    auto d = windows::DocWindows::shared().winById(id);
    if (!d) return std::nullopt;
    return exchange::Drawing{d->window, d->web->shared()};
  };
  exchange::drawings().load = [](const std::string& path) { return files::Dialogs::load(path); };
}

}  // namespace

void wire() {
  // The font service lends Office faces from here on (a conversion run
  // never does).
  fonts::Fonts::offerOffice();
  windowsHooks();
  exchangeHooks();
}

}  // namespace program
