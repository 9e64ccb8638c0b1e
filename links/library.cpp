#include "links/library.h"

#include <climits>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include <dirent.h>
#include <sys/stat.h>

#include "app/config.h"
#include "app/prefs.h"
#include "app/safe_json.h"
#include "links/logos.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/folders.h"
#include "platform/core/path_name.h"
#include "platform/core/prefstore.h"
#include "platform/core/text.h"
#include "platform/fonts/unicode_text.h"
#include "platform/pictures/codecs.h"

namespace fs = std::filesystem;

namespace links::Library {

namespace {

std::string id(const app::Json& entry) { return app::field<std::string>(entry, "id").value_or(""); }

// Whether path, links resolved, lies inside folder (links resolved): a
// name read from a listing or made from an id never leads out of its
// folder, not even through a link.
bool inside(const std::string& folder, const std::string& path) {
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  auto b = base.begin(), r = real.begin();
  for (; b != base.end(); ++b, ++r)
    if (r == real.end() || *r != *b) return false;
  return r != real.end();
}

std::optional<std::string> readInside(const std::string& folder, const std::string& path) {
  std::string bytes;
  if (!inside(folder, path) || !platform::Files::readRegular(path, bytes, uint64_t(app::G.MAX_BYTES))) return std::nullopt;
  return bytes;
}

app::Json arrayIn(const std::string& path) {
  auto v = json(path);
  return v && v->is_array() ? *v : app::Json::array();
}

// The names in a folder, in listing order; empty when it cannot be listed.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

bool isPNGName(const std::string& name) {
  const std::string low = platform::Text::lower(name);
  return low.size() >= 4 && low.compare(low.size() - 4, 4, ".png") == 0;
}

// The flag files of a style folder in listing order: PNG names, not hidden,
// regular files that stay inside the folder with links resolved; what
// /lib/flag serves, and so all that the listing names.
std::vector<std::string> flagFiles(const std::string& folder, bool firstOnly = false) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    if (f.empty() || f[0] == '.' || !isPNGName(f)) continue;
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    // An entry that is no link is the folder's own by construction.
    if (it->is_symlink(e) && !inside(folder, folder + "/" + f)) continue;
    out.push_back(f);
    if (firstOnly) break;
  }
  return out;
}

// --- The style listing ---

struct StyleDir {
  std::string id, folder, root;
};
std::mutex dirsLock;
struct DirsCache {
  std::chrono::steady_clock::time_point at;
  std::vector<StyleDir> dirs;
};
std::optional<DirsCache> dirsCache;

std::vector<StyleDir> scan(bool fresh) {
  std::lock_guard<std::mutex> g(dirsLock);
  const auto now = std::chrono::steady_clock::now();
  if (!fresh && dirsCache && now - dirsCache->at < std::chrono::duration<double>(5.0)) return dirsCache->dirs;
  std::vector<StyleDir> out;
  std::set<std::string> seen;
  for (const std::string& root : flagRoots())
    for (const std::string& style : styles(root))
      if (seen.insert(style).second) out.push_back({style, root + "/" + style, root});
  dirsCache = DirsCache{now, out};
  return out;
}

// --- Thumbnails: least recently used go first past 32 MiB ---

