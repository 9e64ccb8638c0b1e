/*
 * Stages a slide package as a file another program can pick up, keeps new decks under names of
 * their own, and passes jobs to a local engine. Staging works as a pair: stage writes the file and
 * keeps the pasteboard in g_clip, and done takes that snapshot out, restores it and removes the
 * staged files. Ordinary runs use the user's caches and documents folders, while test runs get a
 * private folder from ownTempFolder. Engine jobs return at once, and their outcome reaches the
 * waiting ticket through app::Dialogs.
 */
#include "exchange/place_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/safe_json.h"
#include "exchange/slide_pic.h"
#include "platform/core/folders.h"
#include "platform/core/http.h"
#include "platform/core/keep_write.h"
#include "platform/core/panels.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/core/workspace.h"
#include "platform/fonts/unicode_text.h"
#include "server/routes.h"

namespace exchange {

namespace fs = std::filesystem;

// A folder that already exists is accepted here, so a later run can reuse it; the checks that
// follow decide whether it may be used.
app::Result<std::string> ownTempFolder(const std::string& name) {
  const std::string path = platform::Folders::temp() + "/" + name;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return app::Error{std::strerror(errno)};
  struct stat st {};
  // Another user's folder, or a link planted in its place, is never used.
  if (::lstat(path.c_str(), &st) != 0) return app::Error{std::strerror(errno)};
  // lstat describes a link itself rather than what it points to, so a link to a folder fails the
  // S_ISDIR test.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return app::Error{"The folder " + path + " is not one of this user's."};
  // mkdir leaves the mode of an existing folder alone, so one found at 0755 is narrowed here. This
  // comes after the owner and link test because chmod would follow a link.
  if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return app::Error{std::strerror(errno)};
  return path;
}

namespace {
// Opens a kept deck: PowerPoint's desktop entry when installed, else the
// default application for .pptx; false when neither is asked.
// Main thread.
bool openDeck(const std::string& path) {
  // The result tells whether an application was asked, not whether the deck opened: a failed
  // launch is logged and still returns true.
  std::string why;
  if (platform::Workspace::installed(Front::PPT)) {
    if (!platform::Workspace::launch(Front::PPT, {path}, {}, &why))
      app::log("New deck: PowerPoint did not open it: " + why);
    return true;
  }
  if (platform::Workspace::appsForFile(path).empty()) return false;
  if (!platform::Workspace::openFile(path, &why)) app::log("New deck: PowerPoint did not open it: " + why);
  return true;
}

// Creates a folder with its parents; the system's description on failure.
app::Result<std::string> made(const std::string& path) {
  // A folder that is already there counts as success, so callers can run this before every write.
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return app::Error{ec.message()};
  if (!fs::is_directory(path, ec)) return app::Error{"Not a folder: " + path};
  return path;
}
}  // namespace

// --- Place on Slide --------------------------------------------------------

namespace PlaceFile {

namespace {
// The pasteboard kept at the last stage; under its lock.
std::mutex g_clipLock;
// Empty until a stage succeeds and again once done has taken it. Runs with TEST_PICK leave it
// empty, so their done restores nothing.
std::optional<PBSnapshot> g_clip;

const char* HAND_OVER = "Could not hand the drawing to PowerPoint: ";

// Removes only entries with the staging prefix. A missing folder just ends the loop, and removal
// has its own error code so that one stubborn entry does not stop the rest.
void clearStaged(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("mirvo_place_", 0) == 0) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
}
}  // namespace

// The ordinary path is only named here; stage creates it through made.
app::Result<std::string> dir() {
  if (app::G.TEST_PICK) return ownTempFolder("mirvo-place-test");
  return platform::Folders::caches() + "/MIRVO/Place";
}

// A .pptx is a zip archive, and those start with "PK"; this is a quick test of the first bytes,
// not of the whole package.
app::Json stage(std::string_view body) {
  if (body.size() <= 4 || body.substr(0, 2) != "PK") return server::failure({"Nothing to place."});
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The prefix must stay the one clearStaged looks for, or staged files would pile up.
  const std::string name = "mirvo_place_" + std::to_string(ms) + ".pptx";
  auto folder = dir();
  if (folder) folder = made(folder.value());
  if (!folder) return server::failure({HAND_OVER + folder.error().msg});
  clearStaged(folder.value());
  const std::string path = folder.value() + "/" + name;
  std::string error;
  if (!platform::Files::writeWhole(path, body, error)) return server::failure({HAND_OVER + error});
  // The snapshot comes after the write, so a failed stage leaves g_clip as it was. It is taken
  // outside the lock because reading the board can wait on other programs.
  if (!app::G.TEST_PICK) {
    PBSnapshot kept = PBSnapshot::take();
    std::lock_guard<std::mutex> g(g_clipLock);
    g_clip = std::move(kept);
  }
  return app::Json{{"ok", true}, {"name", name}, {"path", path}};
}

// The swap empties g_clip under the lock, so a second call finds nothing and cannot put an old
// pasteboard back over a newer copy.
void done() {
  std::optional<PBSnapshot> kept;
  {
    std::lock_guard<std::mutex> g(g_clipLock);
    kept.swap(g_clip);
  }
  if (kept) kept->restore();
  if (auto folder = dir()) clearStaged(folder.value());
}

void onMain(const std::function<void()>& fn) { platform::Main::sync(fn); }

}  // namespace PlaceFile

