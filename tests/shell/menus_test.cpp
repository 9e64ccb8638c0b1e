// The menu bars as built: golden snapshots of both, the key texts, the
// ticks and the enabling rules, the special characters and the tidying of
// window-tab items.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "shell/menu_commands.h"
#include "shell/menu_model.h"
#include "shell/insert_characters.h"

using namespace shell;
using Json = app::Json;

namespace {

// Gives an empty string when the file cannot be opened, so an absent golden file shows up as a
// difference in golden().
std::string readText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Compares with the golden file; ZQ_UPDATE_GOLDEN=1 writes it instead.
void golden(const std::string& name, const std::string& text) {
  const std::string path = std::string(ZQ_FIXTURES) + "/menus/" + name;
  if (getenv("ZQ_UPDATE_GOLDEN")) std::ofstream(path) << text;
  EXPECT_EQ(text, readText(path)) << "the bar differs from " << path;
}

// Separators do not count, and a submenu counts as one item for its title. With A, a separator and
// B holding two items, the result is 2, or 4 when deep.
int count(const Menu& m, bool deep) {
  int n = 0;
  for (const MenuItem& it : m.items) {
    if (!it.separator) ++n;
    if (deep && it.submenu) n += count(*it.submenu, true);
  }
  return n;
}

}  // namespace

TEST(MenuBars, StudioBarMatchesItsSnapshot) {
  MenuBar bar = buildStudioBar();
  golden("studio_bar.txt", snapshot(bar));
  std::vector<std::string> titles;
  for (const Menu& m : bar.menus) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Select", "Object", "Table", "ZAR", "Layout", "Type",
                                              "View", "Window", "Help"}));
  // Counted at the top level only, without separators.
  EXPECT_EQ(count(*bar.menu("ZAR"), false), 24);
  // The application menu's items end Help, Edit and File, after a separator.
  for (auto [menu, title] :
       {std::pair{"Help", "About NORVANTA"}, {"Edit", "Settings\u2026"}, {"File", "Quit NORVANTA"}}) {
    const auto& items = bar.menu(menu)->items;
    // The check two lines on reads the item before the last, and with fewer than two items the
    // unsigned index would wrap round.
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items.back().title, title);
    EXPECT_TRUE(items[items.size() - 2].separator) << menu;
  }
  // Borders stands right after Cell Options…
  const auto& table = bar.menu("Table")->items;
  // Written as i + 1 < size because size() is unsigned and size() - 1 would wrap on an empty menu;
  // it also keeps table[i + 1] in range.
  for (std::size_t i = 0; i + 1 < table.size(); ++i) {
    if (table[i].rep == "table:cellopts") {
      EXPECT_EQ(table[i + 1].title, "Borders");
    }
  }
  // Every item is numbered in menu order.
  for (std::size_t i = 0; i < bar.items.size(); ++i) EXPECT_EQ(bar.items[i]->id, static_cast<int>(i));
}

TEST(MenuBars, CompanionBarMatchesItsSnapshot) {
  MenuBar bar = buildCompanionBar();
  golden("companion_bar.txt", snapshot(bar));
  // ASSERT, because the lines below index the menus directly.
  ASSERT_EQ(bar.menus.size(), 3u);
  EXPECT_EQ(bar.menus[0].title, "File");
  EXPECT_EQ(bar.menus[0].items.back().title, "Quit ZAR Quill Bay Ambrel");
  EXPECT_EQ(bar.menus[1].items.back().title, "Settings\u2026");
}

