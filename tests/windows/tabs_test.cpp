// Window tabs, full screen and the window harness in the real program,
// under the test session's X display: xdotool, xwininfo, xprop and the log.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "tests/support/accessibility.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Shown X windows of one process whose title matches the pattern exactly.
std::vector<std::string> shown(int pid, const std::string& title) {
  return lines(sh("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" + title + "$'"));
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};
Geometry geometry(const std::string& id) {
  std::string info = sh("xwininfo -id " + id);
  Geometry g;
  std::smatch m;
  if (std::regex_search(info, m, std::regex("Absolute upper-left X: +(-?\\d+)"))) g.x = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Absolute upper-left Y: +(-?\\d+)"))) g.y = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Width: +(\\d+)"))) g.w = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Height: +(\\d+)"))) g.h = std::stoi(m[1]);
  return g;
}

bool tool(const char* name) { return !sh(std::string("command -v ") + name).empty(); }

struct TabRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("tabs");
  int port = freePort();
  Child child;
  int wm = -1;
  std::string logPath() const { return tmp + "/mirvo-test-" + std::to_string(port) + ".log"; }
  std::string log() const { return readFile(logPath()); }
  void prefs(const Json& p) {
    fs::create_directories(tmp + "/config/norvanta");
    std::ofstream(tmp + "/config/norvanta/" + ZQ_SUITE_TEST + ".json") << p.dump();
  }
  void start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = unattendedEnv(port, tmp);
    for (auto& [k, v] : extra) env[k] = v;
    child = testing_support::start(prog.exe(), {}, env);
    ASSERT_TRUE(waitForPort(port, 15)) << "the program did not listen";
  }
  // A window manager on the display, for the tests that need one.
  void windowManager() {
    wm = fork();
    if (wm == 0) {
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    until([] { return sh("wmctrl -m").find("Openbox") != std::string::npos; }, 10);
  }
  Json post(const std::string& path, const Json& body) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  }
  bool logHas(const std::string& s, double seconds = 20) {
    return until([&] { return log().find(s) != std::string::npos; }, seconds);
  }
  // Two new documents: the second joins the first's window as a tab.
  bool twoTabs() {
    post("/new", Json::object());
    if (!logHas("Opened Untitled-1 in its own window.")) return false;
    post("/new", Json::object());
    return logHas("Opened Untitled-2 as a tab (2 tabs in its window).");
  }
  ~TabRun() {
    if (child.pid > 0) stop(child);
    if (wm > 0) {
      kill(wm, SIGTERM);
      int st = 0;
      waitpid(wm, &st, 0);
    }
  }
};

const std::map<std::string, std::string> HARNESS = {{"ZQUILL_FILES_TEST_NOWINDOW", ""},
                                                    {"ZQUILL_FILES_TEST_PAGES", "1"}};

}  // namespace

TEST(Tabs, NewDocumentsJoinTheFrontWindowAsTabs) {
  TabRun r;
  r.start();
  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("Opened Untitled-1 in its own window."));
  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("Opened Untitled-2 as a tab (2 tabs in its window)."));
  EXPECT_TRUE(until([&] { return shown(r.child.pid, "Untitled-2").size() == 1; }, 10));
  EXPECT_TRUE(shown(r.child.pid, "Untitled-1").empty());
  EXPECT_LT(r.log().find("Opened Untitled-1 in its own window."), r.log().find("Opened Untitled-2 as a tab"));
  // Each page loads once: joining moves the page, never reloads it.
  ASSERT_TRUE(until([&] { return count(r.log(), "page loaded") == 2; }, 30));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(count(r.log(), "page loaded"), 2u) << r.log();

  // With the preference off the next document has a window of its own.
  EXPECT_EQ(r.post("/prefs", {{"docTabs", false}})["ok"], true);
  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("Opened Untitled-3 in its own window."));
  EXPECT_TRUE(until([&] { return shown(r.child.pid, "Untitled-3").size() == 1; }, 10));
  EXPECT_EQ(shown(r.child.pid, "Untitled-2").size(), 1u);
}

