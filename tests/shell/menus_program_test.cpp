// The menu bar of the real program: GET /menus, the page's menu state and
// "menu" messages in page-test mode, and real keys, the bar and its search
// in a focused document window under the test session's X display.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The process name stands in parentheses and may hold spaces or ')' itself, so the last ')' is the
// one to trust; the state letter is two characters after it. In "42 (a) b) S 1" that is 'S'. Text
// without a ')' counts as not alive, and so does a zombie, state 'Z'.
bool alive(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// One run of the program with its own directory, temporary folder and port. The order of use is
// besidePage() first, so that the files lie there when the page loads, then start(), then newDoc()
// and the waits on the log.
struct MenuRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("menus");
  int port = freePort();
  Child child;
  // Read from disk on each call, so logHas() can poll it while the program is still writing. The
  // port in the name ties the log to this run.
  std::string log() const { return readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log"); }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // when this returns.
  void besidePage(const std::string& name, const Json& j) {
    std::ofstream(prog.dir() + "/Resources/web/" + name) << j.dump();
  }
  // Entries in extra win over those of unattendedEnv with the same name, because they are assigned
  // last. A failed ASSERT in here leaves only start(), not the test that called it.
  void start(std::map<std::string, std::string> extra = {}) {
    // Each document in a window of its own.
    fs::create_directories(tmp + "/config/norvanta");
    // On disk before the launch below, so the setting is there from the program's first look at
    // its configuration.
    std::ofstream(tmp + "/config/norvanta/" + ZQ_SUITE_TEST + ".json") << Json{{"docTabs", false}}.dump();
    auto env = unattendedEnv(port, tmp);
    for (auto& [k, v] : extra) env[k] = v;
    // The qualified name is needed: inside this struct a plain start would find the member, which
    // hides the free function.
    child = testing_support::start(prog.exe(), {}, env);
    ASSERT_TRUE(waitForPort(port, 15)) << "the program did not listen";
  }
  // The query brings its own '?', as in "?front=none". A body that is not JSON makes parse throw,
  // which fails the test.
  Json menus(const std::string& query = "") { return Json::parse(get(port, "/menus" + query).body); }
  // The reply is not looked at. A caller learns that the document is up from firstWindow() or from
  // a log line.
  void newDoc() { get(port, "/new", {"Content-Type: application/json"}, "POST", "{}"); }
  // The X window of the first new document, once it shows; empty if none does.
  std::string firstWindow() {
    std::string win;
    // The --all switch makes xdotool require both the process id and the name, where it would
    // otherwise accept either. The anchors ^ and $ keep out windows that merely contain
    // "Untitled-1" in their title.
    until(
        [&] {
          auto ids = lines(sh("xdotool search --all --onlyvisible --pid " + std::to_string(child.pid) +
                              " --name '^Untitled-1$' 2>/dev/null"));
          if (ids.empty()) return false;
          win = ids[0];
          return true;
        },
        30);
    return win;
  }
  // Searches the whole log for a plain substring, so a line written before the call satisfies the
  // wait too. Wait for a text that no earlier step of the same test can have logged.
  bool logHas(const std::string& s, double seconds = 20) {
    return until([&] { return log().find(s) != std::string::npos; }, seconds);
  }
  // Also runs when an ASSERT ends the test early. The pid is checked first because start() may not
  // have launched anything, and alive() avoids stopping a process that has already ended.
  ~MenuRun() {
    if (child.pid > 0 && alive(child.pid)) stop(child);
  }
};

// The whole path has to match, title by title, and the first match wins. The pointer leads into
// items, so it is good only as long as that Json lives unchanged; null means no such entry.
const Json* entry(const Json& items, const std::vector<std::string>& path) {
  for (const auto& e : items)
    if (e["path"] == path) return &e;
  return nullptr;
}
// An entry that does not exist and one without a tick both give false. A test for "not ticked"
// therefore has to establish first that the entry exists.
bool checked(const Json& items, const std::vector<std::string>& path) {
  const Json* e = entry(items, path);
  return e && e->value("checked", false);
}

}  // namespace