TEST(MenuBars, KeyTexts) {
  constexpr unsigned C = Mod::Command, O = Mod::Option, S = Mod::Shift, K = Mod::Control;
  // The signs come in a fixed order whatever the order of the mask: Control, Option, Shift,
  // Command, then the key. A capital letter brings Shift with it, so 'S' with Command reads the
  // same as 's' with Command and Shift. Key 0 gives an empty text even with modifiers set.
  struct Case {
    char32_t key;
    unsigned mask;
    const char* text;
  } cases[] = {
      {'s', C, "\u2318S"},
      {'s', C | S, "\u21E7\u2318S"},
      {'S', C, "\u21E7\u2318S"},
      {'\r', C, "\u2318\u21A9"},
      {FKEY(10), C | S, "\u21E7\u2318F10"},
      {FKEY(7), 0, "F7"},
      {FKEY(35), 0, "F35"},
      {'n', S | O | C, "\u2325\u21E7\u2318N"},
      {'m', C | K, "\u2303\u2318M"},
      {'\\', C | S, "\u21E7\u2318\\"},
      {0x1B, 0, "\u238B"},
      {' ', C, "\u2318Space"},
      {0xF72C, 0, "\u21DE"},
      {0x7F, C, "\u2318\u232B"},
      {0, C | S, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(keyText(c.key, c.mask), c.text) << static_cast<unsigned>(c.key);
}

TEST(MenuBars, SpecialCharacters) {
  auto items = SpecialChars::items(true, "cmdEditMenu:");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, "Insert Special Character");
  EXPECT_EQ(items[1].title, "Insert White Space");
  std::vector<std::size_t> sizes;
  for (const MenuItem& g : items[0].submenu->items) {
    // A group only opens its submenu, so it has no action; the rows inside carry the action, and
    // rep tells them apart.
    EXPECT_TRUE(g.action.empty());
    sizes.push_back(g.submenu->items.size());
    for (const MenuItem& r : g.submenu->items) {
      EXPECT_EQ(r.action, "cmdEditMenu:");
      EXPECT_TRUE(r.target);
      // Comparing two conditions checks both directions: the page number has a key, and no other
      // row has one.
      EXPECT_EQ(r.key != 0, r.rep == "pagenumber") << r.title;
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 1, 4, 6, 3}));
  EXPECT_EQ(items[1].submenu->items.size(), 11u);
  EXPECT_EQ(items[0].submenu->items[2].submenu->items[0].rep, "char:emdash");
  // Two calls make two sets.
  auto again = SpecialChars::items(true, "cmdEditMenu:");
  // Compared by address. With separate submenus, an item added to one set does not turn up in the
  // other.
  EXPECT_NE(again[0].submenu.get(), items[0].submenu.get());
  // The context menu's copy.
  auto ctx = SpecialChars::contextItems();
  ASSERT_EQ(ctx.size(), 2u);
  // These are not MenuItems: the submenu is indexed directly, and the command stands in
  // represented instead of rep.
  EXPECT_FALSE(ctx[0].action);
  EXPECT_EQ(ctx[0].submenu[1].submenu[0].represented, "pagenumber");
}

TEST(MenuBars, TidyingTabItemsKeepsOursAndItsSeparators) {
  MenuBar bar = buildStudioBar();
  EXPECT_EQ(tidyTabItems(bar), 0);  // nothing plants tab items here
  // Items the way a desktop would add them: untagged, with separators.
  Menu& win = bar.menus[9];
  const std::size_t before = win.items.size();
  MenuItem sep;
  sep.separator = true;
  // Six entries are planted in Window: a separator, four tab items and another separator. All six
  // have to go again for the size to return to before.
  win.items.push_back(sep);
  for (const char* sel : {"moveTabToNewWindow:", "mergeAllWindows:", "toggleTabBar:", "toggleTabOverview:"}) {
    MenuItem it;
    it.title = sel;
    it.action = sel;
    win.items.push_back(it);
  }
  win.items.push_back(sep);
  MenuItem nested;
  nested.title = "x";
  nested.action = "toggleTabBar:";
  // Growing win.items can move its elements, while bar.items holds pointers to them, so the bar is
  // indexed again before it is used. The same holds after the nested item is added below.
  bar.index();
  for (MenuItem& it : win.items)
    if (it.title == "Workspace") it.submenu->items.push_back(nested);
  bar.index();
  // The four items planted in Window and the one nested under Workspace. The separators are
  // removed but not counted.
  EXPECT_EQ(tidyTabItems(bar), 5);
  EXPECT_EQ(win.items.size(), before);
  EXPECT_FALSE(win.items.back().separator);
  int tagged = 0;
  // The tag marks the bar's own tab items, which must survive. This five has nothing to do with
  // the five removed above, which were untagged.
  for (const MenuItem& it : win.items) tagged += it.tag == TAB_TAG;
  EXPECT_EQ(tagged, 5);
  // A second run finds nothing left to do, so tidying may be repeated.
  EXPECT_EQ(tidyTabItems(bar), 0);
}

