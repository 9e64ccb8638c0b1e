#pragma once
// Local programs placing picture files into the drawing in front (POST
// /api/place, GET /api/place/info), the one-time tokens the page reads them
// back by (POST /place/read), and asking a drawing's page: an asynchronous
// function body run in its web view, waited for on the calling (server)
// thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/json.h"
#include "platform/core/window.h"
#include "server/request.h"

namespace exchange {

// The document windows and the loader lie above this area; the program
// plugs them in at start.
struct Drawing {
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::WebView> web;
};
// The document windows, which lie above this area; set by the program's
// start-up wiring.
struct DrawingSeams {
  // The front drawing (main thread); none when no document window is open.
  std::function<std::optional<Drawing>()> front;
  // Brings the drawing's window forward (main thread).
  std::function<void(const Drawing&)> bringForward;
  // Starts a new empty document (any thread; made later on the main queue);
  // its document id.
  std::function<std::string(double w, double h, std::optional<std::string> name, int pages)> newDoc;
  // The drawing of a document id (main thread); none until its window is made.
  std::function<std::optional<Drawing>(const std::string& id)> byId;
  // Reads a file by its kind into the payload the page opens.
  std::function<app::Json(const std::string& path)> load;
};
DrawingSeams& drawings();

namespace PlaceAPI {

inline constexpr int MAX = 200;
inline constexpr double TOKEN_LIFE = 1800;

// raw: the value as it came ({"ok": true, "value": ...}); otherwise the
// value must be an object and is the answer itself. Never on the main thread.
app::Json ask(std::shared_ptr<platform::WebView> view, const std::string& body, const app::Json& args, double wait,
              bool raw);

struct Check {
  std::optional<std::string> err;  // the failure sentence with the path
  double mtime = 0;                // of the path as sent, seconds since 1970
};
// Tests one file: full path, there, a regular file with a picture
// extension, readable, not too big, and a header the codecs know.
Check check(const std::string& path);

// The token table: offer prunes entries 1800 s old or more; take hands a
// path over once.
std::string offer(const std::string& path);
std::optional<std::string> take(const std::string& token);
void withdraw(const std::string& token);

// The place request as the caller sent it; blocks while the page places.
app::Json place(const app::Json& req);
// The front drawing's description, with version.
app::Json info();
// The front drawing, looked up on the main thread.
std::optional<Drawing> front();

// The whole reply to a local program's request on /api/place or
// /api/place/info.
std::string handle(const server::Request& r);

// The gate local programs' APIs share: Host, Origin and OPTIONS. A reply
// when the request stops here. hostSentence is followed by the Host value
// and " refused)".
std::optional<std::string> gate(const server::Request& r, const std::string& hostSentence);
// The refusal of a body that is not JSON by its content type; none when it is.
std::optional<std::string> needsJSON(const server::Request& r);
// What handle() refuses from the head alone (Host, Origin, the JSON
// content type), answered before the body is read; OPTIONS too.
std::optional<std::string> headCheck(const server::Request& r);
// The body as any JSON value (discarded when it is not JSON); null when it
// is beyond what the request reader takes.
const app::Json* readBody(const server::Request& r);

}  // namespace PlaceAPI

namespace Dropped {
// POST /drop/read: keeps the dropped bytes in a new sub-folder of the
// dropped-files folder under the last component of name, and loads them.
app::Json read(const std::string& name, const std::string& body);
}  // namespace Dropped

}  // namespace exchange
