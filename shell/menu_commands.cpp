/*
 * Decides whether a menu item is enabled, whether it carries a tick and what happens when it runs.
 * currentContext() takes a snapshot of the documents, windows and screens, and validate() judges
 * the item against it, with ticked() reading the state the page last reported. perform() first
 * asks commandOf() for a page command and passes it to DocWindows::tell(); an empty answer sends
 * the item on to a chain of native actions matched by name. setTheme() stores the chosen theme in
 * uiTheme(), where the next snapshot picks it up.
 */
#include "shell/menu_commands.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/config.h"
#include "app/json.h"
#include "platform/core/app.h"
#include "platform/core/menu_bar.h"
#include "platform/core/tab_host.h"
#include "shell/opening.h"
#include "shell/screen_report.h"
#include "shell/settings_win.h"
#include "shell/splash.h"
#include "windows/doc_windows.h"
#include "windows/tabs.h"

namespace shell {

std::string& uiTheme() {
  static std::string t;
  return t;
}

namespace {
using windows::DocWindows;

const std::map<std::string, std::string>& fixedIds() {
  static const std::map<std::string, std::string> m = {{"cmdPlaceFile", "placefile"},
                                                       {"cmdPlaceImage", "placeimage"},
                                                       {"cmdSave", "save"},
                                                       {"cmdSaveAs", "saveas"},
                                                       {"cmdToSlide", "toslide"},
                                                       {"cmdUndo", "undo"},
                                                       {"cmdRedo", "redo"},
                                                       {"cmdSelectAll", "selectall"},
                                                       {"cmdSetup", "setup"},
                                                       {"cmdExport", "export"},
                                                       {"cmdPasteInPlace", "pasteinplace"},
                                                       {"cmdPasteInto", "pasteinto"},
                                                       {"cmdDeselect", "deselect"},
                                                       {"cmdLock", "lock"},
                                                       {"cmdUnlockAll", "unlockall"},
                                                       {"cmdHide", "hide"},
                                                       {"cmdShowAll", "showall"},
                                                       {"cmdTrimMarks", "trimmarks"},
                                                       {"cmdFitFill", "fit:fill"},
                                                       {"cmdFitProp", "fit:fitprop"},
                                                       {"cmdFitFrame", "fit:frame"},
                                                       {"cmdFitCenter", "fit:center"},
                                                       {"cmdEditImage", "editimage"},
                                                       {"cmdReplaceImage", "replaceimage"},
                                                       {"cmdUpdateImage", "updateimage"},
                                                       {"cmdShadow", "fx:shadow"},
                                                       {"cmdBevel", "fx:bevel"},
                                                       {"cmdPages", "pages"},
                                                       {"cmdEffects", "effects"},
                                                       {"cmdCharacter", "character"},
                                                       {"cmdParagraph", "paragraph"},
                                                       {"cmdCaseUpper", "case:upper"},
                                                       {"cmdCaseLower", "case:lower"},
                                                       {"cmdCaseTitle", "case:title"},
                                                       {"cmdCaseSentence", "case:sentence"},
                                                       {"cmdOutlines", "outlines"},
                                                       {"cmdZoomIn", "zoomin"},
                                                       {"cmdZoomOut", "zoomout"},
                                                       {"cmdFit", "fit"},
                                                       {"cmdFitSpread", "fitspread"},
                                                       {"cmdActual", "actual"},
                                                       {"cmdRulers", "rulers"},
                                                       {"cmdEdges", "edges"},
                                                       {"cmdGuides", "showGuides"},
                                                       {"cmdLockGuides", "lockGuides"},
                                                       {"cmdSmart", "smart"}};
  return m;
}

// Matched against the whole action name, trailing colon included, and consulted only for items
// with a target. These stay usable with no document open; other delegate items fall through to the
// rules in validate().
const std::set<std::string>& alwaysEnabled() {
  static const std::set<std::string> s = {"cmdNew",   "openDrawings", "imageTrace",  "newVector",   "cmdSettings",
                                          "cmdAbout", "openRecent:",  "clearRecent", "cmdNextDoc:", "cmdUITheme:"};
  return s;
}

// "rulers", "edges", "guides", "smart": missing or not a Boolean counts as
// on whenever the page has reported a view at all.
bool viewToggle(const app::Json& view, const char* key) { return app::field<bool>(view, key).value_or(!view.empty()); }

// Reports through decided whether this action has a tick at all. False there makes validate()
// leave the item's tick as it was, while a false result with decided true clears it.
bool ticked(const MenuItem& it, const MenuContext& c, bool& decided) {
  decided = true;
  const std::string rep = it.rep.value_or("");
  const std::string& a = it.action;
  const app::Json& v = c.view;
  const app::Json& ms = c.menuState;
  auto panelOpen = [&](const std::string& name) {
    auto p = ms.find("panels");
    if (p == ms.end() || !p->is_array()) return false;
    // One entry that is not a string discards the whole list, so no panel ticks, even if the
    // wanted name stands before the bad entry.
    for (const auto& e : *p)
      if (!e.is_string()) return false;
    for (const auto& e : *p)
      if (e.get<std::string>() == name) return true;
    return false;
  };
  if (a == "cmdMode:") {
    // No view yet means no mode is ticked. A view without a string mode counts as normal:
    // {"rulers": true} ticks the item whose argument is "normal" and clears the others.
    if (v.empty()) return false;
    auto m = v.find("mode");
    return (m != v.end() && m->is_string() ? m->get<std::string>() : std::string("normal")) == rep;
  }
  if (a == "cmdRulers") return viewToggle(v, "rulers");
  if (a == "cmdEdges") return viewToggle(v, "edges");
  if (a == "cmdGuides") return viewToggle(v, "guides");
  if (a == "cmdSmart") return viewToggle(v, "smart");
  if (a == "cmdLockGuides") return app::field<bool>(v, "lockGuides").value_or(false);
  if (a == "cmdFullScreen") return c.full;
  if (a == "cmdUITheme:") {
    // The theme in the menu state wins over the one chosen in this run. With neither known the
    // comparison is with an empty string, so Midnight and Classic Grey both stay unticked.
    auto t = ms.find("theme");
    std::string theme = t != ms.end() && t->is_string() ? t->get<std::string>() : c.uiTheme;
    return theme == rep;
  }
  if (a == "cmdPages") return panelOpen("pages");
  if (a == "cmdEffects") return panelOpen("effects");
  if (a == "cmdEditMenu:") {
    // The prefixes on this line and the next are ten characters long: "colormode:rgb" leaves
    // "rgb". "ws:panels:" has to be tested before "ws:", or "ws:panels:dock" would be compared
    // with the workspace name as "panels:dock". A missing field equals no string, so nothing
    // ticks.
    if (rep.rfind("colormode:", 0) == 0) return app::field<std::string>(ms, "colorMode") == rep.substr(10);
    if (rep.rfind("ws:panels:", 0) == 0) return app::field<std::string>(ms, "panelMode") == rep.substr(10);
    if (rep.rfind("ws:", 0) == 0) return app::field<std::string>(ms, "ws") == rep.substr(3);
    if (rep == "hiddenchars") return app::field<bool>(ms, "hiddenChars").value_or(false);
    // Other ids are looked up as panel names in full, such as "win:color". An ordinary command
    // like "group" gets a cleared tick unless the page lists a panel of that name.
    return panelOpen(rep);
  }
  decided = false;
  return false;
}

platform::Window* keyWindow() {
  for (platform::Window* w : platform::App::orderedWindows())
    if (w->isKey()) return w;
  return nullptr;
}
}  // namespace

MenuContext currentContext() {
  MenuContext c;
  auto& dw = DocWindows::shared();
  auto state = dw.keyFront();
  if (!state) state = dw.frontDoc();
  if (state) {
    if (state->view.is_object()) c.view = state->view;
    if (state->menuState.is_object()) c.menuState = state->menuState;
    // The page's own keys of the message are no view state.
    if (c.view.contains("type")) c.view.erase("type");
    // An empty view means to ticked() that nothing was reported. A leftover key would make it
    // non-empty, and Rulers, Edges, Guides and Smart would then tick by default.
    if (c.view.contains("id")) c.view.erase("id");
  }
  c.uiTheme = uiTheme();
  auto menu = dw.menuDoc();
  c.menuDoc = menu != nullptr;
  c.anyDocWin = !dw.wins.empty();
  // full has to be set before twoScreens, which reads it: moving to another screen is offered only
  // with two or more screens and the document out of full screen.
  if (menu) c.full = dw.isFull(*menu);
  if (menu) c.twoScreens = platform::Screens::list().size() >= 2 && !c.full;
  platform::Window* key = keyWindow();
  c.keyWindow = key != nullptr;
  auto keyDoc = dw.keyFront();
  c.keyDocWin = keyDoc != nullptr;
  c.keyTabs = keyDoc ? static_cast<int>(windows::tabCount(*keyDoc->window)) : 0;
  c.anyWindow = !platform::App::orderedWindows().empty();
  return c;
}

void validate(MenuItem& it, const MenuContext& c) {
  if (it.separator || it.submenu || it.action.empty()) {
    it.enabled = true;
    return;
  }
  // Targetless items return before ticked() is called, so their tick is not touched. An action
  // missing from the chain ends up enabled.
  if (!it.target) {
    // Standard actions: what the focused window can do.
    const std::string& a = it.action;
    if (a == "terminate:") it.enabled = true;
    else if (a == "cut:" || a == "copy:" || a == "paste:") it.enabled = c.keyWindow;
    else if (a == "performClose:" || a == "performMiniaturize:" || a == "performZoom:") it.enabled = c.keyWindow;
    else if (a == "arrangeInFront:") it.enabled = c.anyWindow;
    else if (a == "moveTabToNewWindow:" || a == "toggleTabOverview:") it.enabled = c.keyTabs > 1;
    else if (a == "mergeAllWindows:" || a == "toggleTabBar:") it.enabled = c.keyDocWin;
    else it.enabled = true;
    return;
  }
  bool decided = false;
  const bool on = ticked(it, c, decided);
  if (decided) it.on = on;
  // The fixed set is tested first, then the items with conditions of their own, and what is left
  // needs a document that takes menu commands. For cmdShape:, "more" asks otherShapesEnabled()
  // alone; another argument falls to the last rule.
  if (alwaysEnabled().count(it.action)) it.enabled = true;
  else if (it.action == "cmdScreenReport") it.enabled = c.anyDocWin;
  else if (it.action == "cmdOtherScreen") it.enabled = c.menuDoc && c.twoScreens;
  else if (it.action == "cmdShape:" && it.rep == "more") it.enabled = otherShapesEnabled();
  else it.enabled = c.menuDoc;
}

std::string commandOf(const MenuItem& it, bool fromKey) {
  const std::string rep = it.rep.value_or("");
  const std::string& a = it.action;
  if (auto f = fixedIds().find(a); f != fixedIds().end()) return f->second;
  if (a == "cmdEditMenu:") {
    // The hidden twin in the Object menu carries this id to hold a second key. A key press is sent
    // as a command of its own, a click as the plain one.
    if (rep == "frameoptions:b") return fromKey ? "frameoptions:key" : "frameoptions";
    return rep;
  }
  if (a == "cmdSel:") return "sel:" + rep;
  // A missing argument gets a default, an empty one does not: cmdMode: without rep gives
  // "mode:normal", with an empty rep "mode:".
  if (a == "cmdMode:") return "mode:" + (it.rep ? rep : std::string("normal"));
  if (a == "cmdShape:") return "shape:" + (it.rep ? rep : std::string("rect"));
  return "";
}

namespace {
// Steps through the tab group when the focused window shares one, otherwise through the visible
// windows; both wrap round. With no focused window it does nothing.
void nextDoc(bool back) {
  platform::Window* w = keyWindow();
  if (!w) return;
  auto group = platform::Tabs::group(*w);
  if (group.size() > 1) {
    auto at = std::find(group.begin(), group.end(), platform::Tabs::selected(*w));
    if (at == group.end()) return;
    std::size_t i = static_cast<std::size_t>(at - group.begin()), n = group.size();
    // n is added before subtracting because the indexes are unsigned: back from tab 0 of 3 is (0 +
    // 3 - 1) % 3 = 2, forward from tab 2 is 3 % 3 = 0.
    platform::Tabs::select(*group[back ? (i + n - 1) % n : (i + 1) % n]);
    return;
  }
  // The program's windows in the order they were made, Settings left out.
  std::vector<platform::Window*> list;
  for (platform::Window* c : platform::MenuBar::windows())
    if (c->isVisible() && c->title() != "Settings") list.push_back(c);
  auto at = std::find(list.begin(), list.end(), w);
  const std::size_t n = list.size();
  if (n < 2 || at == list.end()) return;
  const std::size_t i = static_cast<std::size_t>(at - list.begin());
  list[back ? (i + n - 1) % n : (i + 1) % n]->makeKeyAndOrderFront();
}

void setTheme(const std::string& rep) {
  // Anything but "classic" becomes "midnight", so just these two words can end up in the script
  // text. The script does nothing in a page that has no QuillBayUITheme.
  const std::string theme = rep == "classic" ? "classic" : "midnight";
  const std::string script = "window.QuillBayUITheme && QuillBayUITheme.set('" + theme + "')";
  uiTheme() = theme;
  auto& dw = DocWindows::shared();
  // ticked() prefers the theme in the menu state, so it is written into each open document at
  // once; otherwise the tick could stay on the old theme until the page reported again.
  for (auto& [id, d] : dw.wins) d->menuState["theme"] = theme;
  auto key = dw.keyFront();
  dw.tell("uitheme:" + theme);
  // The focused document is skipped here; with none focused, key is null and each document runs
  // the script.
  for (auto& [id, d] : dw.wins)
    if (d != key) d->web->view().evaluate(script);
  for (platform::Window* w : {dw.startWindow(), SettingsWin::shared().window()})
    if (w)
      if (auto v = w->content()) v->evaluate(script);
}
}  // namespace

void perform(const MenuItem& it, bool fromKey) {
  auto& dw = DocWindows::shared();
  const std::string& a = it.action;
  const std::string rep = it.rep.value_or("");
  // The id is empty for native actions. cmdEditMenu: is sent even with an empty argument, so it
  // ends here and never reaches the native chain.
  if (std::string id = commandOf(it, fromKey); !id.empty() || a == "cmdEditMenu:" || a == "cmdSel:") {
    dw.tell(id);
    return;
  }
  platform::Window* key = keyWindow();
  if (a == "cmdNew") dw.showStart();
  else if (a == "cmdSettings") SettingsWin::shared().show();
  else if (a == "cmdAbout") {
    if (Splash::shared().isShowing()) Splash::shared().close(false);
    Splash::shared().show(true);
  } else if (a == "cmdNextDoc:") nextDoc(rep == "prev");
  else if (a == "cmdFullScreen") {
    if (auto d = dw.menuDoc()) dw.toggleFull(*d);
  } else if (a == "cmdOtherScreen") {
    if (auto d = dw.keyFront()) windows::toOtherScreen(*d->window);
  } else if (a == "cmdUITheme:") setTheme(rep);
  else if (a == "cmdScreenReport") cmdScreenReport();
  else if (a == "openDrawings") openDrawings();
  else if (a == "imageTrace") imageTrace();
  else if (a == "newVector") newVector();
  else if (a == "cut:" || a == "copy:" || a == "paste:") platform::MenuBar::editCommand(a.substr(0, a.size() - 1));
  else if (a == "performClose:") {
    if (key) key->performClose();
  } else if (a == "performMiniaturize:") {
    if (key) key->miniaturize();
  } else if (a == "performZoom:") {
    if (key) key->zoom();
  } else if (a == "arrangeInFront:") {
    // Walked from the end of the list, so its first visible window is ordered front last and
    // finishes on top; hidden windows stay hidden.
    auto all = platform::App::orderedWindows();
    for (auto w = all.rbegin(); w != all.rend(); ++w)
      if ((*w)->isVisible()) (*w)->orderFront();
  } else if (a == "terminate:") {
    if (dw.hooks.quit) dw.hooks.quit();
  } else if (a == "moveTabToNewWindow:") {
    if (key) platform::Tabs::moveOut(*key);
  } else if (a == "mergeAllWindows:") {
    if (key) platform::Tabs::mergeAll(*key);
  } else if (a == "toggleTabBar:") {
    if (key) platform::Tabs::showBar(*key);
  } else if (a == "toggleTabOverview:") {
    if (key) platform::Tabs::showAll(*key);
  }
}

}  // namespace shell
