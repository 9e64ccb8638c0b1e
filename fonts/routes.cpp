/*
 * Turns font requests into calls on Fonts, the platform layer and the geometry code. Font files
 * are served by name from the request path, while the POST handlers read a JSON body and hand its
 * fields on. The handlers keep no state of their own; the one thing started at registration is the
 * warm-up of the font system.
 */
#include "fonts/routes.h"

#include <algorithm>
#include <cctype>

#include "app/config.h"
#include "fonts/font_service.h"
#include "fonts/glyph_sets.h"
#include "fonts/shaping.h"
#include "geometry/svg_path.h"
#include "platform/core/file_manager.h"
#include "platform/core/queues.h"
#include "platform/fonts/font_system.h"
#include "server/reply.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/static_web.h"

namespace fonts {

namespace {

using server::Answer;
using server::Request;
using Json = nlohmann::json;

// Request paths arrive decoded once; a name is decoded once more. Text
// that does not decode (a stray "%") counts as empty.
std::string decodeOnce(const std::string& s) {
  // "%41" becomes "A", the index skipping both digits on top of the loop's own step. One bad
  // escape empties the whole result: "a%4" gives "" and not "a".
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Tested before std::stoi, which would throw on text without digits. The cast is needed
    // because std::isxdigit is undefined for negative char values.
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2])) return "";
    out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// The 6 is the length of "/font/", the prefix this handler is registered under. The content type
// follows the bytes, not the name.
std::string fontFile(const Request& r) {
  std::string name = decodeOnce(r.path.substr(6));
  auto bytes = name.empty() ? nullptr : Fonts::data(name);
  if (!bytes) return server::StaticWeb::raw(404, "text/plain", "no such font");
  return server::Server::fileReply(Fonts::isCFF(*bytes) ? "font/otf" : "font/ttf", "max-age=3600", *bytes,
                                   r.header("origin"));
}

// A missing or non-string name, an unknown font and a font without a path all get the same failure
// answer.
Answer reveal(const Request& r) {
  const Json& b = r.json();
  std::string ps = b.contains("ps") && b["ps"].is_string() ? b["ps"].get<std::string>() : "";
  Json fail = server::failure({"That font is not on this computer."});
  if (ps.empty()) return fail;
  auto info = Fonts::info(Json::array({ps}));
  if (info.empty() || info[0]["kind"] == "missing" || !info[0].contains("path")) return fail;
  std::string path = info[0]["path"];
  // Without a window nothing is shown, but the answer still carries the path.
  if (!app::G.NO_WINDOW) platform::FileManager::showItem(path);
  return Json{{"ok", true}, {"path", path}};
}

}  // namespace

void addFileRoutes(server::RouteTable& t) { t.file("/font/", true, fontFile); }

void addRoutes(server::RouteTable& t) {
  // The page asks for the font list first thing; fontconfig reads its
  // configuration and caches meanwhile, on a worker.
  platform::Global::async([] { platform::prepareFonts(); });
  t.add("GET", "/fonts", [](const Request& r) -> Answer {
    // The list is large and asked for often: its text is written once and
    // each answer only frames it.
    if (auto text = Fonts::listText()) {
      // The literals around the list take 12 and 11 bytes, so 32 spare bytes let the body be built
      // in one allocation.
      std::string body;
      body.reserve(text->size() + 32);
      body += "{\"families\":";
      body += *text;
      body += ",\"ok\":true}";
      return server::Raw{
          server::frame(200, "application/json", "no-store", std::move(body), server::Cors::json, r.header("origin"))};
    }
    Json out = Json::object();
    out["ok"] = true;
    out["families"] = Fonts::list();
    return out;
  });
  t.add("POST", "/fontinfo", [](const Request& r) -> Answer {
    const Json& b = r.json();
    return Json{{"ok", true}, {"fonts", Fonts::info(b.contains("ps") ? b["ps"] : Json::array())}};
  });
  t.add("POST", "/fontreveal", reveal);
  t.add("POST", "/fontglyphs", [](const Request& r) -> Answer { return Fonts::glyphSet(r.json()); });
  t.add("POST", "/fontaxes", [](const Request& r) -> Answer { return Fonts::axes(r.json()); });
  t.add("POST", "/glyphalts", [](const Request& r) -> Answer { return Fonts::alternates(r.json()); });
  t.add("POST", "/shape", [](const Request& r) -> Answer {
    auto shaped = Fonts::shape(r.json());
    if (!shaped) return server::failure(shaped.error());
    return std::move(shaped.value());
  });
  t.add("POST", "/solid", [](const Request& r) -> Answer { return geometry::Fonts::merge(r.json()); });
  t.add("POST", "/outline", [](const Request& r) -> Answer {
    const Json& b = r.json();
    // Item k of the answer belongs to item k of the request. A single entry that is not an object
    // leaves the answer's list empty.
    Json items = Json::array();
    bool listOfItems = b.contains("items") && b["items"].is_array() &&
                       std::all_of(b["items"].begin(), b["items"].end(), [](const Json& i) { return i.is_object(); });
    if (listOfItems)
      for (auto& item : b["items"]) items.push_back(Fonts::outline(item));
    return Json{{"ok", true}, {"items", std::move(items)}};
  });
}

}  // namespace fonts
