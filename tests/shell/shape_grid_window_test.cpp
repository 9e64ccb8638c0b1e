// The Convert Shape grid in the menu bar of a real document window (each
// document in a window of its own): the menu index lists and runs its cells,
// assistive technology finds them under the window's bar, and real keys and
// a click reach them through the open Object menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/accessibility.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> OWN = {
    "Rectangle", "Rounded Rectangle", "Beveled Rectangle", "Inverse Rounded Rectangle",
    "Ellipse",   "Triangle",          "Polygon",           "Star"};

struct WindowRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("gridwin");
  int port = freePort();
  Child child;
  std::string win;
  std::string log() const { return readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log"); }
  void steps(const Json& s) { std::ofstream(prog.dir() + "/Resources/web/steps.json") << s.dump(); }
  // Page-test mode, shown windows, one window per document; a document open.
  void start() {
    fs::create_directories(tmp + "/config/norvanta");
    std::ofstream(tmp + "/config/norvanta/" + ZQ_SUITE_TEST + ".json") << Json{{"docTabs", false}}.dump();
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_PAGES"] = "1";
    child = testing_support::start(prog.exe(), {}, env);
    ASSERT_TRUE(waitForPort(port, 15)) << "the program did not listen";
    get(port, "/new", {"Content-Type: application/json"}, "POST", "{}");
    ASSERT_TRUE(until(
        [&] {
          auto ids = lines(sh("xdotool search --all --onlyvisible --pid " + std::to_string(child.pid) +
                              " --name '^Untitled-1$' 2>/dev/null"));
          if (!ids.empty()) win = ids.front();
          return !win.empty();
        },
        30));
    ASSERT_TRUE(logHas("page loaded", 30)) << log();
  }
  bool logHas(const std::string& s, double seconds = 15) {
    return until([&] { return log().find(s) != std::string::npos; }, seconds);
  }
  std::size_t count(const std::string& s) const {
    const std::string l = log();
    std::size_t n = 0;
    for (auto at = l.find(s); at != std::string::npos; at = l.find(s, at + 1)) ++n;
    return n;
  }
  void keys(const std::string& k) {
    sh("xdotool windowfocus --sync " + win + " 2>/dev/null; sleep 0.3; xdotool key --delay 150 " + k);
  }
  ~WindowRun() {
    if (child.pid > 0) stop(child);
  }
};

// The menu bar of the process's window.
Ax menuBar(int pid) { return firstOfRole(appOf(pid), ATSPI_ROLE_MENU_BAR); }

// The item of a menu that keyboard navigation has selected.
std::string selectedIn(const Ax& menu) {
  for (int i = 0; i < menu.count(); ++i)
    if (Ax c = menu.child(i); c.has(ATSPI_STATE_SELECTED)) return c.name();
  return "";
}

}  // namespace

