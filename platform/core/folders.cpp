/*
 * Works out the user's folders from environment variables, with fixed fallbacks mostly under the
 * home folder. Each call reads the environment again, and the folders are neither created nor
 * checked for existence.
 */
#include "platform/core/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::Folders {
namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
std::string xdg(const char* name, const char* fallback) {
  std::string v = env(name);
  // The XDG rules ignore relative paths.
  if (!v.empty() && v[0] == '/') return v;
  return home() + "/" + fallback;
}
}  // namespace

std::string home() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  // The password database is asked only when HOME is unset or empty; "/" is the last resort, so
  // callers can always append to the result.
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}
std::string logs() { return xdg("XDG_STATE_HOME", ".local/state"); }
std::string support() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::string caches() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::string prefs() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::string temp() {
  std::string t = env("TMPDIR");
  if (t.empty()) return "/tmp";
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}
std::string documents() { return home() + "/Documents"; }
std::vector<std::string> dataDirs() {
  std::string v = env("XDG_DATA_DIRS");
  if (v.empty()) v = "/usr/local/share:/usr/share";
  std::vector<std::string> out;
  std::size_t start = 0;
  // Order and duplicates are kept. For "/a/::b" the pieces are "/a/", trimmed to "/a", then an
  // empty one and the relative "b", both dropped.
  while (start <= v.size()) {
    std::size_t colon = v.find(':', start);
    if (colon == std::string::npos) colon = v.size();
    std::string dir = v.substr(start, colon - start);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The XDG rules ignore relative paths.
    if (!dir.empty() && dir[0] == '/') out.push_back(dir);
    start = colon + 1;
  }
  return out;
}
}  // namespace platform::Folders
