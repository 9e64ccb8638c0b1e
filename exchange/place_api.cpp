/*
 * Lets other programs on this computer place picture files in the front drawing, and saves dropped
 * bytes as a file for the drawing code to load. A placing request passes the gate and the JSON
 * test, then each path is checked and given a token before the page is asked to place them. The
 * page's script runs on the main thread while the calling thread waits, so ask, front, place and
 * info must be called from another thread. The token table is shared between threads under g_lock.
 * Dropped files take a separate path, through a new folder for each drop.
 */
#include "exchange/place_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/config.h"
#include "app/exts.h"
#include "exchange/place_file.h"
#include "platform/core/app.h"
#include "platform/core/files.h"
#include "platform/core/folders.h"
#include "platform/core/ids.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/pictures/codecs.h"
#include "server/routes.h"
#include "server/server.h"

namespace exchange {

// One shared set of hooks, created at first use. A hook may be unset, so the code here tests each
// one before calling it.
DrawingSeams& drawings() {
  static DrawingSeams s;
  return s;
}

namespace PlaceAPI {

namespace {
// Carries the page's answer from the main thread to the waiting one. Both sides hold it through a
// shared_ptr, so an answer that arrives after the wait has ended still has a place to go.
struct Slot {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  platform::WebView::Result result;
};

app::Json fail(const std::string& sentence) { return server::failure({sentence}, {}, "error"); }

// A file offered to the page and the moment it was offered. The steady clock keeps its age right
// when the system time is changed.
struct Offered {
  std::string path;
  std::chrono::steady_clock::time_point at;
};
std::mutex g_lock;
// The map is allocated once and not destroyed, so a thread still running at exit can use it.
// Callers hold g_lock.
std::map<std::string, Offered>& offered() {
  static auto* m = new std::map<std::string, Offered>;
  return *m;
}

const std::set<std::string>& pictureExtensions() {
  static const std::set<std::string> s(app::Exts::PICTURES.begin(), app::Exts::PICTURES.end());
  return s;
}

// What a picture's header needs at most before its size is known: JPEG
// markers may follow large metadata blocks.
constexpr uint64_t HEAD = 512 * 1024, LONG_HEAD = 16 * 1024 * 1024;

// A TIFF's first directory may lie anywhere, often after the pixels: its
// width and height tags are read where the header points, nothing else.
bool tiffHasSize(const std::string& resolved, std::string_view head) {
  // A TIFF starts with II for little-endian or MM for big-endian numbers.
  const bool le = head[0] == 'I';
  // Joins n bytes in the file's order. The bytes 01 02 give 0x0201 when little-endian and 0x0102
  // when big-endian.
  auto num = [le](const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[le ? i : n - 1 - i]) << (8 * i);
    return v;
  };
  const auto* h = reinterpret_cast<const unsigned char*>(head.data());
  const uint64_t version = num(h + 2, 2);
  // 42 marks a classic TIFF and 43 a BigTIFF, which has 8-byte offsets, 8-byte counts and longer
  // directory entries.
  if (version != 42 && version != 43) return false;
  const bool big = version == 43;
  if (head.size() < (big ? 16u : 8u)) return false;
  const uint64_t at = big ? num(h + 8, 8) : num(h + 4, 4);
  const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char count[8];
  std::string dir;
  bool ok = ::pread(fd, count, countSize, static_cast<off_t>(at)) == countSize;
  // The count comes from the file, so it is capped before it sizes the buffer: at most 4096
  // entries of 20 bytes, or 81,920 bytes. In a longer directory only the first 4096 entries are
  // looked at.
  const uint64_t n = ok ? std::min<uint64_t>(num(count, countSize), 4096) : 0;
  if (ok) {
    dir.resize(n * entrySize);
    // A directory cut off by the end of the file gives a short read and counts as unreadable.
    ok = ::pread(fd, dir.data(), dir.size(), static_cast<off_t>(at + countSize)) == static_cast<ssize_t>(dir.size());
  }
  ::close(fd);
  if (!ok) return false;
  uint64_t w = 0, hh = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const auto* e = reinterpret_cast<const unsigned char*>(dir.data()) + i * entrySize;
    const uint64_t tag = num(e, 2), type = num(e + 2, 2);
    // The value follows the tag, the type and the value count. That count is 4 bytes in a classic
    // entry and 8 in a BigTIFF one, hence offset 8 or 12.
    const unsigned char* value = e + (big ? 12 : 8);
    // Types 3, 4 and 16 are unsigned integers of 2, 4 and 8 bytes. Any other type gives 0, which
    // the final test treats as no size.
    const uint64_t v = type == 3 ? num(value, 2) : type == 4 ? num(value, 4) : type == 16 ? num(value, 8) : 0;
    if (tag == 256) w = v;
    if (tag == 257) hh = v;
  }
  return w > 0 && hh > 0;
}

// Whether the codecs know the file's format and find a picture size in its
// header; Photoshop files by their signature and version.
bool readable(const std::string& resolved, uint64_t size) {
  std::string head;
  if (!platform::Files::readHead(resolved, head, HEAD)) return false;
  // The version is a big-endian 16-bit number: 1 for PSD and 2 for PSB. These files are accepted
  // on their header alone, without looking for a size.
  if (head.size() >= 6 && head.compare(0, 4, "8BPS") == 0 && head[4] == 0 && (head[5] == 1 || head[5] == 2))
    return true;
  const std::string type = platform::Codecs::sniff(head);
  if (type.empty()) return false;
  // Handled apart because the directory with the size may lie beyond the bytes in head.
  if (type == "public.tiff") return tiffHasSize(resolved, head);
  int w = 0, h = 0;
  if (platform::Codecs::size(head, w, h) && w > 0 && h > 0) return true;
  // A second, longer read helps only when the first did not already cover the whole file.
  if (size <= HEAD || !platform::Files::readHead(resolved, head, LONG_HEAD)) return false;
  return platform::Codecs::size(head, w, h) && w > 0 && h > 0;
}

std::string lowerHost(const std::string& h) { return platform::Text::lower(h); }

bool isNumber(const app::Json& v) { return v.is_number(); }
}  // namespace

