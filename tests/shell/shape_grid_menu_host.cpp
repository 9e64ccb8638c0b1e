// A window with a menu bar of its own whose Object › Convert Shape menu
// holds the grid's view, as the program's bar will: the grid's tests drive
// it with real input and read it through the accessibility bus. Prints
// "ready", then "fired <key>" for every command the grid sends.
#include <gtk/gtk.h>

#include <cstdio>

#include "platform/core/app.h"
#include "shell/shape_grid.h"

int main() {
  if (!platform::App::initForTests() || !platform::GridView::views()) return 2;
  static shell::ShapeGridView grid;
  grid.run = [](const std::string& k) {
    std::printf("fired %s\n", k.c_str());
    std::fflush(stdout);
  };
  auto* views = platform::GridView::views();
  views->attach(&grid);
  // The view's type exists once the module made a view.
  views->axTree();
  GType itemType = g_type_from_name("NvGridItem");
  if (!itemType) return 3;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Grid Host");
  gtk_window_set_default_size(GTK_WINDOW(win), 500, 300);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* object = gtk_menu_item_new_with_label("Object");
  GtkWidget* objectMenu = gtk_menu_new();
  GtkWidget* convert = gtk_menu_item_new_with_label("Convert Shape");
  GtkWidget* convertMenu = gtk_menu_new();
  GtkWidget* item = GTK_WIDGET(g_object_new(itemType, nullptr));
  gtk_menu_shell_append(GTK_MENU_SHELL(convertMenu), item);
  gtk_menu_shell_append(GTK_MENU_SHELL(convertMenu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(convertMenu), gtk_menu_item_new_with_label("Other Shapes\u2026"));
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(convert), convertMenu);
  gtk_menu_shell_append(GTK_MENU_SHELL(objectMenu), convert);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(object), objectMenu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), object);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_widget_show_all(win);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
