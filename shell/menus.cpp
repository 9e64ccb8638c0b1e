/*
 * Ties the menu tree returned by theBar() to the platform menu bar and to callers that name items
 * by path. build() converts the tree once and installs handlers; from then on clicks, keys,
 * searches and paths come back to the model, are checked against the current context and end in
 * perform() or a specialised runner. Enabled and ticked flags live in the model items and are
 * copied to the platform by id after validation. Rows filled on demand are remembered in static
 * lists, since the platform reports a choice only as an index.
 */
#include "shell/menus.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/config.h"
#include "platform/core/app.h"
#include "platform/core/menu_bar.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "shell/menu_commands.h"
#include "shell/menu_model.h"
#include "shell/opening.h"
#include "shell/insert_characters.h"
#include "shell/shape_grid_wiring.h"
#include "windows/doc_windows.h"

namespace shell {

namespace {
using windows::DocWindows;

// Goes depth first and emits leaves with an action only. The flags it copies are those of the last
// validation, so callers validate first.
void walk(const Menu& m, const std::vector<std::string>& path, app::Json& out) {
  for (const MenuItem& it : m.items) {
    if (it.separator || it.hidden || it.title.empty()) continue;
    if (!it.view.empty()) {
      if (it.view == "shapeGrid") {
        app::Json cells = shapeGridEntries(path);
        if (cells.is_array())
          for (auto& c : cells) out.push_back(c);
      }
      continue;
    }
    std::vector<std::string> p = path;
    p.push_back(it.title);
    if (it.submenu) {
      // The recent list is left out: its rows are made by the fill handler and are not items of
      // this tree.
      if (it.submenu->dynamic != "recent") walk(*it.submenu, p, out);
      continue;
    }
    if (it.action.empty()) continue;
    app::Json e = {{"path", p}, {"key", keyText(it)}, {"on", it.enabled}, {"sel", it.action}};
    if (it.rep) e["cmd"] = *it.rep;
    if (it.on) e["checked"] = true;
    out.push_back(std::move(e));
  }
}

// The application menu's three items now stand at the ends of other menus.
MenuItem* appMenuItem(MenuBar& bar, const std::string& title) {
  // Looks only at the top level of each menu. The action is tested as well as the title, so an
  // unrelated item with the same title is not taken.
  for (Menu& m : bar.menus)
    for (MenuItem& it : m.items)
      if (!it.separator && it.title == title &&
          (it.action == "cmdAbout" || it.action == "cmdSettings" || it.action == "terminate:"))
        return &it;
  return nullptr;
}

platform::MenuBar::Item toPlatform(const MenuItem& it) {
  platform::MenuBar::Item p;
  p.id = it.id;
  p.title = it.title;
  p.toolTip = it.toolTip;
  p.view = it.view;
  p.separator = it.separator;
  p.hidden = it.hidden;
  p.check = it.tickable();
  p.key = it.key;
  const unsigned m = it.mask();
  namespace K = platform::MenuBar::Key;
  // Command becomes Ctrl, Option becomes Alt and Control becomes Super. toModel() is the inverse,
  // and the two must change together or the shown shortcut will not be the one that works.
  p.mods = (m & Mod::Command ? K::Ctrl : 0) | (m & Mod::Option ? K::Alt : 0) | (m & Mod::Control ? K::Super : 0) |
           (m & Mod::Shift ? K::Shift : 0);
  if (!it.key) p.mods = 0;
  if (it.submenu) {
    p.hasSubmenu = true;
    p.dynamic = it.submenu->dynamic;
    for (const MenuItem& c : it.submenu->items) p.submenu.push_back(toPlatform(c));
  }
  return p;
}

unsigned toModel(unsigned mods) {
  namespace K = platform::MenuBar::Key;
  return (mods & K::Ctrl ? Mod::Command : 0) | (mods & K::Alt ? Mod::Option : 0) |
         (mods & K::Super ? Mod::Control : 0) | (mods & K::Shift ? Mod::Shift : 0);
}

// Rows last handed out for the recent menu; a picked index refers to this list, even if the stored
// history has changed since.
std::vector<RecentItem>& lastRecent() {
  static std::vector<RecentItem> v;
  return v;
}
// Weak pointers, so that a window closed while its row is still on show gives null on lock instead
// of a dangling pointer.
std::vector<std::weak_ptr<platform::Window>>& lastWindows() {
  static std::vector<std::weak_ptr<platform::Window>> v;
  return v;
}
std::vector<std::vector<std::string>>& lastMatches() {
  static std::vector<std::vector<std::string>> v;
  return v;
}

bool& built() {
  static bool b = false;
  return b;
}

// A copy that shares no submenu with the bar it was made from.
void deepen(Menu& m) {
  // Copying an item copies only its shared pointer, so without this step edits to a copied bar
  // would reach the live submenus.
  for (MenuItem& it : m.items)
    if (it.submenu) {
      it.submenu = std::make_shared<Menu>(*it.submenu);
      deepen(*it.submenu);
    }
}

}  // namespace

app::Json MenuIndex::list() {
  Menus::validateAll();
  app::Json out = app::Json::array();
  for (const Menu& m : theBar().menus) walk(m, {m.title}, out);
  return out;
}

// The path holds titles from the menu down to the item. The result is true only if something ran;
// a missing, disabled or actionless item gives false.
bool MenuIndex::run(const std::vector<std::string>& path) {
  if (path.size() < 2) return false;
  MenuBar& bar = theBar();
  MenuItem* item = nullptr;
  if (path.size() == 2 && path[0] == bar.appName) {
    item = appMenuItem(bar, path[1]);
  } else {
    Menu* cur = nullptr;
    for (Menu& m : bar.menus)
      if (m.title == path[0]) {
        cur = &m;
        break;
      }
    // A leaf in the middle of the path has no submenu, so cur becomes null, the loop ends and item
    // stays null.
    for (std::size_t k = 1; cur && k < path.size(); ++k) {
      auto at = std::find_if(cur->items.begin(), cur->items.end(),
                             [&](const MenuItem& it) { return !it.separator && it.title == path[k]; });
      if (at == cur->items.end()) {
        // A title not found here may belong to the shape grid, whose cells are not menu items.
        // With a miss at k = 1 in {A, B, C}, the grid is given {B, C}.
        auto grid = std::find_if(cur->items.begin(), cur->items.end(),
                                 [](const MenuItem& it) { return it.view == "shapeGrid"; });
        if (grid == cur->items.end()) return false;
        if (!DocWindows::shared().menuDoc()) return false;
        return runShapeGrid(std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(k), path.end()));
      }
      if (k + 1 == path.size()) {
        item = &*at;
        break;
      }
      cur = at->submenu.get();
    }
  }
  if (!item || item->submenu || item->action.empty()) return false;
  // Validated again at the moment of running, because flags from an earlier listing may be stale.
  validate(*item, currentContext());
  platform::MenuBar::setState(item->id, item->enabled, item->on);
  if (!item->enabled) return false;
  perform(*item, false);
  return true;
}

