/*
 * Links the free functions that other code calls to the one grid an AppDelegate owns, through a
 * single file-level pointer. Making the grid sets the pointer and attaches the grid to the
 * platform's views; dropping it undoes both. The free functions look the grid up anew on each
 * call, so before it is made and after it is dropped they answer with null, false, an empty array
 * or an error.
 */
#include "shell/shape_grid_wiring.h"

#include <memory>

#include "app/config.h"
#include "app/json.h"
#include "platform/core/queues.h"
#include "server/routes.h"
#include "shell/app_delegate.h"
#include "shell/menus.h"
#include "windows/doc_windows.h"

namespace shell {
namespace {
AppDelegate* g_owner = nullptr;  // the delegate holding the grid
}  // namespace

ShapeGridView* shapeGrid() { return g_owner ? g_owner->shapeGrid() : nullptr; }
bool shapeMenuMade() { return g_owner && g_owner->shapeMenuMade(); }
void shapeSections(const app::Json& sections) {
  if (g_owner) g_owner->setShapeSections(sections);
}

void AppDelegate::makeShapeGrid() {
  if (!app::G.STUDIO || shapeGrid_) return;
  shapeGrid_ = std::make_unique<ShapeGridView>();
  g_owner = this;
  shapeGrid_->run = [](const std::string& k) { windows::DocWindows::shared().tell("shape:" + k); };
  if (auto* v = platform::GridView::views()) v->attach(shapeGrid_.get());
}

void AppDelegate::dropShapeGrid() {
  if (!shapeGrid_) return;
  // The views let go and the pointer is cleared before the reset, so neither still refers to the
  // grid once it is destroyed.
  if (auto* v = platform::GridView::views()) v->attach(nullptr);
  if (g_owner == this) g_owner = nullptr;
  shapeGrid_.reset();
}

void AppDelegate::setShapeSections(const app::Json& sections) {
  // An empty or non-array list leaves shapeMenuMade_ false, so a later message can still fill the
  // grid; after one good list further ones are ignored.
  if (!shapeGrid_ || shapeMenuMade_ || !sections.is_array() || sections.empty()) return;
  shapeMenuMade_ = true;
  shapeGrid_->setSections(sections);
}

app::Json shapeGridEntries(const std::vector<std::string>& path) {
  ShapeGridView* g = shapeGrid();
  if (!g) return app::Json::array();
  return g->index(path, windows::DocWindows::shared().menuDoc() != nullptr);
}

bool runShapeGrid(const std::vector<std::string>& rest) {
  ShapeGridView* g = shapeGrid();
  if (!g) return false;
  auto i = g->find(rest);
  if (!i || !windows::DocWindows::shared().menuDoc()) return false;
  return g->fire(*i).has_value();
}

app::Json testShapeGrid(const app::Json& b) {
  const auto keys = app::field<std::vector<std::string>>(b, "keys");
  const bool isDark = app::field<bool>(b, "dark").value_or(false);
  app::Json out;
  // The lambda writes to locals by reference and out is returned right after, so this relies on
  // sync finishing the lambda first.
  platform::Main::sync([&] {
    ShapeGridView* g = shapeGrid();
    if (!g) out = server::failure({"no Convert Shape grid"}, {}, "error");
    else if (keys) out = g->testKeys(*keys, app::field<std::string>(b, "axPress"));
    else out = g->test(app::field<std::string>(b, "hover"), isDark, app::field<std::string>(b, "pick"));
  });
  return out;
}

}  // namespace shell
