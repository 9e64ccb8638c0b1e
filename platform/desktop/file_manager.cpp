#include "platform/core/file_manager.h"

#include <gio/gio.h>

#include <thread>

// In the session module.
namespace platform::session::FileManager {

void showItem(const std::string& path) {
  std::thread([path] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    const char* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_free(uri);
    g_object_unref(f);
    g_object_unref(bus);
  }).detach();
}

}  // namespace platform::session::FileManager
