// A small window of ours that starts file drags, as a file manager does:
// drag_source PATH shows a square at the screen's top left whose drag
// offers PATH's file URL as text/uri-list.
#include <gtk/gtk.h>

#include <string>

namespace {
void offer(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer url) {
  gchar* list[] = {static_cast<gchar*>(url), nullptr};
  gtk_selection_data_set_uris(data, list);
}
}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (argc != 2 || !gtk_init_check(&argc, &argv)) return 2;
  gchar* url = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (!url) return 2;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uris, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer), url);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  g_free(url);
  return 0;
}
