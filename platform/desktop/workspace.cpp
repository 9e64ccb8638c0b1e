#include "platform/core/workspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

// In the session module.
namespace platform::session::Workspace {

bool installed(const std::string& bundleId) {
  if (bundleId.empty()) return false;
  GDesktopAppInfo* info = g_desktop_app_info_new((bundleId + ".desktop").c_str());
  if (!info) return false;
  g_object_unref(info);
  return true;
}

std::string executable(const std::string& bundleId) {
  if (bundleId.empty()) return {};
  GDesktopAppInfo* info = g_desktop_app_info_new((bundleId + ".desktop").c_str());
  if (!info) return {};
  std::string out;
  if (const char* exe = g_app_info_get_executable(G_APP_INFO(info)); exe && *exe) {
    if (gchar* full = g_find_program_in_path(exe)) {
      out = full;
      g_free(full);
    }
  }
  g_object_unref(info);
  return out;
}

bool openURL(const std::string& url) {
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
  if (err) g_error_free(err);
  return ok;
}

}  // namespace platform::session::Workspace