TEST(Tabs, HarnessResizesAndEmulatesFullScreen) {
  TabRun r;
  r.start(HARNESS);
  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("page loaded"));
  std::vector<std::string> w;
  ASSERT_TRUE(until([&] { return (w = shown(r.child.pid, "Untitled-1")).size() == 1; }, 10));

  Json a = r.post("/testwin", {{"w", 800}, {"h", 600}, {"steps", 4}});
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["w"], 1400);
  EXPECT_EQ(a["h"], 900);
  EXPECT_TRUE(until(
      [&] {
        Geometry g = geometry(w[0]);
        return g.w == 800 && g.h == 600 && g.x == -8000 && g.y == -8000;
      },
      5));

  Json on = r.post("/testwin", {{"full", true}, {"log", true}});
  EXPECT_EQ(on["log"], Json::array({"full screen on"}));
  EXPECT_EQ(on["full"], true);
  EXPECT_TRUE(until([&] { return geometry(w[0]).w == 1920 && geometry(w[0]).h == 1080; }, 5));
  EXPECT_EQ(r.post("/testwin", {{"full", false}})["log"], Json::array({"full screen off"}));
  EXPECT_TRUE(until([&] { return geometry(w[0]).w == 800 && geometry(w[0]).h == 600; }, 5));
  EXPECT_EQ(r.post("/testwin", {{"id", "nope"}}), (Json{{"ok", false}, {"error", "no such drawing window"}}));
}

TEST(Tabs, TabProbeMergesOffScreenWindows) {
  struct Case {
    bool tabs;
    int n;
    std::size_t opened;
  };
  for (const Case& c : {Case{true, 0, 2}, Case{true, 10, 6}, Case{false, 3, 3}}) {
    TabRun r;
    if (!c.tabs) r.prefs({{"docTabs", false}});
    r.start(HARNESS);
    Json p = r.post("/testtabs", {{"n", c.n}});
    ASSERT_EQ(p["ok"], true) << p.dump();
    ASSERT_EQ(p["opened"].size(), c.opened) << p.dump();
    EXPECT_EQ(p["allOffScreen"], true);
    EXPECT_EQ(p["left"], 0);
    EXPECT_EQ(p["docTabs"], c.tabs);
    EXPECT_EQ(p["utility"]["mode"], "disallowed");
    EXPECT_EQ(p["prefDefault"], c.tabs);
    EXPECT_FALSE(p.contains("dupes"));
    if (c.tabs) {
      EXPECT_EQ(p["opened"][1]["joined"], true);
      EXPECT_EQ(p["opened"][1]["host"], "Drawing 1");
      std::set<std::string> names;
      for (auto& n : p["merged"]["names"]) names.insert(n.get<std::string>());
      for (std::size_t i = 1; i <= c.opened; ++i) EXPECT_TRUE(names.count("Drawing " + std::to_string(i))) << i;
      EXPECT_EQ(p["utility"]["tabs"], 0);
    } else {
      for (auto& o : p["opened"]) {
        EXPECT_EQ(o["joined"], false);
        EXPECT_EQ(o["mode"], "disallowed");
        EXPECT_EQ(o["host"], "");
        EXPECT_EQ(o["needsBar"], false);
      }
      EXPECT_EQ(p["merged"]["tabs"], 0);
    }
    // Four tab items planted into View and into Window each: the clean-up
    // takes all eight and keeps the bar's own.
    const Json four = Json::array({3, 3, 3, 3}), one = Json::array({1, 1, 1, 1});
    EXPECT_EQ(r.post("/testtabs", {{"n", 2}, {"dupes", true}})["dupes"],
              (Json{{"before", four}, {"after", one}, {"gone", 8}, {"oursKept", true}, {"badSeparators", false}}));
  }
}

