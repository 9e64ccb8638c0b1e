#pragma once
// The application's one Convert Shape grid: made at launch in studio mode,
// shown by every window's Convert Shape menu, fed once by a page's
// "shapes" message, and listed and run by the menu index. Main thread only.
#include <string>
#include <vector>

#include "app/json.h"
#include "server/routes.h"
#include "shell/shape_grid.h"

namespace shell {

// The grid; null before it is made and in companion mode.
ShapeGridView* shapeGrid();
// Whether a page's sections reached the grid.
bool shapeMenuMade();
// Makes the grid (studio mode, once), gives it to the window module's
// views, lets it send its cells' commands, and takes the pages' sections.
void installShapeGrid();
// A page's section list: taken once, the first non-empty one.
void setShapeSections(const app::Json& sections);

// The menu index's side: the cells' entries under the grid's menu path,
// and running the cell named by the rest of a path.
app::Json shapeGridEntries(const std::vector<std::string>& path);
bool runShapeGrid(const std::vector<std::string>& rest);

// POST /testshapegrid (page-test mode).
void addShapeGridRoute(server::RouteTable& t);

}  // namespace shell
