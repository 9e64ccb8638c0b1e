/*
 * Serves named drawing actions over HTTP, from the check of the request's head to the JSON reply.
 * handle() passes the gate first, then answers with the tools list read from disk, the front
 * drawing's status, or the result of call(). A new document and a picture placement are carried
 * out here, while other action names run as script in the front drawing's page through
 * PlaceAPI::ask. Failures of an action come back as JSON with status 200; refusals by the gate or
 * the content type check are complete replies of their own.
 */
#include "exchange/agent_api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/config.h"
#include "exchange/place_api.h"
#include "platform/core/app.h"
#include "platform/core/files.h"
#include "platform/core/queues.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/static_web.h"

namespace exchange::AgentAPI {

namespace {
app::Json fail(const std::string& sentence) { return server::failure({sentence}, {}, "error"); }

bool isTrue(const app::Json& j, const char* key) { return app::field<bool>(j, key).value_or(false); }

// A finite number of the input, else the fallback.
double number(const app::Json& input, const char* key, double fallback) {
  return app::field<double>(input, key).value_or(fallback);
}

// The list is read from disk on each request. Parsing is told not to throw, so broken JSON comes
// back as a discarded value and gets the same sentence as a missing file.
app::Json tools() {
  const std::optional<std::string>& dir = server::StaticWeb::dir();
  std::string text;
  if (!dir || !platform::Files::readRegular(*dir + "/agent-tools.json", text, 16 * 1024 * 1024))
    return fail("The actions list is missing");
  app::Json list = app::Json::parse(text, nullptr, false);
  if (list.is_discarded()) return fail("The actions list is missing");
  return {{"ok", true}, {"tools", std::move(list)}, {"version", app::G.VERSION}};
}

// The script answers ok: false itself while the page has no QuillDoc.api yet. open copies ok, so a
// page still loading reads as not open, which is what newDocument() polls for.
app::Json statusOf(const Drawing& doc) {
  app::Json s = PlaceAPI::ask(doc.web,
                              "return window.QuillDoc && QuillDoc.api ? await QuillDoc.api('mirvo_status', {}) : "
                              "{ok: false, error: 'The drawing is still opening'}",
                              app::Json::object(), 20, false);
  s["open"] = isTrue(s, "ok");
  s["version"] = app::G.VERSION;
  return s;
}

// Opens the document, then blocks the calling thread until its page answers or the tries run out.
app::Json newDocument(const app::Json& input) {
  const double most = app::G.MAX_PAGE_PT;
  const double w = std::clamp(number(input, "width", 960), 1.0, most);
  const double h = std::clamp(number(input, "height", 540), 1.0, most);
  // Clamped while still a double, so a huge count becomes 999 before the cast and cannot overflow
  // the int. A count of 2.7 gives 2 pages, and 0 gives 1.
  const double p = std::clamp(number(input, "pages", 1), 1.0, 999.0);
  const int pages = static_cast<int>(std::floor(p));
  if (!drawings().newDoc) return fail("The new document did not open in time");
  const std::string id = drawings().newDoc(w, h, app::field<std::string>(input, "name"), pages);
  // The status of this document's own window: the one in front may still
  // be another document's (the new window takes the focus later, if at all).
  for (int i = 0; i < 60; ++i) {
    // Sleeping comes first, as a new page needs time to load. 60 rounds of 250 ms make 15 s of
    // sleep, plus the time the status calls take.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::optional<Drawing> doc;
    // Only the lookup runs on the main thread. The drawing is copied out and its page asked
    // afterwards, so the main thread is not held during that wait.
    if (drawings().byId) platform::Main::sync([&] { doc = drawings().byId(id); });
    if (!doc) continue;
    app::Json s = statusOf(*doc);
    if (isTrue(s, "open")) return s;
  }
  return fail("The new document did not open in time");
}

app::Json placePicture(const Drawing& doc, const app::Json& input) {
  auto path = app::field<std::string>(input, "path");
  if (!path) return fail("path: the picture file's full path");
  // The page is turned before the status is asked, so the width and height used below are read
  // after the move.
  if (auto page = input.find("page"); page != input.end())
    PlaceAPI::ask(doc.web, "return await QuillDoc.api('mirvo_go_to_page', {page: p})", {{"p", *page}}, 20, false);
  app::Json s = PlaceAPI::ask(doc.web, "return await QuillDoc.api('mirvo_status', {})", app::Json::object(), 20, false);
  double pw = app::field<double>(s, "width").value_or(960), ph = app::field<double>(s, "height").value_or(540);
  // A page without a size of its own counts as the default one.
  if (!(pw > 0)) pw = 960;
  if (!(ph > 0)) ph = 540;
  auto frac = [](double v) { return std::clamp(v, 0.0, 1.0); };
  // Points become fractions of the page. On a 960 by 540 page, x 480, y 135, width 240 and height
  // 270 give 0.5, 0.25, 0.25 and 0.5. Without a width or height the box takes the full page size,
  // 1.
  app::Json box = {frac(number(input, "x", 0) / pw), frac(number(input, "y", 0) / ph),
                   frac(number(input, "width", pw) / pw), frac(number(input, "height", ph) / ph)};
  app::Json req = app::Json::object();
  req["files"] = app::Json::array({*path});
  req["boxes"] = app::Json::array({box});
  req["selected_first"] = false;
  if (auto fit = app::field<std::string>(input, "fit")) req["fit"] = *fit;
  return PlaceAPI::place(req);
}
}  // namespace

// Having no document is a normal answer here, with ok true and open false, whereas call() treats
// it as a failure.
app::Json status() {
  std::optional<Drawing> doc = PlaceAPI::front();
  if (!doc)
    return {{"ok", true},
            {"open", false},
            {"version", app::G.VERSION},
            {"note", "No document is open - mirvo_new_document opens one."}};
  return statusOf(*doc);
}

app::Json call(const std::string& name, const app::Json& input) {
  // Tested before the front drawing is looked up, because this action has to work with no document
  // open.
  if (name == "mirvo_new_document") return newDocument(input);
  std::optional<Drawing> doc = PlaceAPI::front();
  if (!doc) return fail("No document is open in NORVANTA - mirvo_new_document opens one");
  if (name == "mirvo_place_picture") return placePicture(*doc, input);
  // The name and input travel as arguments beside the script, not pasted into its text, so quotes
  // in them do not change the script.
  return PlaceAPI::ask(doc->web,
                       "return window.QuillDoc && QuillDoc.api ? await QuillDoc.api(name, input) : "
                       "{ok: false, error: 'This document is still opening'}",
                       {{"name", name}, {"input", input}}, 600, false);
}

namespace {
const char* HOST_REFUSED = "Only programs on this computer may use NORVANTA's actions (Host ";
}

// An empty result lets the body be read. handle() makes the same checks again, so it does not
// depend on this having run.
std::optional<std::string> headCheck(const server::Request& r) {
  if (auto stop = PlaceAPI::gate(r, HOST_REFUSED)) return stop;
  if (r.method == "POST" && r.path == "/api/mirvo/call") return PlaceAPI::needsJSON(r);
  return std::nullopt;
}

std::string handle(const server::Request& r) {
  if (auto stop = PlaceAPI::gate(r, HOST_REFUSED)) return *stop;
  // Held until handle() returns, so it spans an action that blocks for long.
  platform::App::Activity hold("Claude working in NORVANTA");
  const std::optional<std::string> origin = r.header("origin");
  if (r.method == "GET" && r.path == "/api/mirvo/tools") return server::Server::reply(200, tools(), origin);
  if (r.method == "GET" && r.path == "/api/mirvo/status") return server::Server::reply(200, status(), origin);
  if (r.method == "POST" && r.path == "/api/mirvo/call") {
    if (auto refused = PlaceAPI::needsJSON(r)) return *refused;
    const app::Json* body = PlaceAPI::readBody(r);
    if (!body) return server::Server::reply(200, fail(server::UNREADABLE), origin);
    auto name = app::field<std::string>(*body, "name");
    if (!name) return server::Server::reply(200, fail("Send {\"name\": action, \"input\": {...}}"), origin);
    auto input = body->find("input");
    // A missing input, or one that is not an object, such as a list or null, becomes an empty
    // object. As a named constant it lets the choice below yield a reference, without copying the
    // input.
    static const app::Json none = app::Json::object();
    return server::Server::reply(200, call(*name, input != body->end() && input->is_object() ? *input : none), origin);
  }
  return server::Server::reply(200, fail("Use GET /api/mirvo/tools, GET /api/mirvo/status or POST /api/mirvo/call"),
                               origin);
}

}  // namespace exchange::AgentAPI