TEST(Tabs, HarnessAsksThePageAndSendsKeys) {
  TabRun r;
  r.start(HARNESS);
  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("page loaded"));
  EXPECT_EQ(r.post("/testeval", {{"js", "return 1+1"}}), (Json{{"ok", true}, {"value", 2}}));
  Json bad = r.post("/testeval", {{"js", "throw new Error('nope')"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"].get<std::string>().rfind("The drawing did not answer (", 0), 0u) << bad.dump();
  Json shot = r.post("/testeval", {{"shot", true}});
  EXPECT_EQ(shot["value"], nullptr);
  std::string png;
  ASSERT_TRUE(shot["png"].is_string());
  EXPECT_GT(shot["png"].get<std::string>().size(), 100u);
  EXPECT_EQ(shot["png"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);  // PNG signature

  Json k = r.post("/testnativekey", {{"chars", "k"}});
  EXPECT_EQ(k["ok"], true) << k.dump();
  EXPECT_EQ(k["how"], "keyDown");
  EXPECT_EQ(k["key"], false);
  EXPECT_TRUE(r.logHas("page key k", 10));
  // A shortcut the window does not take goes to the menu bar's item.
  Json save = r.post("/testnativekey", {{"chars", "s"}, {"mods", {"cmd"}}});
  EXPECT_EQ(save["how"], "menu") << save.dump();
  EXPECT_TRUE(r.logHas("page menu save", 10));
  for (const Json& b : {Json{{"code", 70000}, {"chars", "k"}}, Json{{"code", 10}}, Json{{"code", -1}}})
    EXPECT_EQ(r.post("/testnativekey", b), (Json{{"ok", false}, {"error", "no event"}})) << b.dump();
}

TEST(Tabs, HarnessRoutesNeedTheirSwitches) {
  TabRun r;
  r.start();
  for (const char* p : {"/testwin", "/testtabs", "/testnativekey", "/testeval"})
    EXPECT_EQ(r.post(p, Json::object()), (Json{{"ok", false}, {"msg", std::string("unknown request ") + p}}));
  EXPECT_EQ(Json::parse(get(r.port, "/testread?name=x").body),
            (Json{{"ok", false}, {"msg", "unknown request /testread"}}));
}

TEST(Tabs, TestReadReadsOnlyRegularFixtureFiles) {
  TabRun r;
  std::string fx = r.tmp + "/fixtures";
  fs::create_directories(fx + "/sub");
  std::ofstream(fx + "/a.txt") << "hello";
  std::ofstream(fx + "/sub/b.txt") << "bee";
  fs::copy_file(std::string(ZQ_FIXTURES) + "/pdf/colours.pdf", fx + "/c.pdf");
  ASSERT_EQ(mkfifo((fx + "/pipe").c_str(), 0600), 0);
  r.start({{"ZQUILL_FILES_TEST", fx}});
  auto read = [&](const std::string& q) { return Json::parse(get(r.port, "/testread?" + q).body); };
  EXPECT_EQ(read("list=1"), (Json{{"ok", true}, {"names", {"a.txt", "c.pdf", "pipe", "sub"}}}));
  // pdf=1: page 1 drawn at most 256 pixels a side, and the whole file.
  Json pdf = read("name=c.pdf&pdf=1");
  const std::string whole = readFile(fx + "/c.pdf");
  EXPECT_EQ(pdf["size"], whole.size());
  EXPECT_EQ(pdf["pdf"]["pages"], 1);
  EXPECT_GT(pdf["pdf"]["w"].get<double>(), 0);
  EXPECT_EQ(pdf["pdf"]["png"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);
  EXPECT_GT(pdf["b64"].get<std::string>().size(), whole.size());
  EXPECT_FALSE(read("name=a.txt&pdf=1").contains("pdf"));
  EXPECT_EQ(read("name=a.txt"), (Json{{"ok", true}, {"text", "hello"}, {"size", 5}}));
  EXPECT_EQ(read("dir=sub&name=b.txt")["text"], "bee");
  EXPECT_EQ(read("dir=..&name=a.txt")["text"], "hello");
  const Json none = {{"ok", false}, {"msg", "no such file"}};
  for (const char* q : {"name=../x", "name=", "name=pipe", "name=missing"}) EXPECT_EQ(read(q), none) << q;
}

TEST(Tabs, PageFullScreenUnderAWindowManager) {
  if (!tool("openbox") || !tool("wmctrl")) GTEST_SKIP() << "openbox and wmctrl are needed";
  TabRun r;
  // The page asks for full screen, later (inside the user's own full screen)
  // for its end.
  std::ofstream(r.prog.dir() + "/Resources/web/steps.json") << Json::array({{{"wait", 500}},
                                                                            {{"type", "fullscreen"}, {"on", true}},
                                                                            {{"wait", 7000}},
                                                                            {{"type", "log"}, {"msg", "page asks off"}},
                                                                            {{"type", "fullscreen"}, {"on", false}},
                                                                            {{"wait", 2000}},
                                                                            {{"type", "log"}, {"msg", "page done"}}})
                                                                   .dump();
  r.windowManager();
  r.start();
  r.post("/new", Json::object());
  std::vector<std::string> w;
  ASSERT_TRUE(until([&] { return (w = shown(r.child.pid, "Untitled-1")).size() == 1; }, 20));
  auto full = [&] {
    return sh("xprop -id " + w[0] + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
  };
  // The page asks once it has loaded (slow on a busy machine).
  ASSERT_TRUE(r.logHas("page loaded", 30));
  ASSERT_TRUE(until(full, 10)) << r.log();
  // Left through the window manager while the page wanted it: the page hears.
  sh("wmctrl -i -r " + w[0] + " -b remove,fullscreen");
  EXPECT_TRUE(until([&] { return !full(); }, 5));
  EXPECT_TRUE(r.logHas("page fullScreenEnded", 5));
  // The user's own full screen: the page's off does nothing.
  sh("wmctrl -i -r " + w[0] + " -b add,fullscreen");
  EXPECT_TRUE(until(full, 5));
  ASSERT_TRUE(r.logHas("page done", 15));
  EXPECT_TRUE(full());
  EXPECT_EQ(count(r.log(), "page fullScreenEnded"), 1u);
}

namespace {
// How many pixels of one colour a strip at the top of the screen holds.
std::size_t topPixels(const std::string& tmp, const std::string& hex) {
  const std::string shot = tmp + "/top.png";
  sh("import -silent -window root -crop 1920x80+0+0 png:" + shot);
  std::string hist = sh("convert " + shot + " -format %c histogram:info:-");
  std::smatch m;
  if (!std::regex_search(hist, m, std::regex("(\\d+): \\([^)]*\\) #" + hex))) return 0;
  return std::stoul(m[1]);
}
}  // namespace

TEST(Tabs, TabsShowTheirKindBadge) {
  if (!tool("import") || !tool("convert")) GTEST_SKIP() << "ImageMagick's import and convert are needed";
  TabRun r;
  std::ofstream(r.prog.dir() + "/Resources/web/steps.json")
      << Json::array({{{"wait", 3000}}, {{"type", "saved"}, {"path", r.tmp + "/Doc.pdf"}}}).dump();
  r.start();
  r.post("/new", Json::object());
  ASSERT_TRUE(until([&] { return shown(r.child.pid, "Untitled-1").size() == 1; }, 20));
  // The grey "NEW" badge of a new document, then the red "PDF" one.
  EXPECT_TRUE(until([&] { return topPixels(r.tmp, "73737A") > 100; }, 3));
  EXPECT_EQ(topPixels(r.tmp, "DB383D"), 0u);
  ASSERT_TRUE(until([&] { return shown(r.child.pid, "Doc\\.pdf").size() == 1; }, 20));
  EXPECT_TRUE(until([&] { return topPixels(r.tmp, "DB383D") > 100; }, 3));
  EXPECT_EQ(topPixels(r.tmp, "73737A"), 0u);
}

namespace {
// What accessibility tools show of one shown window of the program: its
// tabs (title and place on the screen) and its menu bar's titles.
struct Shown {
  struct Tab {
    std::string title;
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
  };
  std::vector<Tab> tabs;
  std::vector<std::string> bar;
  bool found = false;
};

void look(AtspiAccessible* a, Shown& out, int depth) {
  if (depth > 10) return;
  AtspiRole role = atspi_accessible_get_role(a, nullptr);
  if (role == ATSPI_ROLE_PAGE_TAB) {
    Shown::Tab t;
    t.title = text(atspi_accessible_get_name(a, nullptr));
    if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
      if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        t = {t.title, r->x, r->y, r->width, r->height};
        g_free(r);
      }
      g_object_unref(c);
    }
    out.tabs.push_back(t);
    return;  // the page itself holds no tabs
  }
  if (role == ATSPI_ROLE_MENU_BAR) {
    int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n; ++i)
      if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr)) {
        out.bar.push_back(text(atspi_accessible_get_name(c, nullptr)));
        g_object_unref(c);
      }
    return;
  }
  int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n; ++i)
    if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr)) {
      look(c, out, depth + 1);
      g_object_unref(c);
    }
}