namespace Menus {

void validateAll() {
  const MenuContext c = currentContext();
  for (MenuItem* it : theBar().items) {
    validate(*it, c);
    if (!it->separator) platform::MenuBar::setState(it->id, it->enabled, it->on);
  }
}

// Validates at once with what is known, then again when the state asked for arrives, so the menu
// need not wait for the answer.
void refresh() {
  if (app::G.STUDIO) tidyTabItems(theBar());
  validateAll();
  DocWindows::shared().askMenuState([] { validateAll(); });
}

// Several items may share one key, so all matches are gathered and the first enabled one runs.
// False means that none did.
bool key(char32_t key, unsigned mods) {
  const unsigned mask = toModel(mods);
  std::vector<MenuItem*> hits;
  for (MenuItem* it : theBar().items) {
    if (it->separator || it->submenu || it->action.empty() || !it->key) continue;
    if (it->hidden && !it->keyWhileHidden) continue;
    char32_t k = it->key;
    unsigned m = it->mask();
    // A capital in the model implies Shift: 'Z' with Command is matched as 'z' with Command and
    // Shift. The incoming letter must therefore be lower case.
    if (k >= 'A' && k <= 'Z') {
      k += 'a' - 'A';
      m |= Mod::Shift;
    }
    if (k == key && m == mask) hits.push_back(it);
  }
  if (hits.empty()) return false;
  // A key that a hidden item keeps goes to that item first.
  std::stable_partition(hits.begin(), hits.end(), [](MenuItem* it) { return it->keyWhileHidden; });
  const MenuContext c = currentContext();
  // A disabled match does not end the search; a later item with the same key may still be enabled.
  for (MenuItem* it : hits) {
    validate(*it, c);
    platform::MenuBar::setState(it->id, it->enabled, it->on);
    if (it->enabled) {
      perform(*it, true);
      return true;
    }
  }
  return false;
}

app::Json search(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  // The added space flushes the last word, so "zoom in" gives both "zoom" and "in".
  for (char ch : platform::Text::lower(text) + " ") {
    if (ch == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += ch;
    }
  }
  app::Json out = app::Json::array();
  // Without this, all_of over no words would be true and blank text would match the whole menu.
  if (words.empty()) return out;
  for (auto& e : MenuIndex::list()) {
    std::string hay;
    // {"View", "Zoom In"} becomes "view zoom in ". Words may match in any order and inside longer
    // words.
    for (auto& t : e["path"]) hay += platform::Text::lower(t.get<std::string>()) + " ";
    if (std::all_of(words.begin(), words.end(), [&](const std::string& x) { return hay.find(x) != std::string::npos; }))
      out.push_back(e);
  }
  return out;
}

// Exercises tidyTabItems() on a private copy of the bar: plants extra tab items, counts them
// before and after, and reports what remains.
app::Json tabCheck() {
  if (!built()) return app::Json{{"ok", false}};
  MenuBar bar = theBar();
  for (Menu& m : bar.menus) deepen(m);
  // The copied items list still holds pointers into the live bar, so indexing follows once the
  // copy has its own submenus.
  bar.index();
  std::vector<Menu*> tests;
  for (const char* title : {"View", "Window"})
    for (Menu& m : bar.menus)
      if (m.title == title) {
        tests.push_back(&m);
        break;
      }
  for (Menu* m : tests) {
    // A separator goes ahead of the planted rows, so removing them alone would leave it last,
    // which badSeparators detects.
    MenuItem sep;
    sep.separator = true;
    m->items.push_back(sep);
    for (const TabItemRow& row : TAB_ITEMS) {
      MenuItem planted;
      planted.title = row.title;
      planted.action = row.action;
      planted.mods = 0;
      m->items.push_back(std::move(planted));
    }
  }
  // Gives one count per TAB_ITEMS row, in table order, so before and after can be compared
  // position by position.
  auto counts = [&] {
    app::Json out = app::Json::array();
    for (const TabItemRow& row : TAB_ITEMS) {
      int n = 0;
      std::function<void(const Menu&)> walk = [&](const Menu& m) {
        for (const MenuItem& it : m.items) {
          if (it.submenu) walk(*it.submenu);
          else n += it.action == row.action;
        }
      };
      for (const Menu& m : bar.menus) walk(m);
      out.push_back(n);
    }
    return out;
  };
  app::Json before = counts();
  const int gone = tidyTabItems(bar);
  app::Json after = counts();
  bool oursKept = !tests.empty();
  if (oursKept)
    for (const TabItemRow& row : TAB_ITEMS)
      oursKept =
          oursKept && std::any_of(tests.back()->items.begin(), tests.back()->items.end(),
                                  [&](const MenuItem& it) { return it.action == row.action && it.tag == TAB_TAG; });
  bool badSeparators = false;
  for (const Menu* m : tests) {
    for (std::size_t i = 1; i < m->items.size(); ++i)
      badSeparators = badSeparators || (m->items[i].separator && m->items[i - 1].separator);
    badSeparators = badSeparators || (!m->items.empty() && m->items.back().separator);
  }
  return app::Json{
      {"before", before}, {"after", after}, {"gone", gone}, {"oursKept", oursKept}, {"badSeparators", badSeparators}};
}

void stateChanged() {
  // Many reports in one turn of the loop make one refresh.
  static bool queued = false;
  if (queued) return;
  queued = true;
  platform::Main::async([] {
    // Cleared before the refresh, so a report made during it queues another pass instead of being
    // lost.
    queued = false;
    refresh();
  });
}

void build() {
  MenuBar& bar = theBar();

  std::vector<platform::MenuBar::Item> menus;
  for (const Menu& m : bar.menus) {
    platform::MenuBar::Item top;
    top.title = m.title;
    top.hasSubmenu = true;
    top.dynamic = m.dynamic;
    for (const MenuItem& it : m.items) top.submenu.push_back(toPlatform(it));
    menus.push_back(std::move(top));
  }
  platform::MenuBar::Handlers h;
  h.activate = [](int id) {
    auto& items = theBar().items;
    // An id is a position in the flat items list, hence the range check before it is used as an
    // index.
    if (id < 0 || id >= static_cast<int>(items.size())) return;
    MenuItem& it = *items[static_cast<std::size_t>(id)];
    // Keys are validated as they come; a click sees the state of the open menu.
    if (!it.enabled) return;
    perform(it, platform::MenuBar::currentEventIsKey());
  };
  h.willOpen = [](int) { refresh(); };
  h.key = [](char32_t k, unsigned mods) { return key(k, mods); };
  h.fill = [](const std::string& name) {
    std::vector<platform::MenuBar::Entry> out;
    if (name == "recent") {
      // Stored before the rows are built from it, so row i on screen is entry i here.
      lastRecent() = recentMenu();
      for (const RecentItem& r : lastRecent()) out.push_back({r.title, r.toolTip, r.enabled, false, r.separator});
    } else if (name == "windows") {
      lastWindows().clear();
      auto list = platform::MenuBar::windows();
      if (!list.empty()) out.push_back({"", "", true, false, true});
      // An empty entry stands for the leading separator and keeps both lists in step: the first
      // window shown is index 1 in each.
      lastWindows().push_back({});
      for (platform::Window* w : list) {
        if (!w->isVisible() && !w->isMiniaturized()) continue;
        out.push_back({w->title(), "", true, w->isKey(), false});
        lastWindows().push_back(w->weak_from_this());
      }
      // Every window was skipped, so only the separator is left and it is dropped.
      if (out.size() == 1) out.clear();
    }
    return out;
  };
  h.pick = [](const std::string& name, int i) {
    if (i < 0) return;
    const auto at = static_cast<std::size_t>(i);
    if (name == "recent" && at < lastRecent().size()) {
      const RecentItem& r = lastRecent()[at];
      if (r.action == RecentItem::Action::openRecent) openRecent(r.path);
      else if (r.action == RecentItem::Action::clearRecent) clearRecent();
    } else if (name == "windows" && at < lastWindows().size()) {
      if (auto w = lastWindows()[at].lock()) {
        if (w->isMiniaturized()) w->deminiaturize();
        w->makeKeyAndOrderFront();
      }
    }
  };
  h.search = [](const std::string& text) {
    std::vector<platform::MenuBar::Entry> out;
    lastMatches().clear();
    for (auto& e : search(text)) {
      std::string shown;
      for (auto& t : e["path"]) shown += (shown.empty() ? "" : " \u203A ") + t.get<std::string>();
      out.push_back({shown, e["key"].get<std::string>(), e["on"].get<bool>(), false, false});
      lastMatches().push_back(e["path"].get<std::vector<std::string>>());
      // Stops after both lists have grown, so the twelve rows shown and the saved paths still
      // correspond.
      if (out.size() == 12) break;
    }
    return out;
  };
  h.runMatch = [](const std::string& text, int index) {
    // Searches afresh instead of using the saved paths, so an enabled match beyond the twelve
    // shown rows can still run.
    if (index < 0) {
      // Return: the first enabled match.
      for (auto& e : search(text))
        if (e["on"].get<bool>()) {
          MenuIndex::run(e["path"].get<std::vector<std::string>>());
          return;
        }
      return;
    }
    if (static_cast<std::size_t>(index) < lastMatches().size())
      MenuIndex::run(lastMatches()[static_cast<std::size_t>(index)]);
  };
  platform::MenuBar::install(menus, app::G.STUDIO ? "Help" : "", std::move(h));
  // Must follow install: the converted items carry no enabled or ticked state, and this pass
  // supplies it.
  validateAll();
  built() = true;
}

}  // namespace Menus

namespace Menus {

// Meant for a thread other than the main one, since it blocks while the main loop does the work.
app::Json items(bool noFront) {
  if (!noFront) {
    struct Wait {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
    // Shared ownership, because the answer may come after the wait has timed out and this function
    // has returned.
    auto w = std::make_shared<Wait>();
    platform::Main::async([w] {
      DocWindows::shared().askMenuState([w] {
        std::lock_guard<std::mutex> g(w->m);
        w->done = true;
        w->cv.notify_all();
      });
    });
    std::unique_lock<std::mutex> g(w->m);
    // The predicate covers an answer that came before the wait began. After two seconds the
    // listing goes ahead with the state at hand.
    w->cv.wait_for(g, std::chrono::seconds(2), [&] { return w->done; });
  }
  app::Json items;
  platform::Main::sync([&] {
    auto& dw = DocWindows::shared();
    // Set and reset within one main-loop block, so other work on that loop does not see the flag
    // raised.
    dw.testNoFront = noFront;
    items = MenuIndex::list();
    dw.testNoFront = false;
  });
  return items;
}

}  // namespace Menus

}  // namespace shell
