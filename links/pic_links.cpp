/*
 * Pictures make a round trip to an outside image editor here, and questions about files linked
 * from disk are answered. An edit is written to a folder of our own, remembered under its path and
 * opened in an app. A changed modification time, or a direct call to applied, turns the file into
 * an item queued for its drawing, and the drawing collects it by asking for updates. That state
 * sits behind one mutex and file reads are kept outside it. The edit must come before applied, and
 * the drawing must have asked for updates within the last 20 seconds.
 */
#include "links/pic_links.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/blobs.h"
#include "app/config.h"
#include "app/exts.h"
#include "links/pdf_pic.h"
#include "pictures/img.h"
#include "platform/core/base64.h"
#include "platform/core/bundle.h"
#include "platform/core/file_manager.h"
#include "platform/core/files.h"
#include "platform/core/folders.h"
#include "platform/core/http.h"
#include "platform/core/keep_write.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/fonts/unicode_text.h"
#include "psd/render.h"
#include "server/routes.h"
#include "windows/doc_windows.h"

namespace links::PicLinks {

namespace {

using platform::Workspace::App;

// Files the Links panel opens or shows: linked pictures, spreadsheets and
// kinds only other programs open.
constexpr std::array<std::string_view, 5> LINKED_ELSE{"eps", "svg", "jp2", "tga", "numbers"};
constexpr auto LINKED = app::Exts::joined(app::Exts::joined(app::Exts::LINKED_PICTURES, app::Exts::SHEETS), LINKED_ELSE);

// ---------------------------------------------------------------- state

struct Link {
  // The drawing that gets the result, the picture's cleaned key in it, and the name as given. The
  // key and name go back in each item.
  std::string doc, key, name;
};

// Modification time in nanoseconds since 1970; none when it cannot be read.
std::optional<int64_t> mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Whole nanoseconds are kept as an integer so that two times can be compared exactly, which a
  // double of this size could not promise.
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Links and stamps are keyed by the written file's path, pending and seen by the drawing. A stamp
// is the modification time already dealt with, so a file is news when its time differs from its
// stamp or it has none. Seen holds the time of a drawing's last call to updates.
struct State {
  std::mutex lock;  // links, stamps, pending, seen
  std::map<std::string, Link> links;
  std::map<std::string, int64_t> stamps;
  std::map<std::string, std::vector<app::Json>> pending;
  std::map<std::string, double> seen;
  std::once_flag watching;
  // True while a tick runs. A second tick then returns at once rather than queue the same change
  // twice.
  std::atomic<bool> ticking{false};
};
State& state() {
  // Never deleted, so the detached watcher thread and queued work can still use it while the
  // process exits.
  static State* s = new State;
  return *s;
}

// ---------------------------------------------------------------- the edit folder

// A folder of ours alone: made 0700 when missing, then refused unless it is
// a real folder (not a link), ours, that no one else may write into.
bool ownFolder(const std::string& path) {
  // An existing folder is no failure here, because the checks below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // lstat does not follow a link, so a link fails S_ISDIR even when it leads to a good folder. The
  // mask 022 is the write bits of group and others: 0755 passes, 0775 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

std::string chooseDir() {
  const std::string tmp = platform::Folders::temp();
  // The outer folder is checked first, and the inner one is made only when it passes. Both matter,
  // since whoever can write to the outer folder could swap the inner one.
  if (ownFolder(tmp + "/zar-quillbay") && ownFolder(tmp + "/zar-quillbay/lumen")) return tmp + "/zar-quillbay/lumen";
  std::string base;
  // A relative or empty value is ignored, as the paths built from it must be absolute.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') base = run;
  else base = platform::Folders::caches();
  std::error_code ec;
  // With an error code this does not throw. If the base can not be made, the ownFolder calls below
  // fail and the log says so.
  std::filesystem::create_directories(base, ec);
  const std::string dir = base + "/zar-quillbay/lumen";
  if (!ownFolder(base + "/zar-quillbay") || !ownFolder(dir))
    app::log("Edit Image: no folder of our own at " + base + "/zar-quillbay either.");
  else
    app::log("Edit Image: " + tmp + "/zar-quillbay is not ours alone; pictures go to " + dir + ".");
  return dir;
}

// Inside the folder in use: the path's folder, links resolved, is it.
bool inEditDir(const std::string& resolved) {
  char real[PATH_MAX];
  if (!::realpath(editDir().c_str(), real)) return false;
  const std::string d = real;
  // The slash test stops a sibling from matching: with the folder /t/lumen, /t/lumen2/a.png has
  // the same prefix but a 2 where the slash must be. The folder itself is refused too, as at least
  // one character must follow the slash.
  return resolved.size() > d.size() + 1 && resolved.compare(0, d.size(), d) == 0 && resolved[d.size()] == '/';
}

// Gives the path back unchanged when it can not be resolved, for example when the file is gone, so
// callers can still compare or report it.
std::string resolve(const std::string& path) {
  char real[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), real)) return path;
  return real;
}

// ---------------------------------------------------------------- items

std::optional<app::Json> item(const std::string& path, const Link& link, const char* from) {
  // Builds what the drawing receives, for both tick and applied. None means the file could not be
  // read within the size limit or could not be made into a picture for the page.
  std::string bytes;
  if (!platform::Files::readRegular(path, bytes, uint64_t(app::G.MAX_BYTES))) return std::nullopt;
  const std::string ext = platform::PathName::lowerExtension(path);
  auto pic = pictures::Img::forPage(bytes, ext);
  if (!pic) return std::nullopt;
  // Bytes that come back unchanged keep their own format, so only an untouched jpg or jpeg is
  // labelled JPEG. Everything else is labelled PNG.
  const bool same = *pic == bytes;
  const char* mime = same && (ext == "jpg" || ext == "jpeg") ? "image/jpeg" : "image/png";
  return app::Json{{"key", link.key},
                   {"b64", platform::Text::base64(*pic)},
                   {"mime", mime},
                   {"name", link.name},
                   {"from", from}};
}

void tick() {
  State& s = state();
  if (s.ticking.exchange(true)) return;
  std::map<std::string, Link> links;
  {
    std::lock_guard lk(s.lock);
    // A copy is walked, so that edit, updates and applied do not wait on the lock while files are
    // read and converted.
    links = s.links;
  }
  for (const auto& [path, link] : links) {
    auto date = mtime(path);
    if (!date) continue;
    {
      std::lock_guard lk(s.lock);
      auto it = s.stamps.find(path);
      // The stamp matches, so this content was handled before or is what edit wrote itself.
      if (it != s.stamps.end() && it->second == *date) continue;
    }
    // Still being written: looked at again on a later tick.
    if (now() - double(*date) / 1e9 < 1.0) continue;
    {
      std::lock_guard lk(s.lock);
      // Stamped before the file is read. If it is saved again during the read, its new time
      // differs from this stamp and a later tick takes it again. A file that can not be read as a
      // picture is left alone until its time changes.
      s.stamps[path] = *date;
    }
    auto it = item(path, link, "your picture app");
    if (!it) continue;
    std::lock_guard lk(s.lock);
    s.pending[link.doc].push_back(std::move(*it));
  }
  s.ticking = false;
}

void tickSoon() {
  platform::Global::async(tick);
}

// The folder's own changes: a tick 1.1 s after the last of them, so that a
// save is seen without waiting for the next round.
void watchFolder(const std::string& dir) {
  // If inotify can not be set up, the function just returns, and the regular round started in
  // watch still finds changes.
  int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return;
  if (::inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY) < 0) {
    ::close(fd);
    return;
  }
  std::thread([fd] {
    // The events are read only to empty the queue and are not looked at, since tick compares every
    // linked file anyway.
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      static std::atomic<uint64_t> last{0};
      // Each batch of events takes a new number, and a timer acts only if its number is still the
      // latest. With batches at 0 s and 0.3 s, the timer at 1.1 s does nothing and the one at 1.4
      // s ticks. The 1.1 s is just longer than the 1.0 s a file must have rested before tick
      // accepts it.
      const uint64_t mine = ++last;
      platform::Main::after(1.1, [mine] {
        if (mine == last.load()) tickSoon();
      });
    }
  }).detach();
}

