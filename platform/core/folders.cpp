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
}  // namespace platform::Folders