TEST(MenuBars, TicksFollowTheReportedStates) {
  MenuBar bar = buildStudioBar();
  // An empty view means nothing was reported, and no view item is ticked. Once any key is there,
  // the others take defaults: {"rulers": true} ticks Normal, {"mode": "normal"} ticks the rulers
  // but not Lock Guides. A value of the wrong type falls back to the default as well, so "yes"
  // leaves the rulers ticked.
  struct Case {
    std::vector<std::string> path;
    // Types are strict in the state too: panels has to be an array, so the bare string "layers"
    // ticks nothing, and hiddenChars has to be true, not 1.
    Json view, state;
    // The program's own theme, used when the state names none. With "classic" here and "midnight"
    // in the state, Classic Grey is not ticked.
    std::string theme;
    bool on;
  } cases[] = {
      {{"View", "Screen Mode", "Preview"}, {{"mode", "preview"}}, {}, "", true},
      {{"View", "Screen Mode", "Normal"}, {{"mode", "preview"}}, {}, "", false},
      {{"View", "Screen Mode", "Normal"}, {{"rulers", true}}, {}, "", true},
      {{"View", "Screen Mode", "Normal"}, Json::object(), {}, "", false},
      {{"View", "Show / Hide Rulers"}, {{"mode", "normal"}}, {}, "", true},
      {{"View", "Show / Hide Rulers"}, {{"rulers", false}}, {}, "", false},
      {{"View", "Show / Hide Rulers"}, {{"rulers", "yes"}}, {}, "", true},
      {{"View", "Show / Hide Rulers"}, Json::object(), {}, "", false},
      {{"View", "Grids & Guides", "Lock Guides"}, {{"mode", "normal"}}, {}, "", false},
      {{"View", "Grids & Guides", "Lock Guides"}, {{"lockGuides", true}}, {}, "", true},
      {{"View", "Grids & Guides", "Show / Hide Guides"}, {{"guides", false}}, {}, "", false},
      {{"Window", "Interface Theme", "Classic Grey"}, {}, {}, "classic", true},
      {{"Window", "Interface Theme", "Classic Grey"}, {}, {{"theme", "midnight"}}, "classic", false},
      {{"Window", "Interface Theme", "Midnight"}, {}, {}, "", false},
      {{"Window", "Layers"}, {}, {{"panels", {"layers"}}}, "", true},
      {{"Window", "Layers"}, {}, {{"panels", "layers"}}, "", false},
      {{"Window", "Pages"}, {}, {{"panels", {"pages"}}}, "", true},
      {{"Window", "Effects"}, {}, {{"panels", {"effects"}}}, "", true},
      {{"Window", "Workspace", "Essentials"}, {}, {{"ws", "Essentials"}}, "", true},
      {{"Window", "Workspace", "Panels Open Floating"}, {}, {{"panelMode", "float"}, {"ws", "panels:float"}}, "", true},
      {{"Window", "Workspace", "Panels Open in the Column"}, {}, {{"panelMode", "float"}}, "", false},
      {{"File", "Document Color Mode", "CMYK Color"}, {}, {{"colorMode", "cmyk"}}, "", true},
      {{"File", "Document Color Mode", "RGB Color"}, {}, {{"colorMode", "cmyk"}}, "", false},
      {{"Type", "Show Hidden Characters"}, {}, {{"hiddenChars", true}}, "", true},
      {{"Type", "Show Hidden Characters"}, {}, {{"hiddenChars", 1}}, "", false},
  };
  for (const Case& c : cases) {
    MenuItem* it = bar.find(c.path);
    ASSERT_NE(it, nullptr) << c.path.back();
    MenuContext ctx;
    // A row written as {} holds a null Json, which is turned into an empty object here, so
    // validate() gets an object in either case.
    ctx.view = c.view.is_object() ? c.view : Json::object();
    ctx.menuState = c.state.is_object() ? c.state : Json::object();
    ctx.uiTheme = c.theme;
    // Starts from the opposite of the expected value, so an item that validate() leaves untouched
    // fails.
    it->on = !c.on;
    validate(*it, ctx);
    EXPECT_EQ(it->on, c.on) << c.path.back() << " " << c.view.dump() << " " << c.state.dump();
  }
}