app::Json ask(std::shared_ptr<platform::WebView> view, const std::string& body, const app::Json& args, double wait,
              bool raw) {
  // Blocks until the page answers or the wait runs out. Calling it on the main thread would block
  // the very queue that has to run the script.
  auto slot = std::make_shared<Slot>();
  const std::string argsText = args.is_object() ? args.dump() : "{}";
  // The lambda copies view and slot, which keeps both alive until the script has been started,
  // even if this function has already returned.
  platform::Main::async([view, body, argsText, slot] {
    view->callAsync(body, argsText, [slot](const platform::WebView::Result& r) {
      std::lock_guard lk(slot->m);
      slot->result = r;
      slot->done = true;
      slot->cv.notify_all();
    });
  });
  std::unique_lock lk(slot->m);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  // Running out of time does not stop the script, which is why the sentence says it may still be
  // placing.
  if (!slot->cv.wait_for(lk, std::chrono::duration<double>(wait), [&] { return slot->done; }))
    return fail("The drawing did not finish in time - it may still be placing them");
  const platform::WebView::Result& r = slot->result;
  if (!r.ok) return fail("The drawing did not answer (" + r.error + ")");
  // Parsed without exceptions; text that isn't JSON becomes null. A raw caller gets that null as
  // its value, while the others get the failure below.
  app::Json v = app::Json::parse(r.json, nullptr, false);
  if (v.is_discarded()) v = nullptr;
  if (raw) return {{"ok", true}, {"value", v}};
  if (v.is_object()) return v;
  return fail("The drawing did not answer - it may still be opening");
}

