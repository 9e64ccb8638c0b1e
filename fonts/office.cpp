/*
 * Finds the font files in Office's private folders below a Wine prefix and lends them to this
 * process. Office::all scans the folders and keeps the result in faces; font, use and restored all
 * work from that list. use lends the file of one name and then goes on to its family, while
 * restored lends each family that has an unresolved face. Both record names in done, which keeps
 * use from handling a name again.
 */
#include "fonts/office.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>

#include "app/config.h"
#include "app/prefs.h"
#include "fonts/font_service.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/core/prefstore.h"
#include "platform/core/text.h"

namespace fonts {


namespace {

std::mutex lock;  // guards faces and done
std::optional<std::vector<OfficeFace>> faces;
std::set<std::string> done;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened reads as an empty one.
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  // readdir promises no order. Sorting makes it repeatable which spelling folder() picks and which
  // file scan() keeps for a duplicate name.
  std::sort(out.begin(), out.end());
  return out;
}

bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder below `base` whose components match `parts` whatever their case;
// an exact spelling wins over another case.
std::optional<std::string> folder(std::string base, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    std::string next;
    if (isDir(base + "/" + part)) {
      next = base + "/" + part;
    } else {
      for (const std::string& e : entries(base))
        if (platform::Text::lower(e) == platform::Text::lower(part) && isDir(base + "/" + e)) {
          next = base + "/" + e;
          break;
        }
    }
    // One unmatched component ends the search, since nothing below it could exist.
    if (next.empty()) return std::nullopt;
    base = std::move(next);
  }
  return base;
}

bool fontName(const std::string& name) {
  std::string l = platform::Text::lower(name);
  auto ends = [&](const char* s) {
    std::string x = s;
    return l.size() >= x.size() && l.compare(l.size() - x.size(), x.size(), x) == 0;
  };
  return ends(".ttf") || ends(".otf") || ends(".ttc");
}

std::vector<OfficeFace> scan() {
  std::vector<OfficeFace> out;
  std::set<std::string> seen;
  for (const std::string& dir : Office::dirs()) {
    for (const std::string& name : entries(dir)) {
      std::string path = dir + "/" + name;
      // Regular files only: a FIFO or a device under a font's name never blocks.
      if (!fontName(name) || !platform::Files::isRegular(path)) continue;
      auto first = platform::FontFace::fromFile(path, 0);
      // Face 0 is opened first to learn how many faces the file holds. A file that opens but
      // reports none is still tried once, and one that does not open gives no turns.
      int n = first ? std::max(1, first->faceCount()) : 0;
      for (int i = 0; i < n; ++i) {
        auto f = i == 0 ? std::move(first) : platform::FontFace::fromFile(path, i);
        if (!f) continue;
        std::string ps = f->postScriptName();
        // The first face met keeps the name, by folder order and then by file name. A face without
        // a PostScript name could not be looked up later.
        if (ps.empty() || !seen.insert(ps).second) continue;
        out.push_back({ps, f->familyName(), path, i});
      }
    }
  }
  return out;
}

bool resolves(const std::string& ps) {
  auto f = platform::installedFont(ps);
  // The lookup may answer with a different face, so only an exact name counts as installed.
  return f && f->ps == ps;
}

// After a lending the next family list holds the new faces.
void clearCache() { Fonts::clearList(); }

void remember(const std::string& ps) {
  platform::PrefStore& d = app::Prefs::d();
  nlohmann::json list = nlohmann::json::array();
  if (auto v = d.get("officeFonts"); v && v->is_array()) {
    bool strings = std::all_of(v->begin(), v->end(), [](const nlohmann::json& e) { return e.is_string(); });
    // A stored value that is not an array of strings is replaced by a new list; get<std::string>
    // below would throw on another type.
    if (strings) list = *v;
  }
  for (const auto& e : list)
    if (e.get<std::string>() == ps) return;
  list.push_back(ps);
  d.set("officeFonts", list);
}

}  // namespace

