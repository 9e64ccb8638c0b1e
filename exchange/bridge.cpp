/*
 * Relays an /api/ request to the companion program's local server and brings back its reply, or a
 * sentence saying why there is none. forward() pings the companion first; if it is silent, the
 * insert and slide paths may start it through MainApp::ready(), while other paths fail at once.
 * The path is then rebuilt by target(), query and body are added, and the reply's status, body and
 * type are passed on. These calls block, so a caller waits through the pings and the request.
 */
#include "exchange/bridge.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/config.h"
#include "app/safe_json.h"
#include "exchange/place_file.h"
#include "platform/core/http.h"
#include "platform/core/panels.h"
#include "platform/core/queues.h"
#include "platform/core/workspace.h"

namespace exchange {

namespace Bridge {

std::string ENDPOINT = "http://127.0.0.1:3911";

namespace {
const char* COMPANION_PATH = "/Applications/ZAR Quill Bay.app";
}  // namespace

// A value that cannot be serialised gives an empty body instead of an exception; status and type
// keep their defaults.
Answer answer(const app::Json& dict) {
  Answer a;
  try {
    a.body = app::SafeJSON::data(dict);
  } catch (...) {
    a.body.clear();
  }
  return a;
}

bool powerPointInstalled() { return platform::Workspace::installed(Front::PPT); }

// PowerPoint runs when one of its windows is on the desktop.
bool powerPointRunning() {
  const std::string cls = Front::windowClass();
  bool running = false;
  platform::Main::sync([&] { running = platform::Panels::findApp(cls).window != 0; });
  return running;
}

// Splits at each slash and escapes the segments one by one, so the slashes between them stay as
// separators. The text before the first slash is exempt from the dot check; for a path that begins
// with a slash it is empty.
std::optional<std::string> target(const std::string& path) {
  // The decoded path is sent encoded again, so it cannot add a query, a
  // fragment, a header or a line; a dot segment would leave /api/.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  std::string out;
  std::size_t start = 0;
  // Running up to and including the length keeps a closing slash: for "/api/" the last round
  // starts at 5, finds an empty segment and still adds the slash.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(start, end - start);
    if (start > 0 && (seg == "." || seg == "..")) return std::nullopt;
    if (start > 0) out += '/';
    out += platform::Http::escape(seg);
    start = end + 1;
  }
  return out;
}

app::Result<Answer> forward(const server::Request& r) {
  auto fail = [](std::string msg) { return app::Error{std::move(msg)}; };
  // The second test is a prefix match, so "/api/slides/3" counts as well as "/api/slide".
  const bool needsPowerPoint = r.path == "/api/insert" || r.path.rfind("/api/slide", 0) == 0;
  // The checks run from what is missing on the computer to what is not running, so the first
  // sentence returned names the earliest obstacle. Starting the companion comes last because it
  // can wait for many seconds.
  if (!MainApp::answers()) {
    struct stat st;
    if (!needsPowerPoint) return fail("ZAR Quill Bay Ambrel for PowerPoint is not running.");
    if (!powerPointInstalled())
      return fail("Place on Slide needs Microsoft PowerPoint, which is not on this computer.");
    if (!platform::Workspace::installed(app::G.MAIN_APP) && ::stat(COMPANION_PATH, &st) != 0)
      return fail(
          "Place on Slide needs ZAR Quill Bay Ambrel for PowerPoint, which is not on this computer - "
          "run the NORVANTA installer again and tick \"ZAR Quill Bay Ambrel for PowerPoint\".");
    if (!powerPointRunning())
      return fail(
          "Place on Slide puts the drawing on PowerPoint's current slide - open PowerPoint with a "
          "presentation first.");
    if (!MainApp::ready()) return fail("ZAR Quill Bay Ambrel for PowerPoint did not start - is it installed?");
  }
  const std::optional<std::string> path = target(r.path);
  if (!path) return fail("bad request");
  platform::Http::Request q;
  q.method = r.method;
  q.ownListenerOnly = true;
  q.url = ENDPOINT + *path;
  if (!r.query.empty()) {
    // The first pair follows a question mark and later ones an ampersand, as in "?a=1&b=2".
    char sep = '?';
    for (const auto& [k, v] : r.query) {
      q.url += sep + platform::Http::escape(k) + "=" + platform::Http::escape(v);
      sep = '&';
    }
  }
  q.timeout = 90;
  q.headers.push_back({"X-ZQuillBay", "1"});
  if (r.method == "POST") {
    q.sendBody = true;
    q.body = r.body;
    q.headers.push_back({"Content-Type", r.header("content-type").value_or("application/json")});
  }
  platform::Http::Response res = platform::Http::send(q);
  // This covers a request that got no reply. An error status from the companion is still a reply
  // and goes back with its own body.
  if (!res.ok) return fail("ZAR Quill Bay Ambrel did not answer.");
  Answer a;
  a.status = res.status;
  a.body = std::move(res.body);
  a.type = res.contentType.empty() ? "application/json" : res.contentType;
  return a;
}

}  // namespace Bridge

namespace MainApp {

bool answers() {
  platform::Http::Request q;
  q.url = Bridge::ENDPOINT + "/api/ping";
  q.ownListenerOnly = true;
  q.headers.push_back({"X-ZQuillBay", "1"});
  q.timeout = 2;
  auto res = platform::Http::send(q);
  return res.ok && res.status == 200;
}

// A companion that already answers is not opened again. Otherwise the opening is queued on the
// main thread and this thread polls, 30 times after 500 ms each, so 15 s of sleep plus the pings.
bool ready() {
  if (answers()) return true;
  platform::Main::async([] { platform::Workspace::openURL("zquillbay://open"); });
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (answers()) return true;
  }
  return false;
}

}  // namespace MainApp

}  // namespace exchange
