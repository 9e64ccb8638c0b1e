/*
 * Connects request paths to the functions that do the work, one group of routes per function, all
 * added to the table the caller passes in. The handlers mostly pull out arguments, fill in
 * defaults and wrap results. Long engine jobs are answered with a ticket at once and finished
 * later through app::Dialogs, and bringing PowerPoint forward is queued on the main thread. The
 * test pasteboard's routes check testBoard on each request before touching anything.
 */
#include "exchange/routes.h"

#include "app/config.h"
#include "exchange/agent_api.h"
#include "exchange/bridge.h"
#include "exchange/claude_app.h"
#include "exchange/place_api.h"
#include "exchange/clipboard.h"
#include "exchange/place_file.h"
#include "app/dialogs.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/core/pasteboard.h"
#include "server/reply.h"
#include "server/static_web.h"

namespace exchange {

void addHandOffRoutes(server::RouteTable& t) {
  // The flag is false for an exact path and true where the path stands for everything beneath it.
  t.handOff("/api/place", false, PlaceAPI::handle, PlaceAPI::headCheck);
  t.handOff("/api/place/info", false, PlaceAPI::handle, PlaceAPI::headCheck);
  t.handOff("/api/mirvo/", true, AgentAPI::handle, AgentAPI::headCheck);
}

void addRelayRoutes(server::RouteTable& t) {
  t.relay("/api/", [](const server::Request& r) {
    app::Result<Bridge::Answer> a = Bridge::forward(r);
    // The relay's own failures are JSON answers of status 200.
    if (!a) return server::StaticWeb::raw(200, "application/json", Bridge::answer(server::failure(a.error())).body);
    // An answer that did come back keeps its own status and type, so a 404 from the companion is a
    // 404 here too.
    return server::StaticWeb::raw(static_cast<int>(a.value().status), a.value().type, a.value().body);
  });
  // Any method: the relay itself, bringing PowerPoint forward, the
  // program's own panels opened for the page, and the Claude connector and
  // desktop application.
  t.outside("/api/", true);
  // A new route that starts or raises another program belongs in this list, or unattended runs
  // would reach that program.
  for (const char* p : {"/front", "/openpick", "/tracepick", "/connector/open", "/claude/app"}) t.outside(p, false);
}

namespace {
// The test pasteboard's routes answer only in runs with pages under test
// and a test pasteboard of their own.
bool testBoard() { return app::G.TEST_PAGES && app::G.UNATTENDED && !app::G.TEST_PASTEBOARD.empty(); }

// A decimal whole number with an optional sign; -1 otherwise.
int64_t changeOf(const std::string& s) {
  // The form is checked before stoll, which would throw on no digits and ignore trailing letters:
  // "+42" gives 42, while "-" and "12a" give -1. At most 18 digits are taken, which always fit in
  // 64 bits.
  size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size() || s.size() - i > 18) return -1;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return -1;
  return std::stoll(s);
}
}  // namespace

void addHarnessRoutes(server::RouteTable& t) {
  t.add("POST", "/testclip", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    if (!testBoard()) return server::unknown(r);
    return Clipboard::testClip(r.json());
  });
}

void addClipboardRoutes(server::RouteTable& t) {
  t.add("GET", "/clipboard", [](const server::Request& r) -> server::Answer {
    // Both flags count only when they are exactly "1"; a missing value or "true" is off.
    return Clipboard::read(r.q("peek") == "1", r.q("pdf") == "1");
  });
  t.add("GET", "/clipboard/office", [](const server::Request& r) -> server::Answer {
    // The bytes are held outside the inner block so that the clipboard lock is released before the
    // reply is built. No board and no package of that kind both end in the 404.
    std::optional<std::string> bytes;
    {
      std::lock_guard<std::timed_mutex> g(Clipboard::lock());
      if (platform::Pasteboard* pb = Clipboard::board()) bytes = Clipboard::office(*pb, r.q("kind", "pptx"));
    }
    if (!bytes) return server::Raw{server::StaticWeb::raw(404, "text/plain", "none")};
    // "no-store" keeps a cache from answering a later request with an earlier copy.
    return server::Raw{server::frame(200, "application/octet-stream", "no-store", std::move(*bytes),
                                     server::Cors::file, r.header("origin"))};
  });
  t.add("POST", "/clipcopy", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return Clipboard::copy(r.json()); });
  t.add("POST", "/clipcopy/pdf", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    // A change number that does not parse is passed on as -1 rather than refused here.
    return Clipboard::gotPDF(changeOf(r.q("change")), r.body, r.q("failed") == "1");
  });
  t.add("POST", "/clipcopy/prefs", [](const server::Request& r) -> server::Answer {
    Clipboard::prefs(r.json());
    return app::Json{{"ok", true}};
  });
  t.add("POST", "/testclipend", [](const server::Request& r) -> server::Answer {
    if (!testBoard()) return server::unknown(r);
    // The optional is passed on as it is, so a missing "preserve" stays distinct from false.
    return Clipboard::atQuit(app::field<bool>(r.json(), "preserve"));
  });
  t.add("POST", "/testclipread", [](const server::Request& r) -> server::Answer {
    if (!testBoard()) return server::unknown(r);
    return Clipboard::testRead();
  });
}