TEST(ShapeGridWindow, TheBarsIndexListsAndRunsTheCells) {
  WindowRun r;
  Json arrows = Json::array();
  for (int i = 0; i < 12; ++i)
    arrows.push_back({{"k", "arrow" + std::to_string(i)}, {"name", "Arrow " + std::to_string(i)}});
  arrows.push_back({{"k", "bare"}});
  auto menu = [](std::vector<std::string> path) { return Json{{"type", "menu"}, {"path", path}}; };
  r.steps(Json::array({{{"type", "shapes"}, {"sections", Json::array({{{"title", "Arrows"}, {"items", arrows}}})}},
                       menu({"Object", "Convert Shape", "Ellipse"}),
                       menu({"Object", "Convert Shape", "Arrows", "Arrow 3"}),
                       menu({"Object", "Convert Shape", "Arrows", "bare"}),
                       menu({"Object", "Convert Shape", "Arrows", "Star"}),
                       menu({"Object", "Convert Shape", "Other Shapes\u2026"}),
                       {{"type", "log"}, {"msg", "steps done"}}}));
  r.start();
  ASSERT_TRUE(r.logHas("steps done", 30)) << r.log();
  for (const char* line : {"page menu shape:ellipse", "page menu shape:ppt:arrow3", "page menu shape:ppt:bare",
                           "page notRun", "page menu shape:more"})
    EXPECT_TRUE(r.logHas(line)) << line << "\n" << r.log();
  // A section's title followed by an own shape's name names nothing.
  EXPECT_EQ(r.count("page notRun"), 1u) << r.log();

  Json items = Json::parse(get(r.port, "/menus").body)["items"];
  std::vector<Json> cells;
  std::size_t at = 0, firstCell = 0, more = 0;
  for (const Json& e : items) {
    ++at;
    const auto& p = e["path"];
    if (p.size() < 2 || p[0] != "Object" || p[1] != "Convert Shape") continue;
    if (p.back() == "Other Shapes\u2026") {
      more = at;
      continue;
    }
    if (cells.empty()) firstCell = at;
    cells.push_back(e);
  }
  ASSERT_EQ(cells.size(), 21u) << items.dump();
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(cells[i], (Json{{"path", {"Object", "Convert Shape", OWN[i]}},
                              {"key", ""},
                              {"on", true},
                              {"sel", "cmdShape:"},
                              {"cmd", cells[i]["cmd"]}}));
  EXPECT_EQ(cells[0]["cmd"], "rect");
  EXPECT_EQ(cells[7]["cmd"], "star");
  EXPECT_EQ(cells[11], (Json{{"path", {"Object", "Convert Shape", "Arrows", "Arrow 3"}},
                             {"key", ""},
                             {"on", true},
                             {"sel", "cmdShape:"},
                             {"cmd", "ppt:arrow3"}}));
  EXPECT_EQ(cells[20]["path"], (Json{"Object", "Convert Shape", "Arrows", "bare"}));
  EXPECT_EQ(cells[20]["cmd"], "ppt:bare");
  // The cells stand where the grid's item stands: before "Other Shapes…".
  EXPECT_EQ(more, firstCell + 21);

  // Shown windows are not the harness mode: asking for no front document
  // changes nothing there, the cells stay on.
  Json none = Json::parse(get(r.port, "/menus?front=none").body)["items"];
  std::size_t on = 0;
  for (const Json& e : none) {
    const auto& p = e["path"];
    if (p.size() < 3 || p[0] != "Object" || p[1] != "Convert Shape" || p.back() == "Other Shapes\u2026") continue;
    EXPECT_EQ(e["on"], true) << e.dump();
    ++on;
  }
  EXPECT_EQ(on, 21u) << none.dump();
}

