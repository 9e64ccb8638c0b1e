#pragma once
// Recent: the recent documents list, kept in the preference store, most
// recent first, at most Prefs::recentMax() long.
#include <string>
#include <vector>

#include "app/json.h"

namespace app::Recent {
// The documents that still exist, as name, path and folder, at most
// Prefs::recentMax() of them.
Json list();
// Every remembered path, most recent first, existing or not.
std::vector<std::string> paths();
// Records a document's file, by its absolute path, as recently used (on
// the main queue). Relative paths, "/" and unattended runs change nothing.
void note(const std::string& path);
// Forgets every remembered document.
void clear();
}  // namespace app::Recent
