// The grid's view inside an open menu of a real menu bar under the test
// session's X display: read and pressed through the accessibility bus, and
// driven by real keys and a real click (xdotool).
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/program.h"

using namespace testing_support;

namespace {

std::string text(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

struct Host {
  Child child;
  Host() {
    child = start(ZQ_MENU_HOST, {}, {});
    EXPECT_TRUE(until([&] { return out().find("ready") != std::string::npos; }, 20)) << readFile(child.err);
  }
  ~Host() { stop(child); }
  std::string out() const { return readFile(child.out); }
  bool fired(const std::string& k) {
    return until([&] { return out().find("fired " + k + "\n") != std::string::npos; }, 10);
  }
  std::string window() {
    std::string id;
    until(
        [&] {
          auto ids = lines(
              sh("xdotool search --all --onlyvisible --pid " + std::to_string(child.pid) + " --name '^Grid Host$'"));
          if (!ids.empty()) id = ids.front();
          return !id.empty();
        },
        10);
    return id;
  }
};

// Depth first over the accessibility tree of a process; fn answers true to stop.
bool walk(AtspiAccessible* a, const std::function<bool(AtspiAccessible*)>& fn, int depth = 0) {
  if (depth > 16) return false;
  if (fn(a)) return true;
  const int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!c) continue;
    const bool stop = walk(c, fn, depth + 1);
    g_object_unref(c);
    if (stop) return true;
  }
  return false;
}

// The grid's panel in the process's tree (a new reference), or null.
AtspiAccessible* findGrid(int pid) {
  AtspiAccessible* found = nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      walk(app, [&](AtspiAccessible* a) {
        if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PANEL &&
            text(atspi_accessible_get_name(a, nullptr)) == "Convert Shape") {
          found = static_cast<AtspiAccessible*>(g_object_ref(a));
          return true;
        }
        return false;
      });
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

AtspiAccessible* cellNamed(AtspiAccessible* grid, const std::string& name) {
  const int n = atspi_accessible_get_child_count(grid, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(grid, i, nullptr);
    if (c && text(atspi_accessible_get_name(c, nullptr)) == name) return c;
    if (c) g_object_unref(c);
  }
  return nullptr;
}

}  // namespace

TEST(ShapeGridMenu, CellsAreButtonsUnderTheMenuBar) {
  ASSERT_LE(atspi_init(), 1);  // 1: already set up by an earlier test
  Host h;
  AtspiAccessible* grid = nullptr;
  ASSERT_TRUE(until([&] { return (grid = findGrid(h.child.pid)) != nullptr; }, 20));
  // Its item is "Shapes", of which it is the one child.
  AtspiAccessible* item = atspi_accessible_get_parent(grid, nullptr);
  ASSERT_TRUE(item);
  EXPECT_EQ(text(atspi_accessible_get_name(item, nullptr)), "Shapes");
  EXPECT_EQ(atspi_accessible_get_child_count(item, nullptr), 1);
  g_object_unref(item);

  const std::vector<std::string> names = {
      "Rectangle", "Rounded Rectangle", "Beveled Rectangle", "Inverse Rounded Rectangle",
      "Ellipse",   "Triangle",          "Polygon",           "Star"};
  ASSERT_EQ(atspi_accessible_get_child_count(grid, nullptr), 8);
  for (int i = 0; i < 8; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(grid, i, nullptr);
    ASSERT_TRUE(c);
    EXPECT_EQ(atspi_accessible_get_role(c, nullptr), ATSPI_ROLE_PUSH_BUTTON);
    EXPECT_EQ(text(atspi_accessible_get_name(c, nullptr)), names[i]);
    EXPECT_EQ(text(atspi_accessible_get_description(c, nullptr)), "Frame");
    AtspiAccessible* parent = atspi_accessible_get_parent(c, nullptr);
    EXPECT_EQ(text(atspi_accessible_get_name(parent, nullptr)), "Convert Shape");
    g_object_unref(parent);
    g_object_unref(c);
  }
  AtspiAccessible* polygon = cellNamed(grid, "Polygon");
  ASSERT_TRUE(polygon);
  AtspiAction* press = atspi_accessible_get_action_iface(polygon);
  ASSERT_TRUE(press);
  EXPECT_EQ(text(atspi_action_get_action_name(press, 0, nullptr)), "press");
  EXPECT_TRUE(atspi_action_do_action(press, 0, nullptr));
  EXPECT_TRUE(h.fired("polygon")) << h.out();
  g_object_unref(press);
  g_object_unref(polygon);
  g_object_unref(grid);
}

