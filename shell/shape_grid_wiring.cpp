#include "shell/shape_grid_wiring.h"

#include <memory>

#include "app/config.h"
#include "platform/queues.h"
#include "shell/menus.h"
#include "windows/doc_windows.h"

namespace shell {
namespace {
std::unique_ptr<ShapeGridView> g_grid;
bool g_made = false;
}  // namespace

ShapeGridView* shapeGrid() { return g_grid.get(); }
bool shapeMenuMade() { return g_made; }

void installShapeGrid() {
  if (!app::G.STUDIO || g_grid) return;
  g_grid = std::make_unique<ShapeGridView>();
  g_grid->run = [](const std::string& k) { windows::DocWindows::shared().tell("shape:" + k); };
  if (auto* v = platform::GridView::views()) v->attach(g_grid.get());
  windows::DocWindows::shared().hooks.shapeSections = [](const app::Json& s) { setShapeSections(s); };
  // The cells are entries of the menu index, listed and run through it.
  MenuIndex::extraEntries = shapeGridEntries;
  MenuIndex::extraRun = runShapeGrid;
}

void setShapeSections(const app::Json& sections) {
  if (!g_grid || g_made || !sections.is_array() || sections.empty()) return;
  g_made = true;
  g_grid->setSections(sections);
}

app::Json shapeGridEntries(const std::vector<std::string>& path) {
  if (!g_grid) return app::Json::array();
  return g_grid->index(path, windows::DocWindows::shared().menuDoc() != nullptr);
}

bool runShapeGrid(const std::vector<std::string>& rest) {
  if (!g_grid) return false;
  auto i = g_grid->find(rest);
  if (!i || !windows::DocWindows::shared().menuDoc()) return false;
  return g_grid->fire(*i).has_value();
}

void addShapeGridRoute(server::RouteTable& t) {
  t.add("POST", "/testshapegrid", [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PAGES) return app::Json{{"ok", false}, {"msg", "unknown request " + r.path}};
    const app::Json& b = r.json();
    auto text = [&](const char* k) -> std::optional<std::string> {
      auto it = b.find(k);
      if (it == b.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    std::optional<std::vector<std::string>> keys;
    if (auto it = b.find("keys"); it != b.end() && it->is_array()) {
      keys.emplace();
      for (const auto& e : *it) {
        if (!e.is_string()) {
          keys.reset();
          break;
        }
        keys->push_back(e.get<std::string>());
      }
    }
    auto dark = b.find("dark");
    const bool isDark = dark != b.end() && dark->is_boolean() && dark->get<bool>();
    app::Json out;
    platform::Main::sync([&] {
      ShapeGridView* g = shapeGrid();
      if (!g) out = {{"ok", false}, {"error", "no Convert Shape grid"}};
      else if (keys) out = g->testKeys(*keys, text("axPress"));
      else out = g->test(text("hover"), isDark, text("pick"));
    });
    return out;
  });
}

}  // namespace shell