// The shown window of process pid titled title.
Shown shownWindow(int pid, const std::string& title) {
  Shown out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !out.found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      int n = atspi_accessible_get_child_count(app, nullptr);
      for (int k = 0; k < n && !out.found; ++k) {
        AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, k, nullptr);
        if (!frame) continue;
        AtspiStateSet* st = atspi_accessible_get_state_set(frame);
        const bool showing = st && atspi_state_set_contains(st, ATSPI_STATE_SHOWING);
        if (st) g_object_unref(st);
        if (showing && text(atspi_accessible_get_name(frame, nullptr)) == title) {
          look(frame, out, 0);
          out.found = true;
        }
        g_object_unref(frame);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

// A tab dragged with the pointer from one place to another, in small steps
// (a drag the busy display took as a click is tried again by the caller).
void drag(int x0, int y0, int x1, int y1) {
  std::string cmd = "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) +
                    " sleep 0.2 mousedown 1 sleep 0.2 mousemove " + std::to_string(x0 + 5) + " " +
                    std::to_string(y0 + 2) + " sleep 0.1 mousemove " + std::to_string(x0 + 12) + " " +
                    std::to_string(y0 + 7);
  for (int i = 1; i <= 12; ++i)
    cmd += " sleep 0.08 mousemove " + std::to_string(x0 + (x1 - x0) * i / 12) + " " +
           std::to_string(y0 + (y1 - y0) * i / 12);
  sh(cmd + " sleep 0.4 mouseup 1");
}

const std::vector<std::string> BAR = {"File",   "Edit", "Select", "Object", "Table", "ZAR",
                                      "Layout", "Type", "View",   "Window", "Help"};
}  // namespace

