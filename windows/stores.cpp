/*
 * Passes calls for preferences, recent files and interface scale straight on to app, keeping no
 * state or cache here.
 */
#include "windows/stores.h"

#include "app/prefs.h"
#include "app/recent.h"
#include "platform/files.h"

namespace windows::Stores {
double uiScale() { return app::Prefs::uiScale(); }
bool docTabs() { return app::Prefs::docTabs(); }
int recentMax() { return app::Prefs::recentMax(); }

void noteRecent(const std::string& path) {
  // A path that yields no file URL is dropped silently.
  if (auto url = platform::Files::fileURL(path)) app::Recent::note(*url);
}

app::Json recentList() { return app::Recent::list(); }
std::vector<std::string> recentPaths() { return app::Recent::paths(); }

// Keep the returned id: unfollowScale needs it.
int followScale(std::function<void(double)> setZoom) { return app::UIScale::subscribe(std::move(setZoom)); }
void unfollowScale(int id) { app::UIScale::unsubscribe(id); }
}  // namespace windows::Stores
