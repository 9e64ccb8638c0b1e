#include "windows/stores.h"

#include <glib.h>

#include "app/prefs.h"
#include "app/recent.h"

namespace windows::Stores {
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
}  // namespace windows::Stores