TEST(Tabs, TabsDragOutBackAndCloseWithoutReloading) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  ASSERT_EQ(atspi_init(), 0);
  TabRun r;
  r.start();
  ASSERT_TRUE(r.twoTabs()) << r.log();
  ASSERT_TRUE(until([&] { return count(r.log(), "page loaded") == 2; }, 30));
  Shown group;
  ASSERT_TRUE(until([&] { return (group = shownWindow(r.child.pid, "Untitled-2")).tabs.size() == 2; }, 20));
  EXPECT_EQ(group.tabs[0].title, "Untitled-1");
  EXPECT_EQ(group.tabs[1].title, "Untitled-2");
  // The group shows its selected document's menu bar above the tabs.
  EXPECT_EQ(group.bar, BAR);
  // Untitled-1's tab dropped far below the bar becomes a window there.
  auto both = [&] {
    return shown(r.child.pid, "Untitled-1").size() == 1 && shown(r.child.pid, "Untitled-2").size() == 1;
  };
  for (int attempt = 0; attempt < 3 && !both(); ++attempt) {
    group = shownWindow(r.child.pid, "Untitled-2");
    if (group.tabs.size() != 2) break;  // a slow drag that landed after all
    drag(group.tabs[0].cx(), group.tabs[0].cy(), 900, 600);
    until(both, 10);
  }
  // A drag that landed late still makes its window: wait for it, not only for the drop.
  ASSERT_TRUE(until(both, 30));
  Geometry g = geometry(shown(r.child.pid, "Untitled-1")[0]);
  EXPECT_EQ(std::make_pair(g.x, g.y), std::make_pair(900, 600));
  Shown out, left;
  ASSERT_TRUE(until(
      [&] {
        out = shownWindow(r.child.pid, "Untitled-1");
        left = shownWindow(r.child.pid, "Untitled-2");
        return out.tabs.size() == 1 && left.tabs.size() == 1 && !out.bar.empty() && !left.bar.empty();
      },
      10));
  EXPECT_EQ(out.bar, BAR);
  EXPECT_EQ(left.bar, BAR);

  // Dropped on the other window's tab bar it joins that group.
  auto joined = [&] {
    return shown(r.child.pid, "Untitled-1").size() == 1 && shown(r.child.pid, "Untitled-2").empty() &&
           shownWindow(r.child.pid, "Untitled-1").tabs.size() == 2;
  };
  for (int attempt = 0; attempt < 3 && !joined(); ++attempt) {
    out = shownWindow(r.child.pid, "Untitled-1");
    left = shownWindow(r.child.pid, "Untitled-2");
    if (out.tabs.size() != 1 || left.tabs.size() != 1) break;
    drag(out.tabs[0].cx(), out.tabs[0].cy(), left.tabs[0].cx(), left.tabs[0].cy());
    until(joined, 10);
  }
  ASSERT_TRUE(joined()) << r.log();
  group = shownWindow(r.child.pid, "Untitled-1");
  EXPECT_EQ(group.bar, BAR);

  // The first tab's close button (at its right end, just before the second
  // tab begins) closes that document only.
  ASSERT_EQ(group.tabs.size(), 2u);
  const std::string closed = group.tabs[0].title, kept = group.tabs[1].title;
  sh("xdotool mousemove " + std::to_string(group.tabs[1].x - 40) + " " + std::to_string(group.tabs[0].cy()) +
     " click 1");
  EXPECT_TRUE(until([&] { return shown(r.child.pid, kept).size() == 1 && shown(r.child.pid, closed).empty(); }, 5));
  EXPECT_TRUE(until([&] { return shownWindow(r.child.pid, kept).tabs.size() == 1; }, 5));
  // No page loaded again.
  EXPECT_EQ(count(r.log(), "page loaded"), 2u) << r.log();
}