TEST(ShapeGridWindow, AccessibilityAndRealInputThroughTheObjectMenu) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  ASSERT_LE(atspi_init(), 1);  // 1: already set up by an earlier test
  WindowRun r;
  r.start();

  Ax bar;
  ASSERT_TRUE(until([&] { return static_cast<bool>(bar = menuBar(r.child.pid)); }, 20));
  Ax object = bar.childNamed("Object");
  ASSERT_TRUE(object);
  Ax convert = object.childNamed("Convert Shape");
  ASSERT_TRUE(convert);
  Ax shapes = convert.childNamed("Shapes");
  ASSERT_TRUE(shapes);
  ASSERT_EQ(shapes.count(), 1);
  Ax grid = shapes.child(0);
  EXPECT_EQ(grid.role(), ATSPI_ROLE_PANEL);
  EXPECT_EQ(grid.name(), "Convert Shape");

  // The Object menu opened by the keyboard: F10 opens the bar at File.
  r.keys("F10 Right Right Right");
  ASSERT_TRUE(until([&] { return convert.has(ATSPI_STATE_SHOWING); }, 10));
  ASSERT_EQ(grid.count(), 8);
  for (int i = 0; i < 8; ++i) {
    Ax c = grid.child(i);
    EXPECT_EQ(c.role(), ATSPI_ROLE_PUSH_BUTTON) << i;
    EXPECT_EQ(c.name(), OWN[static_cast<std::size_t>(i)]);
    EXPECT_EQ(text(atspi_accessible_get_description(c.a, nullptr)), "Frame");
    EXPECT_EQ(c.parent().name(), "Convert Shape");
    EXPECT_TRUE(c.has(ATSPI_STATE_ENABLED) && c.has(ATSPI_STATE_FOCUSABLE) && c.has(ATSPI_STATE_VISIBLE)) << i;
    EXPECT_FALSE(c.has(ATSPI_STATE_FOCUSED)) << i;
    // Its own menu is still closed.
    EXPECT_FALSE(c.has(ATSPI_STATE_SHOWING)) << i;
    AtspiAction* act = atspi_accessible_get_action_iface(c.a);
    ASSERT_TRUE(act);
    EXPECT_EQ(atspi_action_get_n_actions(act, nullptr), 1);
    EXPECT_EQ(text(atspi_action_get_action_name(act, 0, nullptr)), "press");
    g_object_unref(act);
  }
  // Pressing a cell sends its command and closes the open menus.
  {
    Ax polygon = grid.childNamed("Polygon");
    AtspiAction* act = atspi_accessible_get_action_iface(polygon.a);
    ASSERT_TRUE(act);
    EXPECT_TRUE(atspi_action_do_action(act, 0, nullptr));
    g_object_unref(act);
  }
  EXPECT_TRUE(r.logHas("page menu shape:polygon")) << r.log();
  EXPECT_TRUE(until([&] { return !convert.has(ATSPI_STATE_SHOWING); }, 10));

  // Up through the Object menu (round from its top) to Convert Shape, near
  // its end; then into the grid.
  auto toConvertShape = [&] {
    r.keys("F10 Right Right Right");
    if (!until([&] { return convert.has(ATSPI_STATE_SHOWING); }, 10)) return false;
    for (int i = 0; i < 80; ++i) {
      if (until([&] { return selectedIn(object) == "Convert Shape"; }, 0.3)) return true;
      sh("xdotool key Up");
    }
    return false;
  };
  ASSERT_TRUE(toConvertShape());
  sh("xdotool key --delay 150 Right Right Right");
  Ax rounded = grid.child(1);
  EXPECT_TRUE(until([&] { return rounded.has(ATSPI_STATE_FOCUSED) && rounded.has(ATSPI_STATE_SHOWING); }, 10));
  EXPECT_FALSE(grid.child(0).has(ATSPI_STATE_FOCUSED));
  sh("xdotool key Return");
  EXPECT_TRUE(r.logHas("page menu shape:rounded")) << r.log();
  EXPECT_TRUE(until([&] { return !convert.has(ATSPI_STATE_SHOWING); }, 10));

  // A click on the third cell.
  ASSERT_TRUE(toConvertShape());
  sh("xdotool key Right");
  Ax third = grid.child(2);
  AtspiComponent* comp = atspi_accessible_get_component_iface(third.a);
  ASSERT_TRUE(comp);
  AtspiRect* rect = nullptr;
  EXPECT_TRUE(until(
      [&] {
        g_free(rect);
        rect = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, nullptr);
        return rect && rect->width == 26 && rect->height == 26;
      },
      10));
  if (rect)
    sh("xdotool mousemove --sync " + std::to_string(rect->x + 13) + " " + std::to_string(rect->y + 13) +
       " sleep 0.2 click 1");
  g_free(rect);
  g_object_unref(comp);
  EXPECT_TRUE(r.logHas("page menu shape:beveled")) << r.log();
  EXPECT_TRUE(until([&] { return !convert.has(ATSPI_STATE_SHOWING); }, 10));
  sh("xdotool mousemove 0 0");

  // Escape in the grid closes every menu up to the bar and sends nothing.
  const std::size_t sent = r.count("page menu shape:");
  ASSERT_TRUE(toConvertShape());
  sh("xdotool key --delay 150 Right Right");
  EXPECT_TRUE(until([&] { return grid.child(0).has(ATSPI_STATE_FOCUSED); }, 10));
  sh("xdotool key Escape");
  EXPECT_TRUE(until([&] { return !convert.has(ATSPI_STATE_SHOWING) && !object.has(ATSPI_STATE_SELECTED); }, 10));
  sh("sleep 0.5");
  EXPECT_EQ(r.count("page menu shape:"), sent) << r.log();
}