void addRoutes(server::RouteTable& t) {
  t.add("GET", "/studio", [](const server::Request&) -> server::Answer {
    return app::Json{{"ok", true},
                     {"studio", app::G.STUDIO},
                     {"powerpoint", Bridge::powerPointInstalled()},
                     {"version", app::G.VERSION}};
  });
}

void addPlaceRoutes(server::RouteTable& t) {
  t.add("POST", "/place/stage", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return PlaceFile::stage(r.body); });
  t.add("POST", "/drop/read", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return Dropped::read(r.q("name", "Dropped"), r.body); });
  t.add("POST", "/place/read", [](const server::Request& r) -> server::Answer {
    // take gives a path out once, so the token is spent before the file is loaded; after a failed
    // load the picture has to be offered again. A missing "t" is looked up as an empty token.
    std::optional<std::string> path = PlaceAPI::take(app::field<std::string>(r.json(), "t").value_or(""));
    if (!path) return server::failure({"That picture is no longer on offer - send it again."});
    // load is plugged in at start-up, and calling an empty std::function would throw.
    if (!drawings().load) return server::failure({"The file could not be read."});
    return drawings().load(*path);
  });
  t.add("POST", "/place/done", [](const server::Request&) -> server::Answer {
    PlaceFile::done();
    return app::Json{{"ok", true}};
  });
  t.add("POST", "/ppt/newdeck", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return NewDeck::make(r.body, r.q("name", "NORVANTA")); });
}

void addDeckRoutes(server::RouteTable& t) {
  t.add("GET", "/smartdeck/styles", [](const server::Request&) -> server::Answer {
    // The ticket is made before the job starts because the job's callback finishes it, possibly
    // before this reply has gone out.
    std::string ticket = app::Dialogs::shared().ticket();
    SmartDeck::styles(ticket);
    return app::Json{{"ok", true}, {"ticket", ticket}};
  });
  t.add("POST", "/smartdeck/create", [](const server::Request& r) -> server::Answer {
    const app::Json& j = r.json();
    const std::string text = platform::Text::trimSpaces(app::field<std::string>(j, "text").value_or(""), true);
    // Refused before a ticket is made, so none is left that nothing would finish.
    if (text.empty()) return server::failure({"Paste some text first."});
    std::string ticket = app::Dialogs::shared().ticket();
    SmartDeck::create(text, app::field<std::string>(j, "style").value_or(""),
                      app::field<bool>(j, "solid").value_or(false), ticket);
    return app::Json{{"ok", true}, {"ticket", ticket}};
  });
  t.add("POST", "/front", [](const server::Request&) -> server::Answer {
    // The reply does not wait, so it is ok whether or not PowerPoint is running.
    platform::Main::async([] { Front::powerPoint(); });
    return app::Json{{"ok", true}};
  });
}

void addClaudeRoutes(server::RouteTable& t) {
  t.add("POST", "/connector/open", [](const server::Request&) -> server::Answer { return ClaudeApp::openConnector(); });
  t.add("POST", "/claude/app", [](const server::Request& r) -> server::Answer { return ClaudeApp::toClaude(r.json()); });
}

}  // namespace exchange