TEST(Tabs, ATabbedDocumentHasTheMenuBarAndItsKeys) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  if (!tool("openbox") || !tool("wmctrl")) GTEST_SKIP() << "openbox and wmctrl are needed";
  ASSERT_EQ(atspi_init(), 0);
  TabRun r;
  r.windowManager();
  r.start();
  ASSERT_TRUE(r.twoTabs()) << r.log();
  ASSERT_TRUE(until([&] { return count(r.log(), "page loaded") == 2; }, 30));
  std::vector<std::string> w;
  ASSERT_TRUE(until([&] { return (w = shown(r.child.pid, "Untitled-2")).size() == 1; }, 10));
  Shown s;
  EXPECT_TRUE(until([&] { return (s = shownWindow(r.child.pid, "Untitled-2")).bar == BAR; }, 20)) << s.bar.size();
  EXPECT_EQ(s.tabs.size(), 2u);

  // The index answers for the tabbed document.
  Json items = Json::parse(get(r.port, "/menus").body)["items"];
  bool saveOn = false;
  for (const auto& e : items)
    if (e["path"] == Json::array({"File", "Save"})) saveOn = e["on"];
  EXPECT_TRUE(saveOn);

  auto keys = [&](const std::string& k) {
    sh("xdotool windowactivate --sync " + w[0] + " 2>/dev/null; sleep 0.3; xdotool " + k);
  };
  keys("key ctrl+s");
  EXPECT_TRUE(r.logHas("page menu save", 10)) << r.log();
  // Bare F11 is the menu's (Paragraph Styles) as in a window of its own,
  // not the full-screen key.
  keys("key F11");
  EXPECT_TRUE(r.logHas("page menu pstyles", 10)) << r.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(sh("xprop -id " + w[0] + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"), std::string::npos);
  // The other tab selected: its own bar takes the place, its keys act.
  keys("key ctrl+Page_Up");
  ASSERT_TRUE(until([&] { return shown(r.child.pid, "Untitled-1").size() == 1; }, 5));
  EXPECT_TRUE(until([&] { return shownWindow(r.child.pid, "Untitled-1").bar == BAR; }, 10));
  keys("key ctrl+alt+a");
  EXPECT_TRUE(r.logHas("page menu sel:artboard", 10)) << r.log();
}

TEST(Tabs, WindowManagerCloseClosesEveryTab) {
  if (!tool("openbox") || !tool("wmctrl")) GTEST_SKIP() << "openbox and wmctrl are needed";
  TabRun r;
  r.windowManager();
  r.start();
  ASSERT_TRUE(r.twoTabs()) << r.log();
  std::vector<std::string> w;
  ASSERT_TRUE(until([&] { return (w = shown(r.child.pid, "Untitled-2")).size() == 1; }, 10));
  sh("wmctrl -i -c " + w[0]);
  EXPECT_TRUE(until([&] { return shown(r.child.pid, "Untitled-.").empty(); }, 10));
}

namespace {
// The showing frame of process pid titled title.
Ax frameTitled(int pid, const std::string& title) {
  Ax app = appOf(pid);
  for (int k = 0; k < app.count(); ++k)
    if (Ax f = app.child(k); f.has(ATSPI_STATE_SHOWING) && f.name() == title) return f;
  return Ax();
}

// A menu of the frame's menu bar ("File"), or an item of it.
Ax menuOf(const Ax& frame, const std::string& menu, const std::string& item = "") {
  Ax m = firstOfRole(frame, ATSPI_ROLE_MENU_BAR).childNamed(menu);
  return item.empty() ? std::move(m) : m.childNamed(item);
}

struct Point {
  int x = -1, y = -1;
};
// The middle of an accessible on the screen; x -1 when it has no place.
Point middle(const Ax& a) {
  Point p;
  if (!a) return p;
  if (AtspiComponent* c = atspi_accessible_get_component_iface(a.a)) {
    if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      if (r->width > 0 && r->height > 0) p = {r->x + r->width / 2, r->y + r->height / 2};
      g_free(r);
    }
    g_object_unref(c);
  }
  return p;
}

void click(Point p) {
  sh("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " sleep 0.2 click 1");
}

// Opens a menu of the bar with a click on its title; the item then shown.
Ax openMenu(const Ax& menu, const std::string& item) {
  click(middle(menu));
  Ax it;
  until(
      [&] {
        it = menu.childNamed(item);
        return it.has(ATSPI_STATE_SHOWING) && middle(it).x >= 0;
      },
      10);
  return it;
}

bool fullScreen(const std::string& id) {
  return sh("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
}

// A run under the window manager with one document in a window of its own,
// or with two as tabs of one window; the title the window shows.
std::string documents(TabRun& r, bool tabs) {
  r.windowManager();
  r.prefs({{"docTabs", tabs}});
  r.start();
  if (tabs) {
    if (!r.twoTabs()) return "";
  } else {
    r.post("/new", Json::object());
    if (!r.logHas("Opened Untitled-1 in its own window.")) return "";
  }
  const std::size_t pages = tabs ? 2 : 1;
  if (!until([&] { return count(r.log(), "page loaded") == pages; }, 30)) return "";
  return tabs ? "Untitled-2" : "Untitled-1";
}
}  // namespace

// The bar's items are on as the menu index says, tabbed or not, and a click
// on File > Save reaches the page.
TEST(Tabs, MenuBarItemsAreOnAndClicksReachThePage) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  if (!tool("openbox") || !tool("wmctrl")) GTEST_SKIP() << "openbox and wmctrl are needed";
  ASSERT_EQ(atspi_init(), 0);
  for (bool tabs : {true, false}) {
    SCOPED_TRACE(tabs ? "tabbed" : "single");
    TabRun r;
    const std::string title = documents(r, tabs);
    ASSERT_FALSE(title.empty()) << r.log();
    std::vector<std::string> w;
    ASSERT_TRUE(until([&] { return (w = shown(r.child.pid, title)).size() == 1; }, 10));
    Ax file;
    ASSERT_TRUE(until([&] { return (file = menuOf(frameTitled(r.child.pid, title), "File")).count() > 5; }, 20));
    sh("xdotool windowactivate --sync " + w[0]);
    Ax save = openMenu(file, "Save");
    ASSERT_GE(middle(save).x, 0);

    // Each File item is on exactly when the index says so.
    Json items = Json::parse(get(r.port, "/menus").body)["items"];
    int compared = 0, on = 0;
    for (int i = 0; i < file.count(); ++i) {
      Ax it = file.child(i);
      const std::string name = it.name();
      for (const auto& e : items)
        if (!name.empty() && e["path"] == Json::array({"File", name})) {
          EXPECT_EQ(it.has(ATSPI_STATE_SENSITIVE), e["on"].get<bool>()) << name;
          ++compared;
          on += e["on"].get<bool>();
        }
    }
    EXPECT_GT(compared, 8);
    EXPECT_GT(on, 5);
    EXPECT_TRUE(save.has(ATSPI_STATE_SENSITIVE));
    click(middle(save));
    EXPECT_TRUE(r.logHas("page menu save", 10)) << r.log();
  }
}

// A menu open when a second document joins its window as a tab closes; the
// window then closes as usual.
TEST(Tabs, AnOpenMenuClosesWhenATabJoins) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  if (!tool("openbox") || !tool("wmctrl")) GTEST_SKIP() << "openbox and wmctrl are needed";
  ASSERT_EQ(atspi_init(), 0);
  TabRun r;
  r.windowManager();
  r.start();
  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("Opened Untitled-1 in its own window."));
  ASSERT_TRUE(until([&] { return count(r.log(), "page loaded") == 1; }, 30));
  std::vector<std::string> w;
  ASSERT_TRUE(until([&] { return (w = shown(r.child.pid, "Untitled-1")).size() == 1; }, 10));
  Ax help;
  ASSERT_TRUE(until([&] { return (help = menuOf(frameTitled(r.child.pid, "Untitled-1"), "Help")).count() > 0; }, 20));
  sh("xdotool windowactivate --sync " + w[0]);
  Ax discover = openMenu(help, "Discover\u2026");
  ASSERT_TRUE(discover.has(ATSPI_STATE_SHOWING));

  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("Opened Untitled-2 as a tab (2 tabs in its window)."));
  EXPECT_TRUE(until([&] { return !discover.has(ATSPI_STATE_SHOWING); }, 10));
  std::vector<std::string> group;
  ASSERT_TRUE(until([&] { return (group = shown(r.child.pid, "Untitled-2")).size() == 1; }, 10));
  sh("wmctrl -i -c " + group[0]);
  EXPECT_TRUE(until([&] { return shown(r.child.pid, "Untitled-.").empty(); }, 10));
}