class Thumbs {
 public:
  static constexpr std::size_t LIMIT = std::size_t(32) << 20;
  std::optional<std::string> get(const std::string& key) {
    std::lock_guard<std::mutex> g(m_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  void put(const std::string& key, const std::string& bytes) {
    std::lock_guard<std::mutex> g(m_);
    if (auto it = index_.find(key); it != index_.end()) {
      size_ -= it->second->second.size();
      order_.erase(it->second);
      index_.erase(it);
    }
    if (bytes.size() > LIMIT) return;
    order_.emplace_front(key, bytes);
    index_[key] = order_.begin();
    size_ += bytes.size();
    while (size_ > LIMIT) {
      size_ -= order_.back().second.size();
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  std::mutex m_;
  std::list<std::pair<std::string, std::string>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
  std::size_t size_ = 0;
};
Thumbs thumbs;

}  // namespace

// --- Icons ---

std::string iconsDir() {
  for (const std::string& d : platform::Folders::dataDirs()) {
    const std::string lib = d + "/ZAR-Icon-Library";
    if (platform::Files::exists(lib + "/icons/library.json")) return lib;
  }
  return {};
}

std::optional<app::Json> json(const std::string& path) {
  std::string text;
  if (!platform::Files::readRegular(path, text, uint64_t(app::G.MAX_BYTES))) return std::nullopt;
  app::Json v = app::SafeJSON::read(text);
  if (!v.is_object() && !v.is_array()) return std::nullopt;
  return v;
}

namespace {
app::Json entriesOf(const std::string& icons) {
  app::Json out = app::Json::array();
  if (icons.empty()) return out;
  std::set<std::string> hidden;
  for (const auto& e : arrayIn(icons + "/user-icons/hidden.json")) {
    if (!e.is_string()) {
      hidden.clear();
      break;
    }
    hidden.insert(e.get<std::string>());
  }
  for (const char* file : {"/icons/library.json", "/user-icons/user.json"})
    for (auto& e : arrayIn(icons + file)) {
      if (!e.is_object()) continue;
      auto i = app::field<std::string>(e, "id");
      if (!i || hidden.count(*i) || (!i->empty() && (*i)[0] == 'g')) continue;
      out.push_back(std::move(e));
    }
  return out;
}
}  // namespace

app::Json entries() { return entriesOf(iconsDir()); }

app::Json icons() {
  const std::string lib = iconsDir();
  app::Json items = Logos::items();
  app::Json e = entriesOf(lib);
  const std::set<std::string> hidden = Logos::hiddenIds(e);
  const app::Json names = Logos::renamed();
  // Hidden logos count once per entry; hidden icons once per id, so that an
  // id the catalogue repeats never makes the count of icons negative.
  int hiddenLogos = 0;
  std::set<std::string> hiddenLogoIds;
  for (const auto& entry : e)
    if (Logos::isLogo(entry) && hidden.count(id(entry))) {
      ++hiddenLogos;
      hiddenLogoIds.insert(id(entry));
    }
  const int deleted = hiddenLogos + Logos::deletedMine();
  if (lib.empty())
    return {{"ok", true}, {"installed", false}, {"items", std::move(items)}, {"deleted", deleted}, {"deletedIcons", 0}};
  // One listing of the SVG folder instead of a path walk per icon.
  std::set<std::string> svgs;
  for (const std::string& name : listing(lib + "/icons-svg")) svgs.insert(name);
  for (auto& entry : e) {
    const std::string i = id(entry);
    if (hidden.count(i)) continue;
    if (auto n = names.find(i); n != names.end()) entry["name"] = *n;
    entry["svg"] = i[0] != 'u' && svgs.count(i + ".svg") > 0;
    items.push_back(std::move(entry));
  }
  int deletedIcons = 0;
  for (const std::string& i : hidden) deletedIcons += hiddenLogoIds.count(i) ? 0 : 1;
  return {{"ok", true}, {"installed", true}, {"items", std::move(items)}, {"deleted", deleted},
          {"deletedIcons", deletedIcons}};
}

std::optional<Picture> iconFile(const std::string& id, const std::string& kind) {
  if (!Logos::validId(id)) return std::nullopt;
  if (id[0] == 'k') {
    auto f = Logos::file(id);
    if (!f || (kind == "svg" && f->second != "svg")) return std::nullopt;
    auto bytes = readInside(Logos::dir(), f->first);
    if (!bytes) return std::nullopt;
    const char* type = f->second == "svg" ? "image/svg+xml" : f->second == "jpg" ? "image/jpeg" : "image/png";
    return Picture{std::move(*bytes), type};
  }
  const std::string lib = iconsDir();
  if (lib.empty()) return std::nullopt;
  const bool svg = kind == "svg";
  const std::string path = svg             ? lib + "/icons-svg/" + id + ".svg"
                           : id[0] == 'u' ? lib + "/user-icons/" + id + ".png"
                                          : lib + "/icons/" + id + ".png";
  auto bytes = readInside(lib, path);
  if (!bytes) return std::nullopt;
  return Picture{std::move(*bytes), svg ? "image/svg+xml" : "image/png"};
}

// --- Flags ---

std::vector<std::string> flagRoots() {
  std::vector<std::string> out;
  if (auto v = app::Prefs::d().get("flagsFolder"); v && v->is_string() && !v->get<std::string>().empty())
    out.push_back(v->get<std::string>());
  if (app::G.FLAGS_USB) out.push_back(*app::G.FLAGS_USB);
  out.push_back(platform::Folders::support() + "/MIRVO/Flags");
  out.push_back(platform::Bundle::resources() + "/Flags");
  out.push_back("/usr/local/lib/norvanta/Resources/Flags");
  out.push_back("/usr/lib/norvanta/Resources/Flags");
  out.push_back("/usr/lib/mirvo/Resources/Flags");
  if (app::G.FLAGS_BUNDLED) out.push_back(*app::G.FLAGS_BUNDLED);
  return out;
}

std::vector<std::string> styles(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& name : listing(folder)) {
    if (name.empty() || name[0] == '.') continue;
    const std::string sub = folder + "/" + name;
    std::error_code ec;
    if (!fs::is_directory(sub, ec)) continue;
    if (!flagFiles(sub, true).empty()) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<std::string, std::string>> styleDirs(bool fresh) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& d : scan(fresh)) out.emplace_back(std::move(d.id), std::move(d.folder));
  return out;
}

std::optional<std::string> flagsRoot() {
  for (const std::string& root : flagRoots())
    if (!styles(root).empty()) return root;
  return std::nullopt;
}

namespace {

// What the reply depends on: each root and each folder in it (links
// followed), by identity and change times. Listing a root is a few names;
// the style folders themselves are only looked at, not listed.
struct Stamp {
  std::string key;
  bool recent = false;  // a change time within the last second, or ahead
};

// Every change of a folder (a name added, removed or renamed, its mode)
// sets its change time to the clock's now, which no program can set back:
// a change time older than a second cannot stay the same through a change.
void stampOne(Stamp& s, const std::string& path, const struct stat& st, const timespec& limit) {
  const timespec& c = st.st_ctim;
  if (c.tv_sec > limit.tv_sec || (c.tv_sec == limit.tv_sec && c.tv_nsec >= limit.tv_nsec)) s.recent = true;
  auto t = [](const timespec& ts) { return std::to_string(ts.tv_sec) + "." + std::to_string(ts.tv_nsec); };
  s.key += path;
  s.key += '\0';
  s.key += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) + ":" +
           t(st.st_mtim) + ":" + t(st.st_ctim) + "\n";
}

Stamp stampNow() {
  Stamp s;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec limit{now.tv_sec - 1, now.tv_nsec};
  for (const std::string& root : flagRoots()) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      s.key += root;
      s.key += std::string_view("\0-\n", 3);
      continue;
    }
    stampOne(s, root, st, limit);
    DIR* d = ::opendir(root.c_str());
    if (!d) {
      s.key += "unlisted\n";
      continue;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      const std::string sub = root + "/" + n;
      struct stat ss {};
      if (::stat(sub.c_str(), &ss) == 0 && S_ISDIR(ss.st_mode)) stampOne(s, sub, ss, limit);
    }
  }
  return s;
}

