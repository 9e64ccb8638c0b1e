/*
 * Keeps the recently used paths, newest first, in the preference store. note() rewrites the stored
 * array and list() turns it into entries for display, both limited by Prefs::recentMax().
 */
#include "app/recent.h"

#include "app/config.h"
#include "app/prefs.h"
#include "platform/files.h"
#include "platform/path_name.h"
#include "platform/prefstore.h"
#include "platform/queues.h"
#include "platform/shell.h"

namespace app::Recent {

namespace {
const char* KEY = "recentDocuments";
}

std::vector<std::string> paths() {
  std::vector<std::string> out;
  auto v = Prefs::d().get(KEY);
  if (!v || !v->is_array()) return out;
  for (const Json& p : *v)
    if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

Json list() {
  Json files = Json::array();
  const std::size_t max = static_cast<std::size_t>(Prefs::recentMax());
  for (const std::string& path : paths()) {
    if (files.size() >= max) break;
    // Missing files take no place in the limit and stay stored, so they show again once they are
    // back.
    if (!platform::Files::exists(path)) continue;
    files.push_back(
        Json{{"name", platform::PathName::last(path)}, {"path", path}, {"folder", platform::PathName::folder(path)}});
  }
  return files;
}

void note(const std::string& path) {
  if (G.UNATTENDED || path.empty() || path[0] != '/' || path == "/") return;
  // Queued on the main thread, so two notes cannot interleave their read and write and lose a
  // path.
  platform::Main::async([p = path] {
    std::vector<std::string> all = paths();
    // Removing first avoids duplicates: noting b in [a, b, c] gives [b, a, c].
    std::erase(all, p);
    all.insert(all.begin(), p);
    // Without std::min, resize would pad a short list with empty paths.
    all.resize(std::min(all.size(), static_cast<std::size_t>(Prefs::recentMax())));
    Prefs::d().set(KEY, all);
    // The desktop's own list too, as its other applications do.
    if (auto url = platform::Files::fileURL(p)) platform::Shell::noteRecent(*url);
  });
}

void clear() { Prefs::d().remove(KEY); }

}  // namespace app::Recent