namespace Front {

std::string windowClass() {
  std::string cls = platform::Workspace::startupWMClass(PPT);
  return cls.empty() ? std::string(PPT) : cls;
}

void powerPoint() {
  const platform::Panels::Front ppt = platform::Panels::findApp(windowClass());
  if (ppt.window == 0) return;
  platform::Panels::activate(ppt);
  // Activation may not take effect, so the front window is looked at again after 0.4 s, and the
  // desktop entry is launched without files if another window is there. ppt is captured by value
  // because this function has returned by then.
  platform::Main::after(0.4, [ppt] {
    const platform::Panels::Front now = platform::Panels::front();
    if (now.window == ppt.window) return;
    std::string why;
    platform::Workspace::launch(PPT, {}, {}, &why);
  });
}

}  // namespace Front

// --- New decks --------------------------------------------------------------

namespace NewDeck {

// The port in the name keeps unattended runs on different ports out of each other's decks.
app::Result<std::string> dir() {
  if (app::G.UNATTENDED) return ownTempFolder("mirvo-decks-test-" + std::to_string(app::G.PORT));
  return platform::Folders::documents() + "/MIRVO Decks";
}

namespace {
// The deck's name for a requested name, before any number and ".pptx".
// Folder separators, and the NUL no file name can hold, become "-".
std::string baseName(const std::string& requested) {
  // Separators go first, then spaces, then the length: "Q1/Q2 " becomes "Q1-Q2", and a name of
  // spaces alone becomes "NORVANTA". Cutting by graphemes does not split an accented letter or an
  // emoji.
  std::string n = requested;
  for (char& c : n)
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '-';
  n = platform::Text::trimSpaces(n, true);
  if (n.empty()) n = "NORVANTA";
  return platform::Unicode::firstGraphemes(n, 100);
}

// The file name of the i-th deck of that name: "Team.pptx", "Team 2.pptx"...
std::string numbered(const std::string& base, int i) {
  return i < 2 ? base + ".pptx" : base + " " + std::to_string(i) + ".pptx";
}
}  // namespace

app::Json make(std::string_view bytes, const std::string& name) {
  if (bytes.size() <= 4 || bytes.substr(0, 2) != "PK") return server::failure({"Nothing to put in the deck."});
  const char* KEEP = "Could not keep the deck: ";
  auto folder = dir();
  if (folder) folder = made(folder.value());
  if (!folder) return server::failure({KEEP + folder.error().msg});
  // The name is claimed by making the file: decks of one name sent at once
  // each get a file of their own.
  const std::string base = baseName(name);
  std::string path, error;
  if (!platform::Files::writeFirstFree(
          folder.value(), [&](int i) { return numbered(base, i); }, bytes, path, error))
    return server::failure({KEEP + error});
  // The name comes from the path actually written, since a number may have been added to the
  // requested one.
  const std::string file = platform::PathName::last(path);
  app::log("New PowerPoint deck: " + path + " (" + std::to_string(bytes.size()) + " bytes)");
  bool opened = false;
  // onMain returns after the function ran, so the references stay valid and opened is set before
  // the answer is built. The deck stays kept even when nothing opened it.
  if (!app::G.UNATTENDED) PlaceFile::onMain([&] { opened = openDeck(path); });
  return app::Json{{"ok", true}, {"path", path}, {"name", file}, {"opened", opened}};
}

}  // namespace NewDeck

