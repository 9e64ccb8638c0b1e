#pragma once
// The route table: the one place where every area registers its routes, in
// the order of the chain (program/route_table.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/error.h"
#include "app/json.h"
#include "server/request.h"

namespace server {

// Complete reply bytes, sent as they are.
struct Raw {
  std::string bytes;
};
// A route answers a dictionary (framed as a JSON reply) or its own bytes.
using Answer = std::variant<app::Json, Raw>;
using Handler = std::function<Answer(const Request&)>;
using RawHandler = std::function<std::string(const Request&)>;
// A hand-off's own refusal of a request from its head alone (the request
// without its body); none when it may go on.
using HeadCheck = std::function<std::optional<std::string>(const Request&)>;

// The most body a POST route reads; every other method reads none. Past it
// the request is answered 413 before its body is read.
enum class Body {
  none,   // 64 KiB: no body is read
  json,   // 64 MiB: the page's JSON of names, paths, settings and texts
  bytes,  // twice MAX_BYTES, the reader's own limit: pictures, documents, files
};
std::uint64_t bodyLimit(Body b);

class RouteTable {
 public:
  // Studio-mode hand-offs for local programs, before the origin check;
  // check refuses from the head what the handler would refuse. Their bodies
  // are Body::json.
  void handOff(std::string path, bool prefix, RawHandler fn, HeadCheck check = nullptr);
  // GET file routes, after the activity stamp.
  void file(std::string path, bool prefix, RawHandler fn);
  // The studio-mode relay of every path under prefix (any method).
  void relay(std::string prefix, RawHandler fn);
  // A path (any method) that reaches other programs: unattended runs without
  // windows answer it with their guard instead.
  void outside(std::string path, bool prefix);
  // The JSON route chain; method and path match exactly. A POST route
  // reads a Body::json body unless it says otherwise.
  void add(std::string method, std::string path, Handler fn);
  void add(std::string method, std::string path, Body body, Handler fn);
  void addPrefix(std::string method, std::string prefix, Handler fn);

  struct Entry {
    std::string method;  // empty: any
    std::string path;
    bool prefix = false;
    Handler fn;
    RawHandler raw;
    Body body = Body::none;
    HeadCheck check;
    bool matches(const Request& r) const;
  };
  std::vector<Entry> handOffs, files, outsidePaths, chain;
  std::optional<Entry> relayTo;
};

// The answer of a route whose work failed: ok false and the sentence under
// key ("msg"; the harness and the page calls say "error"), with any more
// fields, such as a finished job's "done" true. Inline: areas below the
// server's library answer with it too.
inline app::Json failure(const app::Error& e, app::Json more = app::Json::object(), const char* key = "msg") {
  app::Json out = more.is_object() ? std::move(more) : app::Json::object();
  out["ok"] = false;
  out[key] = e.msg;
  return out;
}

// The answer to a request that no route takes (or that this run does not
// offer).
inline app::Json unknown(const Request& r) { return failure({"unknown request " + r.path}); }

RouteTable& routes();
// Fills routes() once, in chain order (program/route_table.cpp).
void installRoutes();

}  // namespace server