std::vector<std::string> Office::dirs() {
  std::string prefix;
  // An empty WINEPREFIX counts as unset and falls through to HOME.
  if (const char* w = std::getenv("WINEPREFIX"); w && *w) {
    prefix = w;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    prefix = std::string(h) + "/.wine";
  } else {
    return {};
  }
  std::vector<std::string> out;
  for (const char* programs : {"Program Files", "Program Files (x86)"})
    if (auto f = folder(prefix, {"drive_c", programs, "Microsoft Office", "root", "vfs", "Fonts", "private"}))
      out.push_back(*f);
  return out;
}

std::vector<OfficeFace> Office::all() {
  {
    std::lock_guard<std::mutex> l(lock);
    if (faces) return *faces;
  }
  // The scan runs without the lock so that other threads do not wait on the disk. Two first
  // callers may both scan, and the later result is kept. An empty result is cached too, so fonts
  // installed afterwards are not seen by this process.
  std::vector<OfficeFace> list = scan();
  std::lock_guard<std::mutex> l(lock);
  faces = list;
  return list;
}

std::unique_ptr<platform::FontFace> Office::font(const std::string& ps) {
  for (const OfficeFace& f : all())
    if (f.ps == ps) {
      auto face = platform::FontFace::fromFile(f.file, f.index);
      // The list may be older than the file, so the name is checked again before the face is
      // handed out.
      if (face && face->postScriptName() == ps) return face;
      return nullptr;
    }
  return nullptr;
}

void Office::use(const std::string& ps) {
  {
    std::lock_guard<std::mutex> l(lock);
    // The name is marked before any work, which also ends the recursion below: the regular face
    // calls use for the bold one, and the bold one finds the regular already marked. A name that
    // fails stays marked and is not retried. The lock has to be released before all() and the
    // recursive calls, which take it themselves.
    if (!done.insert(ps).second) return;
  }
  // A face that already resolves ends here, without lending its family.
  if (resolves(ps)) return;
  std::vector<OfficeFace> list = all();
  auto it = std::find_if(list.begin(), list.end(), [&](const OfficeFace& f) { return f.ps == ps; });
  if (it == list.end()) return;
  if (!platform::lendFontFile(it->file)) return;
  clearCache();
  remember(ps);
  app::log("Office font for a PDF's text: " + ps + " (" + platform::PathName::last(it->file) + ").");
  // The bold and italic faces come along; a face without a family name
  // belongs to no family.
  if (it->family.empty()) return;
  for (const OfficeFace& f : list)
    if (f.family == it->family && f.ps != ps) use(f.ps);
}

bool Office::restored() {
  static std::once_flag once;
  // Callers that arrive during the first run wait until it has finished.
  std::call_once(once, [] {
    std::vector<OfficeFace> list = all();
    std::set<std::string> missing;
    // One unresolved face selects its whole family: if only the bold is missing, the regular's
    // file is lent as well.
    for (const OfficeFace& f : list)
      if (!resolves(f.ps)) missing.insert(f.family);
    std::vector<std::string> files;
    // The faces of a collection share one file, which should be lent once.
    for (const OfficeFace& f : list)
      if (missing.count(f.family) && std::find(files.begin(), files.end(), f.file) == files.end())
        files.push_back(f.file);
    int lent = 0;
    for (const std::string& file : files) lent += platform::lendFontFile(file) ? 1 : 0;
    for (const OfficeFace& f : list)
      if (missing.count(f.family) && !resolves(f.ps))
        app::log("Office font " + f.ps + " still resolves to another face after lending its family.");
    {
      std::lock_guard<std::mutex> l(lock);
      // Names that resolved from the start are marked too, so a later use() returns at once for
      // every scanned face.
      for (const OfficeFace& f : list) done.insert(f.ps);
    }
    clearCache();
    if (lent > 0)
      app::log("Office fonts lent to NORVANTA: " + std::to_string(lent) +
               " file(s) (Calibri, Cambria ... with their bold and italic faces).");
  });
  return true;
}

}  // namespace fonts