void watch() {
  // Every edit calls this, but the timer and the folder watch are set up once per process.
  std::call_once(state().watching, [] {
    platform::Main::every(1.5, [] {
      tickSoon();
      return true;
    });
    watchFolder(editDir());
  });
}

// ---------------------------------------------------------------- addresses

// "http" and host exactly 127.0.0.1 (any port, any path).
bool backIsOurs(const std::string& back) {
  const std::string head = "http://";
  if (back.compare(0, head.size(), head) != 0) return false;
  std::string rest = back.substr(head.size());
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  // With user info before an @, the text up to the first colon would not be the host, so the
  // comparison below would look at the wrong part.
  if (authority.find('@') != std::string::npos) return false;
  std::string host = authority.substr(0, authority.find(':'));
  if (host != "127.0.0.1") return false;
  if (auto colon = authority.find(':'); colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    // An empty port, a colon with nothing after it, passes this test.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  }
  for (unsigned char c : back)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

std::optional<App> photoshop() { return platform::Workspace::app("com.adobe.Photoshop"); }

// Apart from the fixed id photoshop, an id is accepted only if appsFor lists it for this file or
// extension, so a request can not start an arbitrary program.
std::optional<App> appById(const std::string& id, const std::optional<std::string>& file, const std::string& ext) {
  if (id == "photoshop") return photoshop();
  for (auto& a : appsFor(file, ext))
    if (a.id == id) return a;
  return std::nullopt;
}

// Main-thread work the route waits for.
template <class T>
T onMain(const std::function<T()>& fn) {
  // T must be default constructible. The references captured below stay valid because sync returns
  // after the work is done.
  T out{};
  platform::Main::sync([&] { out = fn(); });
  return out;
}

// Takes the version of the first release tag that has a quoted one, in either kind of quote. The
// enclosing releases tag also matches the search text, but it is passed over when it carries no
// version.
std::optional<std::string> firstRelease(const std::string& xml) {
  auto at = xml.find("<release");
  while (at != std::string::npos) {
    auto end = xml.find('>', at);
    std::string tag = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
    auto v = tag.find("version=");
    if (v != std::string::npos && v + 9 < tag.size()) {
      // The text version= is 8 characters long, so the quote is at v + 8 and the value starts at v
      // + 9. The size check above keeps both inside the tag.
      char q = tag[v + 8];
      auto close = tag.find(q, v + 9);
      if ((q == '"' || q == '\'') && close != std::string::npos) return tag.substr(v + 9, close - v - 9);
    }
    at = xml.find("<release", at + 8);
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- cleaning, versions

std::string clean(const std::string& text, std::size_t length) {
  // Makes text fit for a file name: letters, digits, marks, - and _ stay, and anything else
  // becomes a dash. The length counts graphemes, not bytes, so an accented letter is not cut in
  // half. With length 5, "--My pic!" becomes "--My-pic-", is cut to "--My-" and ends as "My".
  std::u16string in = platform::Unicode::utf16(text);
  std::u16string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    std::size_t units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair so that the character is judged whole: D83D DE00 gives 10000 + F400
      // + 200 = 1F600, all in hex. Both units are then kept together or replaced by a single dash.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      units = 2;
    }
    const bool keep = c == '-' || c == '_' || platform::Unicode::alphabetic(c) || platform::Unicode::numeric(c) ||
                      platform::Unicode::nonspacingMark(c);
    if (keep) out.append(in, i, units);
    else out += u'-';
    i += units - 1;
  }
  std::string cut = platform::Unicode::firstGraphemes(platform::Unicode::utf8(out), length);
  // Dashes are trimmed after the cut, as the cut itself can leave one at the end. Text of nothing
  // but dashes gives an empty string, which edit treats as no key or no stem.
  std::size_t a = cut.find_first_not_of('-');
  if (a == std::string::npos) return "";
  std::size_t b = cut.find_last_not_of('-');
  return cut.substr(a, b - a + 1);
}

// Compares dotted versions number by number, with missing pieces as 0. So 1.20 is at least
// 1.19.13, because 20 > 19, while 1.19 is not, because 0 < 13. Equal versions give true.
bool atLeast(const std::string& a, const std::string& b) {
  auto pieces = [](const std::string& s) {
    std::vector<long long> out;
    std::size_t at = 0;
    while (at <= s.size()) {
      std::size_t dot = s.find('.', at);
      std::string p = s.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      if (!p.empty()) {
        // Fewer than 18 digits always fit a long long, so stoll can not throw. A longer piece or
        // one with other characters counts as 0.
        bool digits = std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) && p.size() < 18;
        out.push_back(digits ? std::stoll(p) : 0);
      }
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    return out;
  };
  auto x = pieces(a), y = pieces(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return true;
}

// None means the editor is not installed. "0" means it is installed but no version could be read,
// which makes edit treat it as an old one. The user's own data folder is searched before the
// system's.
std::optional<std::string> lumenVersion() {
  if (!platform::Workspace::installed("com.zar.lumen")) return std::nullopt;
  std::vector<std::string> dirs;
  if (const char* h = std::getenv("XDG_DATA_HOME"); h && *h == '/') dirs.push_back(h);
  else dirs.push_back(platform::Folders::home() + "/.local/share");
  for (auto& d : platform::Folders::dataDirs()) dirs.push_back(d);
  for (auto& d : dirs) {
    std::string xml;
    if (platform::Files::readRegular(d + "/metainfo/com.zar.lumen.metainfo.xml", xml, 1 << 20))
      if (auto v = firstRelease(xml)) return *v;
  }
  return "0";
}

std::string editDir() {
  // Chosen at the first call and fixed for the life of the process, so the paths remembered as
  // links and the watched folder stay in agreement.
  static const std::string dir = chooseDir();
  return dir;
}

// ---------------------------------------------------------------- Edit Image

app::Json edit(const app::Json& body) {
  const std::string doc = app::field<std::string>(body, "doc").value_or("");
  // Cleaned because it becomes part of the file name. A key with nothing left after cleaning is
  // refused below.
  const std::string key = clean(app::field<std::string>(body, "key").value_or(""), 40);
  const std::string name = app::field<std::string>(body, "name").value_or("Picture");
  const std::string ext = app::field<std::string>(body, "ext").value_or("");
  const std::string back = app::field<std::string>(body, "back").value_or("");
  const std::string app = app::field<std::string>(body, "app").value_or("");
  std::string bytes;
  auto data = app::field<std::string>(body, "data");
  if (doc.empty() || key.empty() || !data || !platform::Text::unbase64(*data, bytes))
    return server::failure({"Edit Image: nothing to edit."});
  if (!backIsOurs(back)) return server::failure({"Edit Image: this window can not take the picture back."});
  const std::string dir = editDir();
  // Only the last component's extension goes: "Trip.2024/beach" keeps "2024".
  const std::string folder = platform::PathName::folder(name);
  // The folder part is joined in and its slash becomes a dash, so the result is one file name.
  // "Trip.2024/beach" with key a1 gives Trip-2024-beach-a1.png. The same name and key give the
  // same path, so editing again overwrites the file and renews its link.
  std::string stem = clean((folder.empty() ? "" : folder + "/") + platform::PathName::stem(name), 40);
  if (stem.empty()) stem = "picture";
  const std::string path = dir + "/" + stem + "-" + key + "." + (ext == "jpg" ? "jpg" : "png");
  // A link planted at the file's name is replaced, never written through.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
  auto written = platform::Files::keepWrite(path, bytes);
  if (!written.ok) return server::failure({"Edit Image: could not write the picture (" + written.error + ")."});
  State& s = state();
  {
    std::lock_guard lk(s.lock);
    s.links[path] = Link{doc, key, name};
    // The time of our own write is stamped under the same lock as the link, so tick does not send
    // the untouched picture back as an edit. Without a readable time, an old stamp is dropped.
    if (auto m = mtime(path)) s.stamps[path] = *m;
    else s.stamps.erase(path);
  }
  watch();
  // Without windows the file is written and watched as usual, but no program is started.
  if (app::G.NO_WINDOW) return {{"ok", true}, {"how", "test"}, {"file", path}, {"msg", "(test) exported"}};
  if (!app.empty()) {
    const std::string e = ext == "jpg" ? "jpg" : "png";
    // The app is looked up while the request waits, so an unknown one can be reported. The launch
    // itself is queued, and its failure shows only in the log.
    auto chosen = onMain<std::optional<App>>([&] { return appById(app, path, e); });
    if (!chosen)
      return server::failure(
          {app == "photoshop" ? "Photoshop is not on this computer." : "That app does not open this picture."});
    platform::Main::async([id = chosen->id, path] {
      std::string why;
      if (!platform::Workspace::launch(id, {path}, {}, &why)) app::log("Edit Image: " + why);
    });
    return {{"ok", true},
            {"how", "app"},
            {"file", path},
            {"msg", name + " is open in " + chosen->name +
                        " - save it there (Ctrl+S, the same file) and it comes back here."}};
  }
  auto version = lumenVersion();
  // From this version on, the editor is opened by an address that carries the file and the way
  // back, and can report through applied. Older ones just get the file, and tick notices the save.
  if (version && atLeast(*version, "1.19.13")) {
    // The window list is read on the main thread. A drawing without a window there gets a general
    // title.
    std::string title = onMain<std::string>([&] {
      auto& reg = windows::DocWindows::shared();
      auto it = reg.wins.find(doc);
      if (it == reg.wins.end() || !it->second || !it->second->window) return std::string("the drawing");
      return it->second->window->title();
    });
    using platform::Http::escape;
    // Each value is escaped, since an & or # in a name or path would otherwise end its parameter
    // early.
    const std::string url = "zarlumen://quillbay?file=" + escape(path) + "&doc=" + escape(title) +
                            "&name=" + escape(name) + "&back=" + escape(back);
    platform::Main::async([url] {
      if (!platform::Workspace::openURL(url)) app::log("Edit Image: nothing opened the image editor's address.");
    });
    app::log("Edit Image: " + name + " -> SELKORA " + *version);
    return {{"ok", true},
            {"how", "lumen"},
            {"file", path},
            {"msg", name + " is open in SELKORA - Apply to Quill Bay (Ctrl+S) brings it back here."}};
  }
  if (version) {
    platform::Main::async([path] {
      std::string why;
      if (!platform::Workspace::launch("com.zar.lumen", {path}, {}, &why)) app::log("Edit Image: " + why);
    });
    return {{"ok", true},
            {"how", "lumen-old"},
            {"file", path},
            {"msg", name + " is open in SELKORA - save it over the same file and it comes back here (a newer "
                           "SELKORA adds Apply to Quill Bay)."}};
  }
  // No image editor of ours is installed, so the desktop's usual program for the file opens it.
  platform::Main::async([path] {
    std::string why;
    if (!platform::Workspace::openFile(path, &why)) app::log("Edit Image: " + why);
  });
  return {{"ok", true},
          {"how", "app"},
          {"file", path},
          {"msg", name + " is open in your picture app - save it (same file) and it comes back here."}};
}

app::Json updates(const std::string& doc) {
  State& s = state();
  std::vector<app::Json> items;
  {
    std::lock_guard lk(s.lock);
    // Asking also marks the drawing as open, which applied relies on.
    s.seen[doc] = now();
    auto it = s.pending.find(doc);
    if (it != s.pending.end()) {
      // Items are moved out and the entry erased under the lock, so each is handed over once. The
      // JSON list is built after the lock is released.
      items = std::move(it->second);
      s.pending.erase(it);
    }
  }
  app::Json list = app::Json::array();
  for (auto& i : items) list.push_back(std::move(i));
  return {{"ok", true}, {"items", std::move(list)}};
}

// The editor's direct way back: src is the edited file, and for is the path edit gave out, which
// finds the drawing and key.
app::Json applied(const app::Json& body) {
  const std::string src = resolve(app::field<std::string>(body, "src").value_or(""));
  const std::string forPath = app::field<std::string>(body, "for").value_or("");
  State& s = state();
  std::optional<Link> link;
  {
    std::lock_guard lk(s.lock);
    auto it = s.links.find(forPath);
    // Tried as given, then with links resolved. The loop further down covers the remaining case,
    // where the remembered path itself runs through a link.
    if (it == s.links.end()) it = s.links.find(resolve(forPath));
    if (it != s.links.end()) link = it->second;
  }
  if (!link) {
    // Remembered under the folder's own spelling, asked for through a link.
    const std::string real = resolve(forPath);
    std::lock_guard lk(s.lock);
    for (auto& [p, l] : s.links)
      if (resolve(p) == real) link = l;
  }
  if (!link) return server::failure({"Quill Bay does not know that picture any more (Edit Image it again)."}, {}, "err");
  struct stat st {};
  // src was resolved above, so a link inside the folder that leads elsewhere is judged by its
  // target and refused.
  if (!inEditDir(src) || ::stat(src.c_str(), &st) != 0)
    return server::failure({"Quill Bay could not find the edited picture."}, {}, "err");
  auto it = item(src, *link, "SELKORA");
  if (!it) return server::failure({"Quill Bay could not read the edited picture."}, {}, "err");
  std::lock_guard lk(s.lock);
  auto seen = s.seen.find(link->doc);
  // A drawing that never asked for updates, or last did 20 seconds ago or more, is taken as
  // closed. The item is then not queued, as nobody would collect it.
  if (seen == s.seen.end() || now() - seen->second >= 20.0)
    return server::failure({"That Quill Bay drawing is not open any more."}, {}, "err");
  s.pending[link->doc].push_back(std::move(*it));
  return {{"ok", true}, {"msg", "Done - Quill Bay has the new picture"}};
}

// ---------------------------------------------------------------- linked files

std::optional<std::string> linkedFile(const std::string& path) {
  // The gate for apps, editWith and reveal: the path must be absolute, have an extension from
  // LINKED and exist. It is returned as given, without resolving links.
  if (path.empty() || path[0] != '/' || !app::Exts::has(LINKED, platform::PathName::lowerExtension(path)) ||
      !platform::Files::exists(path))
    return std::nullopt;
  return path;
}

std::vector<App> appsFor(const std::optional<std::string>& file, const std::string& ext) {
  std::vector<App> all =
      file ? platform::Workspace::appsForFile(*file) : platform::Workspace::appsForExtension(ext);
  const auto self = platform::Bundle::identifier();
  const std::string own = self ? *self + ".desktop" : "";
  std::vector<App> out;
  for (auto& a : all) {
    // Our own program is left out, as are entries without an id. Of several with the same id, the
    // first stays.
    if (a.id.empty() || a.id == own) continue;
    if (std::any_of(out.begin(), out.end(), [&](const App& b) { return b.id == a.id; })) continue;
    out.push_back(a);
  }
  auto fold = [](const std::string& s) { return platform::Unicode::utf8(platform::Unicode::lower(platform::Unicode::utf16(s))); };
  auto from = out.begin();
  // A default app at the front keeps its place and the rest are sorted by name, ignoring case.
  // Default Viewer, then zed and Alpha, becomes Viewer, Alpha, zed.
  if (!out.empty() && out.front().isDefault) ++from;
  std::stable_sort(from, out.end(), [&](const App& a, const App& b) { return fold(a.name) < fold(b.name); });
  return out;
}

app::Json read(const std::string& path, const app::Json& shown) {
  // The page is split off first because the extension must be judged on the bare file. The kinds
  // other than PDF use the whole path from here on.
  auto [file, page] = PDFPic::split(path);
  const std::string fileName = platform::PathName::last(file);
  auto notThere = [](const std::string& n) {
    return server::failure({"Update Image: " + n + " is not there any more (moved or deleted) - use Replace Image."});
  };
  if (app::Exts::has(app::Exts::PDF_PAGES, platform::PathName::lowerExtension(file))) {
    if (!file.empty() && file[0] == '/' && platform::Files::exists(file)) return PDFPic::render(file, page);
    return notThere(fileName);
  }
  const std::string ext = platform::PathName::lowerExtension(path);
  const std::string name = platform::PathName::last(path);
  // SVG text goes to the page as it is, without passing through the picture reader.
  if (ext == "svg" || ext == "svgz") {
    std::string bytes;
    if (path.empty() || path[0] != '/' || !platform::Files::readRegular(path, bytes, uint64_t(app::G.MAX_BYTES)))
      return notThere(name);
    return {{"ok", true}, {"b64", platform::Text::base64(bytes)}, {"name", name}, {"mime", "image/svg+xml"}, {"path", path}};
  }
  if (path.empty() || path[0] != '/' || !app::Exts::has(app::Exts::LINKED_PICTURES, ext))
    return server::failure({"Update Image: " + name + " is not a picture file."});
  if (!platform::Files::exists(path)) return notThere(name);
  std::string bytes;
  if (!platform::Files::readRegular(path, bytes, uint64_t(app::G.MAX_BYTES)))
    return server::failure({"Update Image: " + name + " could not be read."});
  if (ext == "psd" || ext == "psb") {
    // Only psd::Bad falls through to the plain reader. On success the reply also carries the
    // page's info under psd.
    try {
      psd::Page page = psd::page(bytes, 6000, psd::shown(shown));
      return {{"ok", true}, {"b64", platform::Text::base64(page.png)}, {"name", name}, {"mime", "image/png"},
              {"path", path}, {"psd", page.info}};
    } catch (const psd::Bad&) {
      // Read as a plain picture below, as the Photoshop reader could not.
    }
  }
  auto pic = pictures::Img::forPage(bytes, ext);
  if (!pic) return server::failure({"Update Image: " + name + " could not be read."});
  const bool same = *pic == bytes;
  // A converted picture takes a .png name to match its bytes: if beach.jpg comes back changed, it
  // is called beach.png.
  return {{"ok", true},
          {"b64", platform::Text::base64(*pic)},
          {"name", same ? name : platform::PathName::stem(name) + ".png"},
          {"path", path}};
}

app::Json stat(const std::vector<std::string>& paths) {
  app::Json files = app::Json::object();
  // Paths after the first 500 get no entry in the reply.
  const std::size_t n = std::min<std::size_t>(paths.size(), 500);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& path = paths[i];
    std::string file = path;
    if (auto at = path.rfind("#page="); at != std::string::npos) {
      std::string num = path.substr(at + 6);
      bool digits = !num.empty() && num.size() < 10 && std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; });
      // A valid page suffix is removed for the disk check, but the reply stays keyed by the path
      // as asked. "/a/b.pdf#page=3" looks at /a/b.pdf, while "#page=0" is left as part of the file
      // name. Fewer than 10 digits keeps stol in range.
      if (digits && std::stol(num) >= 1) file = path.substr(0, at);
    }
    const std::string ext = platform::PathName::lowerExtension(file);
    // Paths of other kinds are left out altogether, which differs from a file that is gone: that
    // one gets exists false.
    if (path.empty() || path[0] != '/' ||
        !(app::Exts::has(app::Exts::LINKED_PICTURES, ext) || app::Exts::has(app::Exts::SHEETS, ext)))
      continue;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      files[path] = {{"exists", false}};
      continue;
    }
    files[path] = {{"exists", true},
                   {"mtime", double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9},
                   {"size", int64_t(st.st_size)}};
  }
  return {{"ok", true}, {"files", std::move(files)}};
}

