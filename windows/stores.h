#pragma once
// What the windows read of the preferences and the recent list.
#include <functional>
#include <string>
#include <vector>

#include "app/json.h"

namespace windows::Stores {
double uiScale();
bool docTabs();
int recentMax();
// Notes a document's file as recently used.
void noteRecent(const std::string& path);
// The recent documents for the page (name, path, folder).
app::Json recentList();
// Every remembered path, most recent first.
std::vector<std::string> recentPaths();
// Web views follow the interface scale while they live.
int followScale(std::function<void(double)> setZoom);
void unfollowScale(int id);
}  // namespace windows::Stores