TEST(MenuBars, EnablingFollowsTheDocumentThatTakesCommands) {
  MenuBar bar = buildStudioBar();
  // Each pair of rows isolates the flag that decides. Save and the special characters need
  // menuDoc; Report a Screen Problem follows anyDocWin even without menuDoc; Move Tab differs only
  // in twoScreens; Copy follows keyWindow, so it works with no document and is off with one when
  // no window has the keys.
  struct Case {
    std::vector<std::string> path;
    bool menuDoc, anyDocWin, twoScreens, keyWindow;
    bool enabled;
  } cases[] = {
      {{"File", "Save"}, false, false, false, false, false},
      {{"File", "Save"}, true, true, false, false, true},
      {{"File", "New\u2026"}, false, false, false, false, true},
      {{"File", "Open\u2026"}, false, false, false, false, true},
      {{"Help", "About NORVANTA"}, false, false, false, false, true},
      {{"Edit", "Settings\u2026"}, false, false, false, false, true},
      {{"File", "Quit NORVANTA"}, false, false, false, false, true},
      {{"Window", "Interface Theme", "Midnight"}, false, false, false, false, true},
      {{"Window", "Next Document"}, false, false, false, false, true},
      {{"Help", "Report a Screen Problem\u2026"}, false, true, false, false, true},
      {{"Help", "Report a Screen Problem\u2026"}, true, false, false, false, false},
      {{"Window", "Move Tab to Other Screen"}, true, true, false, true, false},
      {{"Window", "Move Tab to Other Screen"}, true, true, true, true, true},
      {{"Edit", "Copy"}, false, false, false, true, true},
      {{"Edit", "Copy"}, true, true, false, false, false},
      {{"Type", "Insert Special Character", "Hyphens and Dashes", "Em Dash"}, false, true, false, true, false},
      {{"Type", "Insert Special Character", "Hyphens and Dashes", "Em Dash"}, true, true, false, true, true},
  };
  for (const Case& c : cases) {
    MenuItem* it = bar.find(c.path);
    ASSERT_NE(it, nullptr) << c.path.back();
    MenuContext ctx;
    ctx.menuDoc = c.menuDoc;
    ctx.anyDocWin = c.anyDocWin;
    ctx.twoScreens = c.twoScreens;
    ctx.keyWindow = c.keyWindow;
    validate(*it, ctx);
    EXPECT_EQ(it->enabled, c.enabled) << c.path.back();
  }
}

TEST(MenuBars, CommandIds) {
  MenuBar bar = buildStudioBar();
  // The id is the text that appears after "page menu" in the program's log. An empty id, as for
  // Next Document, means the item has no such command. fromKey alone does not change the id: Text
  // Frame Options stays "frameoptions" even with it set.
  struct Case {
    std::vector<std::string> path;
    bool fromKey;
    const char* id;
  } cases[] = {
      {{"File", "Save"}, false, "save"},
      {{"View", "Zoom In"}, false, "zoomin"},
      {{"View", "Grids & Guides", "Show / Hide Guides"}, false, "showGuides"},
      {{"Select", "Same", "Fill Color"}, false, "sel:same:fill"},
      {{"Select", "All on Active Artboard"}, true, "sel:artboard"},
      {{"View", "Screen Mode", "Bleed"}, false, "mode:bleed"},
      {{"Object", "Convert Shape", "Other Shapes\u2026"}, false, "shape:more"},
      {{"Object", "Text Frame Options\u2026"}, true, "frameoptions"},
      {{"Type", "Insert Special Character", "Markers", "Current Page Number"}, false, "pagenumber"},
      {{"Table", "Borders", "Border Pen\u2026"}, false, "table:borderpen"},
      {{"Table", "Borders", "Top Border"}, false, "table:border:top"},
      {{"Window", "Layers"}, false, "layers"},
      {{"Window", "Next Document"}, false, ""},
  };
  for (const Case& c : cases) {
    MenuItem* it = bar.find(c.path);
    ASSERT_NE(it, nullptr) << c.path.back();
    EXPECT_EQ(commandOf(*it, c.fromKey), c.id) << c.path.back();
  }
  // The hidden twin tells a key from a menu choice.
  MenuItem* twin = nullptr;
  // Looked up by rep in the flat list, which holds hidden items too.
  for (MenuItem* it : bar.items)
    if (it->rep == "frameoptions:b") twin = it;
  ASSERT_NE(twin, nullptr);
  // Not shown in the menu, yet its shortcut still works. That lets one command report two origins:
  // ":key" when the shortcut ran it, the plain id otherwise.
  EXPECT_TRUE(twin->hidden && twin->keyWhileHidden);
  EXPECT_EQ(commandOf(*twin, true), "frameoptions:key");
  EXPECT_EQ(commandOf(*twin, false), "frameoptions");
  // Defaults of the argument actions.
  for (auto [action, command] :
       {std::pair{"cmdMode:", "mode:normal"}, {"cmdShape:", "shape:rect"}, {"cmdSel:", "sel:"}}) {
    // Built without a rep, so commandOf() has to supply the argument itself. cmdSel: has no
    // default and yields the bare prefix "sel:".
    MenuItem it;
    it.title = "x";
    it.action = action;
    EXPECT_EQ(commandOf(it, false), command) << action;
  }
}