app::Json apps(const std::string& path, const std::string& extGiven) {
  std::optional<std::string> file;
  if (!path.empty()) {
    file = linkedFile(path);
    if (!file) return server::failure({"That file is not there."});
  }
  // A path decides the extension when there is one. Otherwise the given extension is lowercased
  // and apps are listed for the kind alone.
  const std::string ext = file ? platform::PathName::lowerExtension(*file) : platform::Text::lower(extGiven);
  auto list = onMain<std::vector<App>>([&] { return appsFor(file, ext); });
  app::Json out = app::Json::array();
  for (auto& a : list) out.push_back({{"id", a.id}, {"name", a.name}});
  // The first in the list is the suggested app: the default when appsFor put one in front, else
  // the first by name. It is empty when nothing opens the file.
  return {{"ok", true}, {"apps", out}, {"def", list.empty() ? "" : list.front().id}};
}

app::Json editWith(const std::string& path, const std::string& appId) {
  auto file = linkedFile(path);
  if (!file) return server::failure({"That file is not there."});
  auto chosen =
      onMain<std::optional<App>>([&] { return appById(appId, file, platform::PathName::lowerExtension(*file)); });
  if (!chosen)
    return server::failure(
        {appId == "photoshop" ? "Photoshop is not on this computer." : "That app does not open this file."});
  // Without windows every check still runs and the reply is the same, but nothing is launched.
  if (!app::G.NO_WINDOW)
    platform::Main::async([id = chosen->id, f = *file] {
      std::string why;
      if (!platform::Workspace::launch(id, {f}, {}, &why)) app::log("Edit With: " + why);
    });
  app::log("Edit With " + chosen->name + ": " + platform::PathName::last(*file));
  return {{"ok", true}, {"app", chosen->name}};
}