Check check(const std::string& path) {
  Check c;
  // Every refusal names the path as the caller gave it. An unset err is what marks success.
  auto no = [&](const char* sentence) {
    c.err = sentence + path;
    return c;
  };
  if (path.empty() || path[0] != '/') return no("Not a full path (it must start with /): ");
  // The C calls below stop at a NUL, so they would examine a different, shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos) return no("No such file: ");
  char buf[PATH_MAX];
  // Resolves symbolic links, so the type, access and size tests apply to the file a link leads to.
  if (!::realpath(path.c_str(), buf)) return no("No such file: ");
  const std::string resolved = buf;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return no("No such file: ");
  if (S_ISDIR(st.st_mode)) return no("A folder, not a picture file: ");
  // The extension is taken from the path as given and not from a link's target: a link named a.png
  // passes this test whatever its target is called.
  if (!S_ISREG(st.st_mode) || !pictureExtensions().count(platform::PathName::lowerExtension(path)))
    return no("Not a picture file (PNG, JPEG, GIF, BMP, TIFF, HEIC, WebP or PSD): ");
  if (::access(resolved.c_str(), R_OK) != 0) return no("Cannot read: ");
  // Tested before the contents are opened, so an oversized file is refused from its size alone.
  if (st.st_size > app::G.MAX_BYTES) {
    c.err = "Too big (over " + std::to_string(app::G.MAX_BYTES / (1024 * 1024)) + " MB): " + path;
    return c;
  }
  if (!readable(resolved, static_cast<uint64_t>(st.st_size))) return no("Not a picture NORVANTA can read: ");
  struct stat own {};
  // lstat does not follow a final link, so for a link this is the link's own time. Seconds and
  // nanoseconds are joined: 10 s and 500,000,000 ns give 10.5.
  if (::lstat(path.c_str(), &own) == 0)
    c.mtime = static_cast<double>(own.st_mtim.tv_sec) + static_cast<double>(own.st_mtim.tv_nsec) / 1e9;
  return c;
}

std::string offer(const std::string& path) {
  const std::string token = platform::uuid();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lk(g_lock);
  auto& table = offered();
  // Old tokens are cleared here, on each new offer, since no timer does it. erase returns the next
  // entry, which keeps the iterator valid.
  for (auto it = table.begin(); it != table.end();)
    it = now - it->second.at >= std::chrono::duration<double>(TOKEN_LIFE) ? table.erase(it) : std::next(it);
  table[token] = {path, now};
  return token;
}

// A token works once: its entry is removed as the path is handed over, so a second take with the
// same token finds nothing.
std::optional<std::string> take(const std::string& token) {
  std::lock_guard lk(g_lock);
  auto& table = offered();
  auto it = table.find(token);
  if (it == table.end()) return std::nullopt;
  std::string path = std::move(it->second.path);
  table.erase(it);
  return path;
}

// Withdrawing a token that was already taken or has expired does nothing, so place can call this
// for every token.
void withdraw(const std::string& token) {
  std::lock_guard lk(g_lock);
  offered().erase(token);
}

std::optional<Drawing> front() {
  // The hook runs on the main thread while the caller waits. The result is empty when there is no
  // hook or no open drawing.
  std::optional<Drawing> d;
  if (!drawings().front) return d;
  platform::Main::sync([&] { d = drawings().front(); });
  return d;
}

