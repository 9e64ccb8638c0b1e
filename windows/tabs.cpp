/*
 * Groups document windows into tabs, gives the tabs their looks, and follows windows in and out of
 * full screen. tabbable marks a window with a mode and an identifier; tabHost and joinTabs go by
 * these marks to pick a partner and join it. styleTabs repaints from the DocWindows registry, so
 * it has to run again after a change to groups or titles. The full-screen methods share two flags
 * on each DocWin, showWant and showFull.
 */
#include "windows/tabs.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/config.h"
#include "app/exts.h"
#include "app/prefs.h"
#include "platform/core/app.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/tab_host.h"
#include "platform/core/text.h"
#include "windows/doc_windows.h"
#include "windows/harness.h"

namespace windows {

namespace {
using platform::Window;
namespace Tabs = platform::Tabs;

// Both tests are needed: tabbable leaves the identifier in place when it turns tabs off, so the
// identifier alone would still match.
bool candidate(const Window& w) {
  return Tabs::mode(w) == Tabs::Mode::preferred && Tabs::identifier(w) == DocWindows::TAB_ID;
}

// Changes ASCII letters only; the bytes of other UTF-8 characters pass through untouched.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool docTabs() { return app::G.STUDIO && app::Prefs::docTabs(); }

void tabbable(Window& w, bool on) {
  // The menu is set for all tabs at once, so it is installed a single time, when the first window
  // turns tabs on.
  static bool menu = false;
  if (on && !menu) {
    installTabMenu();
    menu = true;
  }
  Tabs::setMode(w, on ? Tabs::Mode::preferred : Tabs::Mode::disallowed);
  if (on) Tabs::setIdentifier(w, DocWindows::TAB_ID);
}

// Tries in turn the key window, the frontmost visible window on the current workspace, the
// frontmost visible one elsewhere, the most recently used, and the first candidate. Null only when
// no window qualifies.
Window* tabHost(const std::vector<Window*>& windows) {
  std::vector<Window*> cands;
  for (Window* w : windows)
    if (w && candidate(*w)) cands.push_back(w);
  if (cands.empty()) return nullptr;
  auto has = [&](Window* w) { return std::find(cands.begin(), cands.end(), w) != cands.end(); };
  Window* chosen = nullptr;
  // The key window (which is also the main one here).
  for (Window* w : cands)
    if (w->isKey()) {
      chosen = w;
      break;
    }
  // The visible ones front to back: the first on the current workspace, else the first.
  if (!chosen) {
    Window* front = nullptr;
    for (Window* w : platform::App::orderedWindows())
      if (has(w) && w->isVisible() && !w->isMiniaturized()) {
        if (!front) front = w;
        if (platform::Workspaces::current(*w)) {
          chosen = w;
          break;
        }
      }
    if (!chosen) chosen = front;
  }
  if (!chosen) {
    auto& reg = DocWindows::shared();
    // Walked from the end, where the latest use stands; ids without a window, or whose window is
    // no candidate, are passed over.
    for (auto it = reg.lastUsed.rbegin(); it != reg.lastUsed.rend() && !chosen; ++it)
      if (auto d = reg.winById(*it); d && has(d->window.get())) chosen = d->window.get();
  }
  if (!chosen) chosen = cands.front();
  // The choice may be a tab hidden behind another, so the tab its group is showing is returned
  // instead.
  if (Window* sel = Tabs::selected(*chosen)) return sel;
  return chosen;
}

// Nothing is touched unless the two are different windows, both prefer tabs and their identifiers
// match.
bool joinTabs(Window& w, Window& host) {
  if (Tabs::mode(w) != Tabs::Mode::preferred || &w == &host || Tabs::mode(host) != Tabs::Mode::preferred ||
      Tabs::identifier(w) != Tabs::identifier(host))
    return false;
  if (host.isMiniaturized()) host.deminiaturize();
  Tabs::add(host, w);
  if (Tabs::selected(w) != &w) Tabs::select(w);
  // The result is read back from the group, so a join that did not take effect answers false.
  auto g = Tabs::group(w);
  return g.size() > 1 && std::find(g.begin(), g.end(), &host) != g.end();
}

std::size_t tabCount(const Window& w) { return Tabs::group(w).size(); }

void showTabBar(Window& w) {
  if (Tabs::mode(w) == Tabs::Mode::preferred && !Tabs::barShown(w)) Tabs::showBar(w);
}

// The first row that lists the extension wins, so "a.potx" gets the label PPTX. An extension in no
// row, such as "bmp", shows as BMP in grey, and a name without one shows as NEW.
Badge kindBadge(const std::string& url) {
  const std::string ext = platform::PathName::lowerExtension(url);
  struct Row {
    std::vector<std::string_view> exts;
    const char* label;  // null: the extension in upper case
    double r, g, b;
  };
  // The pictures but BMP and HEIF, which keep the plain badge.
  static const std::vector<std::string_view> pictures = [] {
    std::vector<std::string_view> out;
    for (std::string_view e : app::Exts::PICTURES)
      if (e != "bmp" && e != "heif") out.push_back(e);
    return out;
  }();
  // Built once, on the first call, and after pictures, which is copied into the last row.
  static const std::vector<Row> rows = {
      {{"vector"}, "VECTOR", 0.08, 0.45, 0.9},
      {{"mirvo", "quillbay"}, "MIRVO", 0.08, 0.45, 0.9},
      {{"pdf"}, "PDF", 0.86, 0.22, 0.24},
      {{"pptx", "ppt", "potx"}, "PPTX", 0.91, 0.35, 0.05},
      {{"ai", "eps"}, "AI", 0.96, 0.62, 0},
      {{"svg"}, "SVG", 0.18, 0.62, 0.27},
      {{"idml", "indd"}, "IDML", 0.84, 0.2, 0.42},
      {pictures, nullptr, 0.44, 0.28, 0.91},
  };
  for (const Row& r : rows)
    for (std::string_view e : r.exts)
      if (ext == e) return {r.label ? r.label : upper(ext), r.r, r.g, r.b};
  if (ext.empty()) return {"NEW", 0.45, 0.45, 0.48};
  return {upper(ext), 0.45, 0.45, 0.48};
}

std::string tabTooltip(const std::string& url, const std::string& title) {
  const std::string folder = platform::PathName::folder(url);
  return folder.empty() || folder == "/" ? title : url;
}

void styleTabs() {
  for (auto& [id, d] : DocWindows::shared().wins) {
    Window& w = *d->window;
    Window* sel = Tabs::selected(w);
    Badge b = kindBadge(d->url);
    Tabs::Look look;
    // A window without a tab group has no selected tab and counts as selected; only one whose
    // group shows another tab does not.
    look.selected = !(sel && sel != &w);
    look.title = w.title();
    look.badge = b.label;
    look.red = b.red;
    look.green = b.green;
    look.blue = b.blue;
    look.tooltip = tabTooltip(d->url, w.title());
    Tabs::setLook(w, look);
  }
}

// Goes to the next screen in list order, wrapping around: with two screens, index 1 leads to (1 +
// 1) % 2 = 0. With one screen, or in full screen, it only beeps.
void toOtherScreen(Window& w) {
  if (noWindow()) {
    app::log("test: Move Tab to Other Screen - not moved (a test copy's windows stay off the screen)");
    return;
  }
  auto screens = platform::Screens::list();
  auto d = DocWindows::shared().win(w);
  bool full = d ? DocWindows::shared().isFull(*d) : platform::FullScreen::isOn(w);
  if (screens.size() < 2 || full) {
    platform::Sound::beep();
    return;
  }
  auto cur = w.screen();
  // A window on no screen is treated as being on the main one. If no frame matches, index stays 0
  // and the target is the second screen.
  if (!cur) cur = platform::Screens::main();
  std::size_t index = 0;
  if (cur)
    for (std::size_t i = 0; i < screens.size(); ++i)
      if (screens[i].frame == cur->frame) {
        index = i;
        break;
      }
  const platform::Screens::Screen target = screens[(index + 1) % screens.size()];
  if (Tabs::group(w).size() > 1) Tabs::moveOut(w);
  // The move runs later on the main queue, when the window may already be closed, so only a weak
  // reference is held and it is tested again there.
  std::weak_ptr<Window> weak = w.weak_from_this();
  platform::Main::async([weak, target] {
    auto win = weak.lock();
    if (!win || win->isClosed()) return;
    win->setFrame(target.visible);
    showTabBar(*win);
    win->makeKeyAndOrderFront();
    styleTabs();
    app::log("Moved " + win->title() + " to the other screen (" + std::to_string(std::lround(target.frame.w)) + " x " +
             std::to_string(std::lround(target.frame.h)) + ").");
  });
}

void installTabMenu() {
  Tabs::setMenu([](Window& w) {
    std::weak_ptr<Window> weak = w.weak_from_this();
    // Wraps each action so that a menu item outliving its window does nothing.
    auto act = [weak](void (*fn)(Window&)) {
      return [weak, fn] {
        if (auto s = weak.lock(); s && !s->isClosed()) fn(*s);
      };
    };
    return std::vector<Tabs::MenuItem>{
        {"Show All Tabs", act([](Window& x) { Tabs::showAll(x); })},
        {"Move Tab to New Window", act([](Window& x) {
           Tabs::moveOut(x);
           showTabBar(x);
           x.makeKeyAndOrderFront();
           styleTabs();
         })},
        {"Merge All Windows", act([](Window& x) {
           Tabs::mergeAll(x);
           styleTabs();
         })},
        {"Move Tab to Other Screen", act([](Window& x) { toOtherScreen(x); })},
        {"Close Tab", act([](Window& x) { x.performClose(); })},
    };
  });
}

// ---- key window and full screen ------------------------------------------------------------

namespace {
// The && chain makes the script do nothing on a page that has not defined the function.
const char* FULL_ENDED = "window.QuillBayID && QuillBayID.fullScreenEnded && QuillBayID.fullScreenEnded()";
}

// Runs with pages under test keep this state in TestWin, and toggleFull must switch on the same
// flag so that both agree.
bool DocWindows::isFull(DocWin& d) {
  if (app::G.TEST_PAGES) return TestWin::isFull(d.id);
  return platform::FullScreen::isOn(*d.window);
}

void DocWindows::toggleFull(DocWin& d) {
  if (app::G.TEST_PAGES) TestWin::toggle(d);
  else platform::FullScreen::toggle(*d.window);
}

// showWant is the page's latest wish; showFull says that full screen was entered for the page and
// may be undone for it. A window that was already full gets showFull false, so withdrawing the
// wish leaves it full.
void DocWindows::showFullScreen(DocWin& d, bool want) {
  const bool full = isFull(d);
  d.showWant = want;
  if (want) {
    // Set before the toggle, so that enteredFull finds it however soon it is called.
    d.showFull = !full;
    if (!full) toggleFull(d);
  } else if (full && d.showFull) {
    toggleFull(d);
  }
}

void DocWindows::enteredFull(DocWin& d) {
  // The page withdrew its wish while the window was entering.
  if (d.showFull && !d.showWant) toggleFull(d);
}

// If showWant is still true, full screen ended without the page asking, so the page is told. After
// showFullScreen(d, false) the wish is already gone and no script runs.
void DocWindows::leftFull(DocWin& d) {
  d.showFull = false;
  if (!d.showWant) return;
  d.showWant = false;
  d.web->view().evaluate(FULL_ENDED);
}

void DocWindows::windowDidResignKey(platform::Window&) {
  styleTabs();
  stateChanged();
}

void DocWindows::windowDidEnterFullScreen(platform::Window& w) {
  if (auto d = win(w)) enteredFull(*d);
}
void DocWindows::windowDidExitFullScreen(platform::Window& w) {
  if (auto d = win(w)) leftFull(*d);
}
void DocWindows::windowDidFailToEnterFullScreen(platform::Window& w) {
  // The window never became full, so there is nothing for a later withdrawal to undo.
  if (auto d = win(w)) d->showFull = false;
}

}  // namespace windows