// Full screen from its key, Ctrl+Shift+F, and back from the View menu's
// ticked item, tabbed or not.
TEST(Tabs, FullScreenFromItsKeyAndTheViewMenu) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  if (!tool("openbox") || !tool("wmctrl")) GTEST_SKIP() << "openbox and wmctrl are needed";
  ASSERT_EQ(atspi_init(), 0);
  for (bool tabs : {true, false}) {
    SCOPED_TRACE(tabs ? "tabbed" : "single");
    TabRun r;
    const std::string title = documents(r, tabs);
    ASSERT_FALSE(title.empty()) << r.log();
    std::vector<std::string> w;
    ASSERT_TRUE(until([&] { return (w = shown(r.child.pid, title)).size() == 1; }, 10));
    sh("xdotool windowactivate --sync " + w[0] + "; sleep 0.3; xdotool key ctrl+shift+f");
    EXPECT_TRUE(until([&] { return fullScreen(w[0]); }, 10)) << r.log();
    Ax view;
    ASSERT_TRUE(until([&] { return (view = menuOf(frameTitled(r.child.pid, title), "View")).count() > 0; }, 20));
    Ax item = openMenu(view, "Full Screen");
    ASSERT_GE(middle(item).x, 0);
    EXPECT_TRUE(item.has(ATSPI_STATE_CHECKED));
    click(middle(item));
    EXPECT_TRUE(until([&] { return !fullScreen(w[0]); }, 10));
  }
}