app::Json reveal(const std::string& path) {
  auto file = linkedFile(path);
  if (!file) return server::failure({"That file is not there."});
  if (!app::G.NO_WINDOW) platform::FileManager::showItem(*file);
  return {{"ok", true}};
}

}  // namespace links::PicLinks

namespace links::Sheets {

namespace {
bool isSheet(const std::string& path) {
  return !path.empty() && path[0] == '/' && app::Exts::has(app::Exts::SHEETS, platform::PathName::lowerExtension(path));
}
}  // namespace

app::Json read(const std::string& path) {
  const std::string name = platform::PathName::last(path);
  if (!isSheet(path)) return server::failure({"Update Link: " + name + " is not a spreadsheet."});
  struct stat st {};
  // Missing, too big and unreadable are tested in turn so that each gets its own message.
  if (::stat(path.c_str(), &st) != 0)
    return server::failure(
        {"Update Link: " + name + " is not there any more (moved or deleted) - Relink it in the Links panel."});
  if (st.st_size > app::G.MAX_BYTES) return server::failure({name + " is too big to read."});
  std::string bytes;
  if (!platform::Files::readRegular(path, bytes, uint64_t(app::G.MAX_BYTES)))
    return server::failure({"Update Link: " + name + " could not be read."});
  app::Json out{{"ok", true},
                {"name", name},
                {"path", path},
                {"mtime", double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9}};
  // The bytes are handed over to the reply here and must not be used afterwards.
  app::Blobs::carry(out, std::move(bytes));
  return out;
}

app::Json open(const std::string& path) {
  if (!isSheet(path) || !platform::Files::exists(path))
    return server::failure(
        {platform::PathName::last(path) + " is not there any more (moved or deleted) - Relink it in the Links panel."});
  if (app::G.NO_WINDOW) return {{"ok", true}, {"test", true}};
  // The reply does not wait for the program, so ok means the request was queued. A failure to open
  // goes to the log.
  platform::Main::async([path] {
    std::string why;
    if (!platform::Workspace::openFile(path, &why)) app::log("Open spreadsheet: " + why);
  });
  return {{"ok", true}};
}

}  // namespace links::Sheets
