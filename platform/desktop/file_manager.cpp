/*
 * Shows files in the desktop's file manager with a D-Bus call, made on a detached thread so that
 * the caller does not wait for it. When the call fails, the folder of the first path is opened
 * with its default application instead; an empty list does nothing.
 */
#include "platform/core/file_manager.h"

#include <gio/gio.h>

#include <thread>

// In the session module.
namespace platform::session::FileManager {

void showItems(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::thread([paths] {
    std::vector<gchar*> uris;
    for (const std::string& p : paths) {
      GFile* f = g_file_new_for_path(p.c_str());
      uris.push_back(g_file_get_uri(f));
      g_object_unref(f);
    }
    // The "^as" format reads a string array ended by null; g_free() in the last loop accepts that
    // null too.
    uris.push_back(nullptr);
    bool shown = false;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      if (r) {
        shown = true;
        g_variant_unref(r);
      }
      g_object_unref(bus);
    }
    if (!shown) {
      // No file manager answered: open the folder instead.
      GFile* f = g_file_new_for_path(paths.front().c_str());
      if (GFile* parent = g_file_get_parent(f)) {
        gchar* uri = g_file_get_uri(parent);
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
        g_free(uri);
        g_object_unref(parent);
      }
      g_object_unref(f);
    }
    for (gchar* u : uris) g_free(u);
  }).detach();
}

}  // namespace platform::session::FileManager