TEST(MenusProgram, TheIndexWithoutADocument) {
  MenuRun r;
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", ""}, {"ZQUILL_FILES_TEST_PAGES", "1"}});
  Json reply = r.menus();
  ASSERT_EQ(reply["ok"], true);
  const Json& items = reply["items"];
  // The first five rows need a document and are listed with "on" false, since this test opens
  // none; the last three work without one. An empty key text means the item shows no shortcut.
  struct Case {
    std::vector<std::string> path;
    const char* key;
    const char* sel;
    bool on;
  } cases[] = {
      {{"File", "Save"}, "\u2318S", "cmdSave", false},
      {{"File", "Save As\u2026"}, "\u21E7\u2318S", "cmdSaveAs", false},
      {{"File", "Place on Slide"}, "\u2318\u21A9", "cmdToSlide", false},
      {{"Window", "Effects"}, "\u21E7\u2318F10", "cmdEffects", false},
      {{"Type", "Insert Special Character", "Markers", "Current Page Number"},
       "\u2325\u21E7\u2318N",
       "cmdEditMenu:",
       false},
      {{"Help", "About NORVANTA"}, "", "cmdAbout", true},
      {{"Edit", "Settings\u2026"}, "\u2318K", "cmdSettings", true},
      {{"File", "Quit NORVANTA"}, "\u2318Q", "terminate:", true},
  };
  for (const Case& c : cases) {
    const Json* e = entry(items, c.path);
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(e, nullptr) << c.path.back();
    EXPECT_EQ((*e)["key"], c.key) << c.path.back();
    EXPECT_EQ((*e)["sel"], c.sel) << c.path.back();
    EXPECT_EQ((*e)["on"], c.on) << c.path.back();
  }
  // "cmd" is left out where the selector alone names the command. The special characters share the
  // selector cmdEditMenu:, so their entries need it to be told apart.
  EXPECT_FALSE(entry(items, {"File", "Save"})->contains("cmd"));
  EXPECT_EQ((*entry(items, {"Type", "Insert Special Character", "Markers", "Current Page Number"}))["cmd"],
            "pagenumber");
  std::vector<std::string> tops;
  int brand = 0;
  for (const auto& e : items) {
    std::string top = e["path"][0];
    // A title is added only when it differs from the last one, so File, File, Edit gives File,
    // Edit. A menu whose entries did not stand together would appear twice and fail the comparison
    // below.
    if (tops.empty() || tops.back() != top) tops.push_back(top);
    // The comparison adds 0 or 1. Only the first title of the path counts, so entries at any depth
    // below that menu are included.
    brand += top == "ZAR";
    EXPECT_NE(e.value("cmd", ""), "frameoptions:b");  // the hidden twin
    EXPECT_NE(e["path"].back(), "");
    EXPECT_NE(e["sel"], "makeKeyAndOrderFront:");
  }
  EXPECT_EQ(tops, (std::vector<std::string>{"File", "Edit", "Select", "Object", "Table", "ZAR", "Layout", "Type",
                                            "View", "Window", "Help"}));
  EXPECT_EQ(brand, 24);
  // The three of the application menu end their menus.
  for (auto [menu, title] :
       {std::pair{"Help", "About NORVANTA"}, {"Edit", "Settings\u2026"}, {"File", "Quit NORVANTA"}}) {
    // Overwritten at each match, so after the loop it points to the final entry of that menu in
    // listing order.
    const Json* last = nullptr;
    for (const auto& e : items)
      if (e["path"][0] == menu) last = &e;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ((*last)["path"].back(), title);
  }
}