app::Json place(const app::Json& req) {
  auto files = req.find("files");
  if (files == req.end() || !files->is_array() || files->empty())
    return fail("files: the picture files to place, e.g. {\"files\": [\"/full/path/picture.jpg\"]}");
  if (files->size() > static_cast<std::size_t>(MAX))
    return fail("files: at most " + std::to_string(MAX) + " pictures in one call (" + std::to_string(files->size()) +
                " sent)");
  // All files are checked before any token is issued, so one bad path refuses the whole call and
  // nothing is placed in part.
  app::Json entries = app::Json::array();
  for (const auto& f : *files) {
    if (!f.is_string()) return fail("files: each one a full path (text)");
    const std::string path = f.get<std::string>();
    Check c = check(path);
    if (c.err) return fail(*c.err);
    entries.push_back({{"path", path}, {"name", platform::PathName::last(path)}, {"mtime", c.mtime}});
  }
  // A missing or non-boolean value quietly gives the fallback, unlike fit and boxes, where a wrong
  // value is an error.
  auto flag = [&](const char* key, bool fallback) {
    auto it = req.find(key);
    return it != req.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  const bool first = flag("selected_first", true);
  const bool activate = flag("activate", false);
  app::Json out{{"first", first}};
  if (auto fit = req.find("fit"); fit != req.end() && !fit->is_null()) {
    if (!fit->is_string() || (*fit != "fill" && *fit != "fit")) return fail("fit: \"fill\" or \"fit\"");
    out["fit"] = *fit;
  }
  if (auto boxes = req.find("boxes"); boxes != req.end() && !boxes->is_null()) {
    const char* BAD = "boxes: [x, y, w, h] fractions 0-1 of the page (from its top left), one per file";
    if (!boxes->is_array() || boxes->empty() || boxes->size() > entries.size()) return fail(BAD);
    app::Json list = app::Json::array();
    for (const auto& b : *boxes) {
      if (!b.is_array() || b.size() != 4) return fail(BAD);
      double v[4];
      for (int i = 0; i < 4; ++i) {
        if (!isNumber(b[i])) return fail(BAD);
        v[i] = b[i].get<double>();
        if (!std::isfinite(v[i])) return fail(BAD);
      }
      // Width and height must be above 0 and at most 3, x and y between -1 and 2, so a box may
      // hang over the page's edges. [-0.5, 0, 1.5, 1] passes; [0, 0, 0, 1] fails for its zero
      // width.
      if (!(v[2] > 0 && v[2] <= 3 && v[3] > 0 && v[3] <= 3 && v[0] >= -1 && v[0] <= 2 && v[1] >= -1 && v[1] <= 2))
        return fail(BAD);
      list.push_back({v[0], v[1], v[2], v[3]});
    }
    // Fewer boxes than files are accepted only with selected_first. Three files and two boxes pass
    // when it is true, and are refused when it is false.
    if (list.size() < entries.size() && !first)
      return fail("boxes: one per file (" + std::to_string(entries.size()) + " files, " + std::to_string(list.size()) +
                  " boxes)");
    out["boxes"] = std::move(list);
  }
  std::optional<Drawing> doc = front();
  if (!doc) return fail("No drawing is open");
  std::vector<std::string> tokens;
  for (auto& e : entries) {
    // The page receives the token as "t" beside the path, name and time.
    tokens.push_back(offer(e["path"].get<std::string>()));
    e["t"] = tokens.back();
  }
  out["files"] = std::move(entries);
  app::Json answer = ask(doc->web, "return await QuillDoc.place(req)", {{"req", out}}, 900, false);
  auto ok = answer.find("ok");
  if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
    std::string title;
    // The window belongs to the main thread, so its title is read there.
    platform::Main::sync([&] { title = doc->window->title(); });
    const std::size_t n = tokens.size();
    app::log("Placed " + std::to_string(n) + " picture" + (n == 1 ? "" : "s") + " from another app into " + title +
             " (/api/place).");
    // Queued without waiting; the drawing is copied into the lambda because this function may
    // return first.
    if (activate && !app::G.NO_WINDOW && drawings().bringForward)
      platform::Main::async([d = *doc] { drawings().bringForward(d); });
  }
  // Runs after success, failure and timeout alike, so tokens the page did not use don't outlive
  // the call.
  for (const auto& t : tokens) withdraw(t);
  return answer;
}

app::Json info() {
  std::optional<Drawing> doc = front();
  if (!doc) return fail("No drawing is open");
  // A page that has not yet defined placeInfo returns null, which ask turns into its failure about
  // a drawing still opening.
  app::Json answer = ask(doc->web, "return window.QuillDoc && QuillDoc.placeInfo ? QuillDoc.placeInfo() : null",
                         app::Json::object(), 20, false);
  auto ok = answer.find("ok");
  if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) answer["version"] = app::G.VERSION;
  return answer;
}

std::optional<std::string> gate(const server::Request& r, const std::string& hostSentence) {
  // The Host must name this computer by loopback address or localhost, bare or with the server's
  // own port. The comparison ignores case, but the refusal quotes the header as sent.
  if (auto host = r.header("host")) {
    const std::string h = lowerHost(*host);
    const std::string port = std::to_string(app::G.PORT);
    if (h != "127.0.0.1" && h != "localhost" && h != "127.0.0.1:" + port && h != "localhost:" + port)
      return server::Server::reply(403, fail(hostSentence + *host + " refused)"), std::nullopt);
  }
  const std::optional<std::string> origin = r.header("origin");
  // Browsers send an Origin with cross-site requests while ordinary programs usually don't, so a
  // missing one passes and a present one must be on the list.
  if (origin && !app::G.ORIGINS.count(*origin))
    return server::Server::reply(403, fail("Not allowed from a web page (Origin " + *origin + ")"), std::nullopt);
  // A browser's preflight is answered here, after the Host and Origin tests, so callers don't see
  // OPTIONS requests.
  if (r.method == "OPTIONS") return server::Server::reply(204, app::Json::object(), origin);
  return std::nullopt;
}

