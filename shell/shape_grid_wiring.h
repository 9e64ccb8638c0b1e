#pragma once
// The application's one Convert Shape grid, held by the application
// delegate: made at launch in studio mode, shown by every window's Convert
// Shape menu, fed once by a page's "shapes" message, and listed and run by
// the menu index. Main thread only.
#include <string>
#include <vector>

#include "app/json.h"
#include "shell/shape_grid.h"

namespace shell {

// The application delegate's grid; null before it is made and in
// companion mode. The delegate makes it (AppDelegate::shapeGrid).
ShapeGridView* shapeGrid();
// Whether a page's sections reached the grid.
bool shapeMenuMade();
// A page's section list for the grid; nothing without a grid.
void shapeSections(const app::Json& sections);

// The menu index's side: the cells' entries under the grid's menu path,
// and running the cell named by the rest of a path.
app::Json shapeGridEntries(const std::vector<std::string>& path);
bool runShapeGrid(const std::vector<std::string>& rest);

// The grid driven by a page test (body of POST /testshapegrid): keys
// pressed, or a hover, the dark look and a pick.
app::Json testShapeGrid(const app::Json& body);

}  // namespace shell
