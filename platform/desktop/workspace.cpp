/*
 * Finds, lists and launches desktop applications through GIO's desktop entries. Lookups by id go
 * through entry(), which returns a reference that the caller must release, while the list
 * functions first work out a content type and hand it to listFor(). Launches pass URIs to a named
 * application or to the default one, and launch and openFile can also give the reason for a
 * failure. No results are kept between calls.
 */
#include "platform/core/workspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <set>

// In the session module.
namespace platform::session::Workspace {

using platform::Workspace::App;

namespace {

// Accepts an id with or without the suffix: "editor" becomes "editor.desktop", and
// "editor.desktop" stays as it is.
std::string entryId(const std::string& id) {
  static const std::string ext = ".desktop";
  if (id.size() >= ext.size() && id.compare(id.size() - ext.size(), ext.size(), ext) == 0) return id;
  return id + ext;
}

// Null for an empty or unknown id; otherwise the caller owns the result.
GDesktopAppInfo* entry(const std::string& bundleId) {
  if (bundleId.empty()) return nullptr;
  return g_desktop_app_info_new(entryId(bundleId).c_str());
}

App describe(GAppInfo* info, bool isDefault) {
  App a;
  if (const char* id = g_app_info_get_id(info)) a.id = id;
  if (const char* n = g_app_info_get_display_name(info)) a.name = n;
  a.isDefault = isDefault;
  return a;
}

// The default first, then the rest in GIO's order, each id once; entries
// without an id (made up from a command line) are left out.
std::vector<App> listFor(const char* type) {
  std::vector<App> out;
  std::set<std::string> seen;
  // Because the default is added first, its second appearance in the full list is dropped and its
  // isDefault mark stays true.
  auto add = [&](GAppInfo* info, bool isDefault) {
    const char* id = info ? g_app_info_get_id(info) : nullptr;
    if (!id || !seen.insert(id).second) return;
    out.push_back(describe(info, isDefault));
  };
  if (GAppInfo* def = g_app_info_get_default_for_type(type, FALSE)) {
    add(def, true);
    g_object_unref(def);
  }
  GList* all = g_app_info_get_all_for_type(type);
  for (GList* l = all; l; l = l->next) add(G_APP_INFO(l->data), false);
  g_list_free_full(all, g_object_unref);
  return out;
}

// Takes over err and frees it, even when the caller passed no place for the text.
void setWhy(std::string* why, GError* err, const char* otherwise) {
  if (why) *why = err && err->message ? err->message : otherwise;
  if (err) g_error_free(err);
}

}  // namespace

bool installed(const std::string& bundleId) {
  GDesktopAppInfo* info = entry(bundleId);
  if (!info) return false;
  g_object_unref(info);
  return true;
}

std::string executable(const std::string& bundleId) {
  GDesktopAppInfo* info = entry(bundleId);
  if (!info) return {};
  std::string out;
  // Resolves the entry's program to a full path; the result stays empty if it isn't found on the
  // search path.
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

std::optional<App> app(const std::string& bundleId) {
  GDesktopAppInfo* info = entry(bundleId);
  if (!info) return std::nullopt;
  // No file type is involved here, so isDefault is false whatever the application handles.
  App a = describe(G_APP_INFO(info), false);
  g_object_unref(info);
  return a;
}

std::string startupWMClass(const std::string& bundleId) {
  GDesktopAppInfo* info = entry(bundleId);
  if (!info) return {};
  const char* c = g_desktop_app_info_get_startup_wm_class(info);
  std::string out = c ? c : "";
  g_object_unref(info);
  return out;
}

std::vector<App> appsForFile(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  // Gives null when the file can't be queried, for example because it doesn't exist; the list is
  // then empty.
  GFileInfo* fi =
      g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  std::vector<App> out;
  if (fi) {
    if (const char* type = g_file_info_get_content_type(fi)) out = listFor(type);
    g_object_unref(fi);
  }
  g_object_unref(f);
  return out;
}

std::vector<App> appsForExtension(const std::string& ext) {
  // A slash would turn the made-up file name below into a path.
  if (ext.empty() || ext.find('/') != std::string::npos) return {};
  gboolean uncertain = FALSE;
  // Guesses from a name alone, "x.txt" for "txt", with no file contents to help. An uncertain
  // guess gives an empty list.
  gchar* type = g_content_type_guess(("x." + ext).c_str(), nullptr, 0, &uncertain);
  std::vector<App> out;
  if (type && !uncertain) out = listFor(type);
  g_free(type);
  return out;
}

bool launch(const std::string& bundleId, const std::vector<std::string>& files, const std::vector<std::string>& uris,
            std::string* why) {
  GDesktopAppInfo* info = entry(bundleId);
  if (!info) {
    if (why) *why = "no application " + entryId(bundleId);
    return false;
  }
  // Collects newly allocated URI strings, files first and then the given URIs, and hands them over
  // in a single launch. The list owns the strings, so they are freed with it.
  GList* list = nullptr;
  for (const std::string& p : files) {
    GFile* f = g_file_new_for_path(p.c_str());
    list = g_list_append(list, g_file_get_uri(f));
    g_object_unref(f);
  }
  for (const std::string& u : uris) list = g_list_append(list, g_strdup(u.c_str()));
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_uris(G_APP_INFO(info), list, nullptr, &err);
  if (!ok) setWhy(why, err, "it did not start");
  else if (err) g_error_free(err);
  g_list_free_full(list, g_free);
  g_object_unref(info);
  return ok;
}

bool openFile(const std::string& path, std::string* why) {
  GFile* f = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(f);
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
  // setWhy frees the error when the launch fails; the other branch covers an error left behind by
  // a success.
  if (!ok) setWhy(why, err, "nothing opens it");
  else if (err) g_error_free(err);
  g_free(uri);
  g_object_unref(f);
  return ok;
}

}  // namespace platform::session::Workspace