std::optional<std::string> needsJSON(const server::Request& r) {
  // A prefix test, so "application/json; charset=utf-8" passes too. A web page can't send this
  // type to another origin without a preflight, which gate then decides.
  if (platform::Text::lower(r.header("content-type").value_or("")).rfind("application/json", 0) == 0)
    return std::nullopt;
  return server::Server::reply(403, fail("Send the request as JSON, with the header Content-Type: application/json"),
                               std::nullopt);
}

const app::Json* readBody(const server::Request& r) {
  // The pointer refers to the request's own parsed value and is valid only as long as the request.
  // Null means the body could not be read.
  try {
    return &r.value();
  } catch (const server::Unreadable&) {
    return nullptr;
  }
}

namespace {
const char* HOST_REFUSED = "Only programs on this computer may place pictures (Host ";
}

std::optional<std::string> headCheck(const server::Request& r) {
  // Looks only at the method, path and headers, so it can refuse a request without needing its
  // body. handle repeats the same tests.
  if (auto stop = gate(r, HOST_REFUSED)) return stop;
  if (r.method == "POST" && r.path == "/api/place") return needsJSON(r);
  return std::nullopt;
}

std::string handle(const server::Request& r) {
  if (auto stop = gate(r, HOST_REFUSED)) return *stop;
  // Held until this function returns, so it covers the whole wait for the page.
  platform::App::Activity hold("Placing pictures another app sent");
  const std::optional<std::string> origin = r.header("origin");
  if (r.method == "GET" && r.path == "/api/place/info") return server::Server::reply(200, info(), origin);
  if (r.method == "POST" && r.path == "/api/place") {
    if (auto refused = needsJSON(r)) return *refused;
    const app::Json* body = readBody(r);
    // From here on, errors are sent with status 200 and told by the failure object in the reply;
    // 403 is kept for requests refused by their headers.
    if (!body) return server::Server::reply(200, fail(server::UNREADABLE), origin);
    if (!body->is_object())
      return server::Server::reply(
          200, fail("The request is not a JSON object - send {\"files\": [\"/full/path/picture.jpg\"]}"), origin);
    return server::Server::reply(200, place(*body), origin);
  }
  return server::Server::reply(200, fail("Use GET /api/place/info or POST /api/place"), origin);
}

}  // namespace PlaceAPI

namespace Dropped {

namespace {
const char* NOTHING = "Nothing to read in what was dropped.";
constexpr std::size_t MOST = 800000000;

// Test and unattended runs write to a temporary folder, away from the user's support folder.
// Getting that folder can fail, hence the Result.
app::Result<std::string> base() {
  if (app::G.TEST_PICK || app::G.UNATTENDED) return ownTempFolder("mirvo-dropped-test");
  return platform::Folders::support() + "/" + app::G.SUPPORT + "/Dropped";
}
}  // namespace

app::Json read(const std::string& requested, const std::string& body) {
  // Only the last part of the name is kept, so the file stays inside the folder made for it.
  // "a/b:c.png" becomes "b_c.png".
  std::string name = platform::PathName::last(requested);
  for (char& c : name)
    if (c == ':') c = '_';
  // The leading dot test refuses "." and ".." as well as hidden names.
  if (name.empty() || name[0] == '.' || name == "/" || body.empty() || body.size() >= MOST ||
      name.find('\0') != std::string::npos)
    return server::failure({NOTHING});
  app::Result<std::string> folder = base();
  if (!folder) return server::failure(folder.error());
  // Each drop gets a folder with a fresh id, so two files of the same name don't collide and each
  // keeps its name.
  const std::string sub = folder.value() + "/" + platform::uuid();
  std::error_code ec;
  std::filesystem::create_directories(sub, ec);
  if (ec) return server::failure({ec.message()});
  const std::string file = sub + "/" + name;
  // A new file only: nothing already there is written through.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return server::failure({std::strerror(errno)});
  std::size_t done = 0;
  // write may accept only part of the data, so the loop continues from the bytes already written.
  // An interrupted call is simply repeated.
  while (done < body.size()) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return server::failure({why});
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the file is loaded only after close
  // succeeds.
  if (::close(fd) != 0) return server::failure({std::strerror(errno)});
  if (!drawings().load) return server::failure({"The file could not be read."});
  return drawings().load(file);
}

}  // namespace Dropped

}  // namespace exchange
