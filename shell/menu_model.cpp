/*
 * Numbers, searches, prints and tidies the tree of menus, and turns key equivalents into display
 * text. theBar() builds the tree once for the running mode, and index() flattens it into a list of
 * pointers whose positions are the item ids. Those pointers go into the menus' own vectors, so a
 * change to the tree needs another index(), as tidyTabItems() does after removing rows.
 */
#include "shell/menu_model.h"

#include <cwctype>
#include <functional>
#include <map>
#include <set>

#include "app/config.h"

namespace shell {

// The leading byte tells the length and each later byte carries six bits. U+2026 takes the
// three-byte branch: 0xE0 | 2, 0x80 | 0, 0x80 | 0x26, that is E2 80 A6.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

namespace {
// The panels of the Window menu: their ids tick when the page lists them open.
bool panelFamily(const std::string& rep) {
  static const std::set<std::string> panels = {
      "win:recolor",    "themes",  "optbar",  "taskbar", "adjust",   "win:color",  "win:swatches", "win:align",
      "win:pathfinder", "stroke",  "links",   "layers",  "textwrap", "pstyles",    "cstyles",      "glyphs",
      "brushes",        "gstyles", "symbols", "library", "claude",   "zar:design", "zar:logo",     "writing"};
  return panels.count(rep) > 0;
}
}  // namespace

// Has to agree with ticked() in menu_commands.cpp: an action given a tick there belongs here too.
// For cmdEditMenu: it depends on the argument, since ordinary commands share that action.
bool MenuItem::tickable() const {
  static const std::set<std::string> actions = {"cmdMode:",      "cmdRulers",   "cmdEdges", "cmdGuides", "cmdSmart",
                                                "cmdLockGuides", "cmdUITheme:", "cmdPages", "cmdEffects", "cmdFullScreen"};
  if (actions.count(action)) return true;
  if (action != "cmdEditMenu:" || !rep) return false;
  const std::string& r = *rep;
  return r.rfind("colormode:", 0) == 0 || r.rfind("ws:", 0) == 0 || r == "hiddenchars" || panelFamily(r);
}

// Ids run from 0 in reading order, separators included, a parent before the rows of its submenu,
// so items[it.id] is the item itself.
void MenuBar::index() {
  items.clear();
  std::function<void(Menu&)> walk = [&](Menu& m) {
    for (MenuItem& it : m.items) {
      it.id = static_cast<int>(items.size());
      items.push_back(&it);
      if (it.submenu) walk(*it.submenu);
    }
  };
  for (Menu& m : menus) walk(m);
}

MenuItem* MenuBar::find(const std::vector<std::string>& path) {
  if (path.size() < 2) return nullptr;
  Menu* cur = nullptr;
  for (Menu& m : menus)
    if (m.title == path[0]) {
      cur = &m;
      break;
    }
  // Needs a menu title and at least one item title. A step into an item without a submenu sets cur
  // to null, which ends the loop with no result.
  for (std::size_t k = 1; cur && k < path.size(); ++k) {
    MenuItem* hit = nullptr;
    for (MenuItem& it : cur->items)
      if (!it.separator && it.title == path[k]) {
        hit = &it;
        break;
      }
    if (!hit) return nullptr;
    if (k + 1 == path.size()) return hit;
    cur = hit->submenu.get();
  }
  return nullptr;
}

const Menu* MenuBar::menu(const std::string& title) const {
  for (const Menu& m : menus)
    if (m.title == title) return &m;
  return nullptr;
}

MenuBar& theBar() {
  static MenuBar bar = app::G.STUDIO ? buildStudioBar() : buildCompanionBar();
  return bar;
}

std::string keyText(char32_t key, unsigned mask) {
  if (!key) return "";
  std::string out;
  if (mask & Mod::Control) out += "\u2303";
  if (mask & Mod::Option) out += "\u2325";
  // An upper-case letter implies Shift even when the mask lacks it. The range test keeps the
  // character within a 16-bit wint_t.
  const bool upper = key < 0x10000 && std::towlower(static_cast<wint_t>(key)) != static_cast<wint_t>(key);
  if ((mask & Mod::Shift) || upper) out += "\u21E7";
  if (mask & Mod::Command) out += "\u2318";
  // 0xF704 - 0xF703 = 1 gives F1, and the last one, 0xF726, gives F35.
  if (key >= 0xF704 && key <= 0xF726) return out + "F" + std::to_string(key - 0xF703);
  static const std::map<char32_t, const char*> table = {
      {0x0D, "\u21A9"},   {0x08, "\u232B"},   {0x7F, "\u232B"},   {0x1B, "\u238B"},   {0x20, "Space"},
      {0x09, "\u21E5"},   {0xF700, "\u2191"}, {0xF701, "\u2193"}, {0xF702, "\u2190"}, {0xF703, "\u2192"},
      {0xF728, "\u2326"}, {0xF729, "\u2196"}, {0xF72B, "\u2198"}, {0xF72C, "\u21DE"}, {0xF72D, "\u21DF"}};
  if (auto it = table.find(key); it != table.end()) return out + it->second;
  const char32_t up = key < 0x10000 ? static_cast<char32_t>(std::towupper(static_cast<wint_t>(key))) : key;
  return out + utf8(up);
}

std::string keyText(const MenuItem& item) { return keyText(item.key, item.mask()); }

int tidyTabItems(MenuBar& bar) {
  std::set<std::string> tabSelectors;
  for (const TabItemRow& row : TAB_ITEMS) tabSelectors.insert(row.action);
  int removed = 0;
  std::function<void(Menu&)> walk = [&](Menu& m) {
    bool changed = false;
    // Backwards, so erasing row i does not shift the rows still to be looked at.
    for (std::size_t i = m.items.size(); i-- > 0;) {
      MenuItem& it = m.items[i];
      if (it.submenu) {
        walk(*it.submenu);
      } else if (!it.action.empty() && tabSelectors.count(it.action) && it.tag != TAB_TAG) {
        m.items.erase(m.items.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
        changed = true;
      }
    }
    // Separators are tidied only in a menu that lost a row itself.
    if (!changed) return;
    std::vector<MenuItem> kept;
    for (std::size_t i = 0; i < m.items.size(); ++i) {
      const bool sep = m.items[i].separator;
      // The previous row may already have been moved into kept, but moving only copies the
      // separator flag, so it can still be read. Of a run of separators the first stays, and at
      // the top of the menu none does.
      if (sep && (i == 0 || m.items[i - 1].separator)) continue;
      kept.push_back(std::move(m.items[i]));
    }
    if (!kept.empty() && kept.back().separator) kept.pop_back();
    m.items = std::move(kept);
  };
  for (Menu& m : bar.menus) walk(m);
  // Erasing and moving rows leaves the old pointers in bar.items invalid.
  if (removed) bar.index();
  return removed;
}

std::string snapshot(const MenuBar& bar) {
  std::string out;
  std::function<void(const Menu&, int)> walk = [&](const Menu& m, int depth) {
    const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
    for (const MenuItem& it : m.items) {
      if (it.separator) {
        out += pad + "---\n";
        continue;
      }
      std::string line = pad + it.title;
      if (!it.view.empty()) line += " [view " + it.view + "]";
      if (!it.action.empty()) line += " | " + it.action + (it.target ? "" : " (no target)");
      if (it.rep) line += " \"" + *it.rep + "\"";
      if (it.key) line += " | " + keyText(it);
      if (it.tag) line += " | tag " + std::to_string(it.tag);
      if (it.hidden) line += " | hidden";
      if (it.keyWhileHidden) line += ", key while hidden";
      if (!it.toolTip.empty()) line += " | tip: " + it.toolTip;
      out += line + "\n";
      if (it.submenu) {
        if (!it.submenu->autoEnables) out += pad + "  (enabled by hand)\n";
        walk(*it.submenu, depth + 1);
      }
    }
    if (!m.dynamic.empty()) out += pad + "<filled on opening: " + m.dynamic + ">\n";
  };
  for (const Menu& m : bar.menus) {
    out += "# " + m.title + "\n";
    walk(m, 1);
  }
  return out;
}

}  // namespace shell
