#pragma once
// Menu items the program draws itself (the shape grid), made by name when a
// window's menu bar is built. Used inside the window module only.
// Code: platform/desktop/menu_views.cpp (the window module, loaded only by runs that make windows).
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace platform::detail {

using MenuViewMaker = std::function<GtkWidget*()>;

// Registers the maker of the menu item called `name`; a later call replaces it.
void registerMenuView(const std::string& name, MenuViewMaker make);
// A new menu item for `name`, or nullptr when nothing made that name is known.
GtkWidget* makeMenuView(const std::string& name);

}  // namespace platform::detail
