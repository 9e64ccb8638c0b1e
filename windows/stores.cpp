#include "windows/stores.h"

#include <glib.h>

#if __has_include("app/prefs.h")
#include "app/prefs.h"
#include "app/recent.h"
#define ZQ_HAVE_PREFS 1
#endif

namespace windows::Stores {
#ifdef ZQ_HAVE_PREFS
double uiScale() { return app::Prefs::uiScale(); }
bool docTabs() { return app::Prefs::docTabs(); }
int recentMax() { return app::Prefs::recentMax(); }

void noteRecent(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return;
  app::Recent::note(uri);
  g_free(uri);
}

app::Json recentList() { return app::Recent::list(); }
std::vector<std::string> recentPaths() { return app::Recent::paths(); }

int followScale(std::function<void(double)> setZoom) {
  return app::UIScale::subscribe(std::move(setZoom));
}
void unfollowScale(int id) { app::UIScale::unsubscribe(id); }
#else
// TEMPORARY until the preference store lands.
double uiScale() { return 1.0; }
bool docTabs() { return true; }
int recentMax() { return 16; }
void noteRecent(const std::string&) {}
app::Json recentList() { return app::Json::array(); }
std::vector<std::string> recentPaths() { return {}; }
int followScale(std::function<void(double)>) { return 0; }
void unfollowScale(int) {}
#endif
}  // namespace windows::Stores
