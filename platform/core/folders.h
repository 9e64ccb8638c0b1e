#pragma once
// The user's folders, mapped to the XDG base directories.
#include <string>
#include <vector>

namespace platform::Folders {
std::string home();
std::string logs();     // Library/Logs        -> $XDG_STATE_HOME (~/.local/state)
std::string support();  // Application Support -> $XDG_DATA_HOME  (~/.local/share)
std::string caches();   // Caches              -> $XDG_CACHE_HOME (~/.cache)
std::string prefs();    // preferences         -> $XDG_CONFIG_HOME (~/.config)
std::string temp();     // $TMPDIR or /tmp
std::string documents();
// $XDG_DATA_DIRS in order (default /usr/local/share, /usr/share).
std::vector<std::string> dataDirs();
}  // namespace platform::Folders