TEST(MenusProgram, APageReportsItsStateAndRunsMenuCommands) {
  MenuRun r;
  // The ticks have two sources. This file holds the panels, workspace, panel mode, color mode and
  // hidden characters; the view step below brings the screen mode and the rulers. Both are written
  // before start().
  r.besidePage("menustate.json", {{"panels", {"layers"}},
                                  {"ws", "Essentials"},
                                  {"panelMode", "float"},
                                  {"colorMode", "cmyk"},
                                  {"hiddenChars", true}});
  r.besidePage("steps.json", Json::array({{{"type", "view"}, {"mode", "preview"}, {"rulers", false}}}));
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", ""}, {"ZQUILL_FILES_TEST_PAGES", "1"}});
  r.newDoc();
  ASSERT_TRUE(r.logHas("page loaded")) << r.log();
  Json items;
  // The load line in the log does not mean the reports have arrived, so the index is fetched again
  // until one tick from each source shows: Preview from the step, Layers from the state file.
  // items keeps the last reply for the checks below and for the failure text.
  ASSERT_TRUE(until(
      [&] {
        items = r.menus()["items"];
        return checked(items, {"View", "Screen Mode", "Preview"}) && checked(items, {"Window", "Layers"});
      },
      20))
      << items.dump();
  EXPECT_EQ((*entry(items, {"File", "Save"}))["on"], true);
  // The first row spells out its type because the list takes its element type from it; the rows in
  // bare braces then convert to it. Frame Edges is ticked though neither file above mentions it.
  for (std::vector<std::string> p : {std::vector<std::string>{"View", "Screen Mode", "Preview"},
                                     {"View", "Show / Hide Frame Edges"},
                                     {"Window", "Layers"},
                                     {"Window", "Workspace", "Essentials"},
                                     {"Window", "Workspace", "Panels Open Floating"},
                                     {"File", "Document Color Mode", "CMYK Color"},
                                     {"Type", "Show Hidden Characters"}})
    EXPECT_TRUE(checked(items, p)) << p.back();
  for (std::vector<std::string> p : {std::vector<std::string>{"View", "Screen Mode", "Normal"},
                                     {"View", "Show / Hide Rulers"},
                                     {"Window", "Workspace", "Panels Open in the Column"}}) {
    // Existence comes first, since an absent entry has no tick either. An unticked entry carries
    // no "checked" key at all, rather than one set to false.
    ASSERT_NE(entry(items, p), nullptr) << p.back();
    EXPECT_FALSE(entry(items, p)->contains("checked")) << p.back();
  }

  // No front document: every document item is off, the ticks stay.
  Json none = r.menus("?front=none")["items"];
  for (std::vector<std::string> p : {std::vector<std::string>{"File", "Save"},
                                     {"View", "Zoom In"},
                                     {"Window", "Layers"},
                                     {"Select", "Same", "Fill Color"},
                                     {"Object", "Convert Shape", "Ellipse"}})
    EXPECT_EQ((*entry(none, p))["on"], false) << p.back();
  EXPECT_TRUE(checked(none, {"Window", "Layers"}));
  EXPECT_EQ((*entry(none, {"Help", "About NORVANTA"}))["on"], true);
  // The query above shapes only its own reply: a plain request right after it lists Save as on
  // again. The temporary reply lives to the end of this statement, which is just long enough for
  // the pointer from entry().
  EXPECT_EQ((*entry(r.menus()["items"], {"File", "Save"}))["on"], true);

  // A page that answers at once: the listing takes no wait for the page
  // (the release build's figure is bench/run-menus-bench.sh's).
  std::vector<double> ms;
  // Fifteen samples, sorted below, make ms[15 / 2] = ms[7] the true median with seven on either
  // side. A single slow request then cannot fail the test. Each sample covers the request and the
  // parsing of its reply.
  for (int i = 0; i < 15; ++i) {
    auto t = std::chrono::steady_clock::now();
    Json reply = r.menus();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    ASSERT_EQ(reply["ok"], true);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("GET /menus with a page: median %.1f ms, slowest %.1f ms\n", ms[ms.size() / 2], ms.back());
  EXPECT_LT(ms[ms.size() / 2], 500.0);
}

TEST(MenusProgram, ThePagesMenuMessagesRunItems) {
  MenuRun r;
  auto msg = [](std::vector<std::string> path) { return Json{{"type", "menu"}, {"path", path}}; };
  // The paths are sent by the page as "menu" messages, not by a click. Settings is asked for under
  // NORVANTA here, while the bar has it under Edit.
  r.besidePage("steps.json", Json::array({msg({"View", "Zoom In"}), msg({"Select", "Same", "Fill Color"}),
                                          msg({"Type", "Insert Special Character", "Hyphens and Dashes", "Em Dash"}),
                                          msg({"View", "Nothing Here"}), msg({"NORVANTA", "Settings\u2026"}),
                                          msg({"Window", "Interface Theme", "Classic Grey"})}));
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", ""}, {"ZQUILL_FILES_TEST_PAGES", "1"}});
  r.newDoc();
  // Each text is searched for by itself, so the order of the lines is not checked and a single
  // "page notRun" line is enough. The last two go together: the command runs, then the theme
  // follows.
  for (const char* line : {"page menu zoomin", "page menu sel:same:fill", "page menu char:emdash", "page notRun",
                           "page menu uitheme:classic", "page theme classic"})
    EXPECT_TRUE(r.logHas(line)) << line << "\n" << r.log();
  // Checked after the wait for "page theme classic" above, so the change has been made by the time
  // the index is asked. The two themes must not both be ticked.
  EXPECT_TRUE(checked(r.menus()["items"], {"Window", "Interface Theme", "Classic Grey"}));
  EXPECT_FALSE(checked(r.menus()["items"], {"Window", "Interface Theme", "Midnight"}));
}

namespace {
// Takes over the string and frees it, as the AT-SPI name calls hand ownership to the caller. Null
// becomes an empty string.
std::string text(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}
// The titles of the first menu bar of a process, as accessibility tools see it.
std::vector<std::string> barTitles(AtspiAccessible* a, int depth = 0) {
  // Looks at depths 0 to 8 and no deeper, which bounds the walk. An empty result means "nothing
  // here, go on", so a bar without children is passed over as well.
  if (depth > 8) return {};
  if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_MENU_BAR) {
    std::vector<std::string> out;
    int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n; ++i)
      if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr)) {
        out.push_back(text(atspi_accessible_get_name(c, nullptr)));
        g_object_unref(c);
      }
    return out;
  }
  int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!c) continue;
    auto out = barTitles(c, depth + 1);
    // Can be released before out is looked at, because the titles in it are copies.
    g_object_unref(c);
    if (!out.empty()) return out;
  }
  return {};
}
// Picks the application by process id, not by name, so other programs in the session do not
// matter. The loop goes on while out is empty, so a second entry of the same process still gets
// its turn.
std::vector<std::string> appBar(int pid) {
  std::vector<std::string> out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && out.empty(); ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) out = barTitles(app);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}
}  // namespace