TEST(ShapeGridMenu, RealKeysAndAClick) {
  ASSERT_LE(atspi_init(), 1);  // 1: already set up by an earlier test
  Host h;
  const std::string win = h.window();
  ASSERT_FALSE(win.empty());
  // Object › Convert Shape by the keyboard; the grid's item comes first.
  sh("xdotool windowfocus --sync " + win + " key --delay 150 F10 Down Right Right Right Return");
  EXPECT_TRUE(h.fired("rounded")) << h.out();

  // A click on the third cell of the open menu.
  sh("xdotool windowfocus --sync " + win + " key --delay 150 F10 Down Right");
  AtspiAccessible* grid = nullptr;
  ASSERT_TRUE(until([&] { return (grid = findGrid(h.child.pid)) != nullptr; }, 10));
  AtspiAccessible* third = atspi_accessible_get_child_at_index(grid, 2, nullptr);
  ASSERT_TRUE(third);
  AtspiComponent* comp = atspi_accessible_get_component_iface(third);
  ASSERT_TRUE(comp);
  AtspiRect* r = nullptr;
  ASSERT_TRUE(until(
      [&] {
        if (r) g_free(r);
        r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, nullptr);
        return r && r->width == 26 && r->height == 26;
      },
      10));
  sh("xdotool mousemove --sync " + std::to_string(r->x + 13) + " " + std::to_string(r->y + 13) + " sleep 0.2 click 1");
  EXPECT_TRUE(h.fired("beveled")) << h.out();
  g_free(r);
  r = nullptr;

  // Escape on the grid closes every menu up to the bar and fires nothing.
  sh("xdotool windowfocus --sync " + win + " key --delay 150 F10 Down Right");
  auto shownWidth = [&] {
    AtspiRect* e = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, nullptr);
    const int w = e ? e->width : -1;
    g_free(e);
    return w;
  };
  ASSERT_TRUE(until([&] { return shownWidth() == 26; }, 10));
  AtspiAccessible* shapes = atspi_accessible_get_parent(grid, nullptr);
  AtspiAccessible* convert = shapes ? atspi_accessible_get_parent(shapes, nullptr) : nullptr;
  ASSERT_TRUE(convert);
  EXPECT_EQ(text(atspi_accessible_get_name(convert, nullptr)), "Convert Shape");
  auto showing = [&] {
    AtspiStateSet* st = atspi_accessible_get_state_set(convert);
    const bool on = atspi_state_set_contains(st, ATSPI_STATE_SHOWING);
    g_object_unref(st);
    return on;
  };
  EXPECT_TRUE(showing());
  sh("xdotool key --delay 150 Right Escape");
  EXPECT_TRUE(until([&] { return shownWidth() == 0; }, 10));
  // Not only its own menu: the Object menu, which holds "Convert Shape", is gone too.
  EXPECT_TRUE(until([&] { return !showing(); }, 10));
  g_object_unref(convert);
  g_object_unref(shapes);
  const std::string out = h.out();
  EXPECT_EQ(out.find("fired", out.find("fired beveled") + 1), std::string::npos) << out;
  g_object_unref(comp);
  g_object_unref(third);
  g_object_unref(grid);
}