// --- The slide-design engine ----------------------------------------------

namespace SmartDeck {

// Every failure, from no connection to an answer that is not an object, reaches done as none. The
// body is read before this returns, so callers may pass the address of a local.
void call(const std::string& path, const app::Json* body, double timeout,
          std::function<void(std::optional<app::Json>)> done) {
  const uint16_t port = app::G.MOSAICRY_PORT ? app::G.MOSAICRY_PORT : 3901;
  platform::Http::Request rq;
  rq.url = "http://127.0.0.1:" + std::to_string(port) + path;
  rq.timeout = timeout;
  if (body) {
    rq.method = "POST";
    rq.headers.emplace_back("Content-Type", "application/json");
    try {
      rq.body = app::SafeJSON::data(*body);
      rq.sendBody = true;
    } catch (const app::SafeJSON::Invalid&) {
      // Sent without a body.
    }
  }
  rq.maxBytes = static_cast<size_t>(app::G.MAX_BYTES);
  // A port anyone may take first: only a listener of this user is the engine.
  rq.ownListenerOnly = true;
  platform::Http::sendAsync(std::move(rq), [done = std::move(done)](platform::Http::Response r) {
    if (!r.ok || r.status != 200 || r.body.empty()) return done(std::nullopt);
    app::Json j = app::SafeJSON::read(r.body);
    if (j.is_discarded() || !j.is_object()) return done(std::nullopt);
    done(std::move(j));
  });
}

namespace {
app::Json notThere() { return server::failure({NOT_THERE}, {{"done", true}}); }
}  // namespace

// Both branches finish the ticket, so the page is not left waiting. Keys the engine leaves out
// become an empty list and an empty string.
void styles(const std::string& ticket) {
  call("/api/zarstyles", nullptr, 4, [ticket](std::optional<app::Json> a) {
    if (!a) return app::Dialogs::shared().finish(ticket, notThere());
    app::Json out{{"ok", true}, {"done", true}};
    out["styles"] = a->contains("styles") ? (*a)["styles"] : app::Json::array();
    out["default"] = a->contains("default") ? (*a)["default"] : app::Json("");
    app::Dialogs::shared().finish(ticket, std::move(out));
  });
}

void create(const std::string& text, const std::string& style, bool solid, const std::string& ticket) {
  const app::Json body{{"design", "zar"}, {"text", text}, {"style", style}, {"solid", solid}};
  call("/api/create", &body, 180, [ticket](std::optional<app::Json> a) {
    // The deck is required and must be a string; info is optional and becomes an empty object.
    if (!a || !a->contains("deck") || !(*a)["deck"].is_string())
      return app::Dialogs::shared().finish(ticket, notThere());
    app::Json out{{"ok", true}, {"done", true}, {"deck", (*a)["deck"]}};
    out["info"] = a->contains("info") ? (*a)["info"] : app::Json::object();
    app::Dialogs::shared().finish(ticket, std::move(out));
  });
}

}  // namespace SmartDeck
}  // namespace exchange