TEST(MenusProgram, KeysTheBarAndItsSearchInAFocusedWindow) {
  // The accessibility calls further down travel over D-Bus, and the keys need a real window.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  MenuRun r;
  r.start();
  r.newDoc();
  const std::string win = r.firstWindow();
  ASSERT_FALSE(win.empty()) << "no window for the new document";
  ASSERT_TRUE(r.logHas("page loaded", 30)) << r.log();
  // Focus is set again before every key, and --sync waits until the window has it; the short sleep
  // lets the program handle the change. k is the rest of an xdotool command, such as "key F7".
  auto keys = [&](const std::string& k) {
    sh("xdotool windowfocus --sync " + win + " 2>/dev/null; sleep 0.3; xdotool " + k);
  };
  // Control stands here where the index shows the command sign, so ctrl+s is the key of Save. The
  // ":key" ending for ctrl+b shows that the command came by its key and not from the menu.
  struct Case {
    const char* keys;
    const char* line;
  } cases[] = {{"key ctrl+s", "page menu save"},
               {"key ctrl+b", "page menu frameoptions:key"},
               {"key ctrl+alt+a", "page menu sel:artboard"},
               {"key F7", "page menu layers"}};
  for (const Case& c : cases) {
    keys(c.keys);
    EXPECT_TRUE(r.logHas(c.line, 10)) << c.keys << "\n" << r.log();
  }

  ASSERT_EQ(atspi_init(), 0);
  std::vector<std::string> bar;
  // The bar may reach the accessibility tree some time after the window shows, hence the polling.
  // The assignment inside the condition keeps the last reading for the comparison below.
  EXPECT_TRUE(until([&]() -> bool { return !(bar = appBar(r.child.pid)).empty(); }, 20));
  EXPECT_EQ(bar, (std::vector<std::string>{"File", "Edit", "Select", "Object", "Table", "ZAR", "Layout", "Type", "View",
                                           "Window", "Help"}));

  // F10 opens the bar at File, Left goes round to Help, whose search takes
  // the typing; Return runs the first enabled match.
  keys("key F10");
  // Sent without keys(), whose windowfocus would come between the opened bar and the typing. The
  // sleeps let the menu open and the search settle before Return.
  sh("sleep 0.5; xdotool key Left; sleep 0.5; xdotool type --delay 60 'zoom in'; sleep 0.5; xdotool key Return");
  EXPECT_TRUE(r.logHas("page menu zoomin", 10)) << r.log();
}

namespace {
// One item of the bar as accessibility tools read it, by its path of titles.
struct SeenItem {
  std::vector<std::string> path;
  // These stay at their defaults unless collect() reads the state set. actions stays 0 for an item
  // without an action interface.
  bool sensitive = false, checked = false, visible = false;
  int actions = 0;
};

AtspiAccessible* findBar(AtspiAccessible* a, int depth = 0) {
  if (depth > 8) return nullptr;
  // Takes a reference of its own, because each level on the way up releases the child it came
  // through. The caller owns the result and must unref it; null means no bar within the depth
  // limit.
  if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_MENU_BAR) return static_cast<AtspiAccessible*>(g_object_ref(a));
  int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!c) continue;
    AtspiAccessible* bar = findBar(c, depth + 1);
    g_object_unref(c);
    if (bar) return bar;
  }
  return nullptr;
}