struct FlagsBody {
  std::mutex m;  // taken before dirsLock, never after
  std::string key, body;
  std::vector<StyleDir> dirs;
};
FlagsBody& flagsBodyState() {
  static FlagsBody* b = new FlagsBody();  // lives until the process ends
  return *b;
}

app::Json flagsOf(const std::vector<StyleDir>& dirs) {
  app::Json list = app::Json::array();
  std::set<std::string> all;
  for (const StyleDir& d : dirs) {
    std::vector<std::string> names;
    for (const std::string& f : flagFiles(d.folder)) names.push_back(platform::Unicode::nfc(platform::PathName::stem(f)));
    std::sort(names.begin(), names.end());
    all.insert(names.begin(), names.end());
    list.push_back({{"id", d.id}, {"count", names.size()}, {"names", names}});
  }
  // The first root with a style is the root of the first style found.
  return {{"ok", true},
          {"root", dirs.empty() ? std::string() : dirs.front().root},
          {"styles", std::move(list)},
          {"names", app::Json(std::vector<std::string>(all.begin(), all.end()))}};
}

}  // namespace

app::Json flags() { return flagsOf(scan(true)); }

std::string flagsBody() {
  FlagsBody& b = flagsBodyState();
  std::lock_guard<std::mutex> g(b.m);
  const Stamp stamp = stampNow();
  if (!b.key.empty() && stamp.key == b.key) {
    // Nothing changed: the listing behind the body is as fresh as a scan.
    std::lock_guard<std::mutex> d(dirsLock);
    dirsCache = DirsCache{std::chrono::steady_clock::now(), b.dirs};
    return b.body;
  }
  std::vector<StyleDir> dirs = scan(true);
  std::string body = app::SafeJSON::data(flagsOf(dirs));
  if (stamp.recent) {
    b.key.clear();
  } else {
    b.key = stamp.key;
    b.body = body;
    b.dirs = std::move(dirs);
  }
  return body;
}

std::optional<std::string> flagFile(const std::string& style, const std::string& name) {
  if (name.find('/') != std::string::npos || (!name.empty() && name[0] == '.')) return std::nullopt;
  std::optional<std::string> folder;
  for (const StyleDir& d : scan(false))
    if (d.id == style) {
      folder = d.folder;
      break;
    }
  if (!folder) return std::nullopt;
  const std::string want = platform::Unicode::nfc(name);
  for (const std::string& f : flagFiles(*folder))
    if (platform::Unicode::nfc(platform::PathName::stem(f)) == want) return *folder + "/" + f;
  return std::nullopt;
}

std::optional<std::string> thumb(const std::string& path, int px) {
  if (px <= 0) return std::nullopt;
  const std::string key = std::to_string(px) + ":" + path;
  if (auto hit = thumbs.get(key)) return hit;
  std::string bytes;
  if (!platform::Files::readRegular(path, bytes, uint64_t(app::G.MAX_BYTES))) return std::nullopt;
  platform::Codecs::Options opt;
  opt.maxSide = px;
  opt.orient = true;
  auto d = platform::Codecs::decode(bytes, opt);
  if (!d || !d->image) return std::nullopt;
  platform::Bitmap image = d->image;
  const int w = image.width(), h = image.height(), side = std::max(w, h);
  if (side > px) {
    // The decoder may stop short of the size; the last step is exact.
    const double f = double(px) / side;
    auto small = platform::Codecs::scaled(image, std::max(1, int(std::lround(w * f))),
                                          std::max(1, int(std::lround(h * f))));
    if (!small) return std::nullopt;
    image = *small;
  }
  auto png = platform::Codecs::png(image);
  if (!png) return std::nullopt;
  thumbs.put(key, *png);
  return png;
}

}  // namespace links::Library