// Walks down the submenus and records only the items at the ends. Each child gets its own copy of
// the path, so siblings do not mix: File, Save is followed by File, Open and not by File, Save,
// Open. Separators and other roles are skipped.
void collect(AtspiAccessible* menu, const std::vector<std::string>& path, std::vector<SeenItem>& out) {
  int n = atspi_accessible_get_child_count(menu, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(menu, i, nullptr);
    if (!c) continue;
    const AtspiRole role = atspi_accessible_get_role(c, nullptr);
    std::vector<std::string> p = path;
    p.push_back(text(atspi_accessible_get_name(c, nullptr)));
    if (role == ATSPI_ROLE_MENU) {
      collect(c, p, out);
    } else if (role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
               role == ATSPI_ROLE_RADIO_MENU_ITEM) {
      SeenItem s{p};
      AtspiStateSet* states = atspi_accessible_get_state_set(c);
      s.sensitive = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
      s.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
      s.visible = atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
      g_object_unref(states);
      if (AtspiAction* act = atspi_accessible_get_action_iface(c)) {
        s.actions = atspi_action_get_n_actions(act, nullptr);
        g_object_unref(act);
      }
      out.push_back(std::move(s));
    }
    g_object_unref(c);
  }
}

// Every item of the process's first bar, read afresh (nothing cached).
std::vector<SeenItem> seenItems(int pid) {
  std::vector<SeenItem> out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && out.empty(); ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      // libatspi keeps what it has read. Without this a test that polls could see the first states
      // again and again.
      atspi_accessible_clear_cache(app);
      if (AtspiAccessible* bar = findBar(app)) {
        collect(bar, {}, out);
        g_object_unref(bar);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

// The pointer leads into the vector and is lost when that is filled again, so it is fetched anew
// after each reading.
const SeenItem* seen(const std::vector<SeenItem>& items, const std::vector<std::string>& path) {
  for (const SeenItem& s : items)
    if (s.path == path) return &s;
  return nullptr;
}
}  // namespace

// Screen readers read the bar without opening its menus: the items' states
// follow the focused document and what its page reports, and an item that
// works offers its action.
TEST(MenusProgram, AssistiveToolsSeeStatesWithoutOpeningAMenu) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  MenuRun r;
  // The wait comes before the view step, so the mode changes after a pause and the bar has to
  // follow a later report, not just the state at loading.
  r.besidePage("steps.json", Json::array({{{"wait", 1500}}, {{"type", "view"}, {"mode", "preview"}}}));
  r.start();
  r.newDoc();
  const std::string win = r.firstWindow();
  ASSERT_FALSE(win.empty()) << "no window for the new document";
  ASSERT_TRUE(r.logHas("page loaded", 30)) << r.log();
  // Save becomes sensitive only for the document in front, so its window needs the focus before
  // the bar is polled.
  sh("xdotool windowfocus --sync " + win + " 2>/dev/null");

  ASSERT_EQ(atspi_init(), 0);
  std::vector<SeenItem> items;
  // An item that is not found counts as not on. The tick is required only when checked is true;
  // with false it is ignored rather than required to be off.
  auto on = [&](std::vector<std::string> path, bool checked) {
    const SeenItem* s = seen(items, path);
    return s && s->sensitive && (!checked || s->checked);
  };
  // No menu is ever opened here, and nothing asks for the index yet (its
  // listing brings the states up to date by itself).
  EXPECT_TRUE(until(
      [&] {
        items = seenItems(r.child.pid);
        return on({"File", "Save"}, false) && on({"View", "Screen Mode", "Preview"}, true);
      },
      20))
      << items.size() << " items";

  // The index says what each item does now; the bar says the same.
  Json index = r.menus()["items"];
  // Items whose path is not in the index are skipped, so with no matches the loop would pass
  // without checking anything. The two counts and their lower limits below rule that out.
  int compared = 0, offered = 0;
  for (const SeenItem& s : items) {
    const Json* e = entry(index, s.path);
    // Lists filled on opening and the grid's cells are not in the index;
    // hidden twins (keys alone) are not shown.
    if (!e || !s.visible) continue;
    ++compared;
    const bool enabled = (*e)["on"].get<bool>();
    EXPECT_EQ(s.sensitive, enabled) << Json(s.path).dump();
    // An item that is off may offer an action or none; only enabled ones are held to it.
    if (enabled) {
      EXPECT_GE(s.actions, 1) << Json(s.path).dump();
      offered += s.actions >= 1;
    }
  }
  EXPECT_GT(compared, 200);
  EXPECT_GT(offered, 100);
  const SeenItem* zoom = seen(items, {"View", "Zoom In"});
  ASSERT_NE(zoom, nullptr);
  EXPECT_TRUE(zoom->sensitive);
}
