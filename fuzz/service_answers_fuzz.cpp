// libFuzzer target: answers of the outside services as they arrive over
// HTTP from a stand-in on loopback: Gemini's pictures and Writing Tools,
// Claude's messages, Google's translations, the slide-design engine's
// styles and decks, and the companion application's replies that the relay
// hands on. The first byte picks the service; with bit 0 of the second the
// rest is the whole HTTP response, else the body of a 200 JSON answer.
// Seeds: fuzz/corpus_services.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ai/online.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "exchange/bridge.h"
#include "exchange/place_file.h"
#include "platform/core/http.h"
#include "platform/core/text.h"
#include "server/static_web.h"
#include "platform/core/net.h"
#include "server/server.h"
#include "tests/support/http_client.h"

namespace {
using app::Json;
// The stand-in service: answers every request with the input, the
// companion's ping with a plain 200. Nothing is recorded.
std::string canned;  // set before each request, read by the stand-in's threads after
std::unique_ptr<platform::TcpListener> listener;
std::string url;

std::string cannedReply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

platform::Http::Response ask(const std::string& path) {
  platform::Http::Request r;
  r.method = "POST";
  r.url = url + path;
  r.body = "{}";
  r.sendBody = true;
  r.timeout = 10;
  return platform::Http::send(r);
}

// A strict reading of result text the page gets: one JSON object.
Json strictObject(const std::string& text) {
  Json o = Json::parse(text, nullptr, false);
  if (!o.is_object()) __builtin_trap();
  return o;
}

void sentence(const app::Error& e) {
  if (e.msg.empty() || !platform::Text::isValidUTF8(e.msg)) __builtin_trap();
}

// A ticketed job's result, waited for.
Json waited(const std::string& ticket) {
  for (int i = 0; i < 2000; ++i) {
    Json r = app::Dialogs::shared().result(ticket);
    if (r.value("done", false)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  __builtin_trap();  // never finished
}

// The head of a relayed reply: its status line and headers, each line
// ended by CR LF and holding neither alone.
void wellFramed(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos || reply.compare(0, 9, "HTTP/1.1 ") != 0) __builtin_trap();
  for (std::size_t i = 0; i < end; ++i) {
    const char c = reply[i];
    if (c == '\r' && reply[i + 1] != '\n') __builtin_trap();
    if (c == '\n' && reply[i - 1] != '\r') __builtin_trap();
    if (c == '\0') __builtin_trap();
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int port = testing_support::freePort();
  listener = std::make_unique<platform::TcpListener>(static_cast<uint16_t>(port));
  listener->start(
      [](std::unique_ptr<platform::TcpConn> c) {
        server::Server::serve(*c, [](const server::Request& r) -> std::string {
          return r.path == "/api/ping" ? cannedReply(200, "{}") : canned;
        });
      },
      [](std::string) {});
  url = "http://127.0.0.1:" + std::to_string(port);
  app::G.MOSAICRY_PORT = static_cast<uint16_t>(port);
  exchange::Bridge::ENDPOINT = url;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 256 * 1024) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  canned = data[1] & 1 ? rest : cannedReply(200, rest);
  const unsigned pick = data[0] % 7;
  const std::size_t count = 1 + (data[1] >> 1) % 3;
  switch (pick) {
    case 0: {
      auto r = ai::Gemini::pictureResult(ask("/v1beta/models/m:generateContent"));
      if (!r) {
        sentence(r.error());
        break;
      }
      const Json o = strictObject(r.value());
      std::string png;
      if (!o["png"].is_string() || !platform::Text::unbase64(o["png"].get<std::string>(), png)) __builtin_trap();
      break;
    }
    case 1: {
      auto r = ai::Gemini::writingResult(ask("/v1beta/models/m:generateContent"), count);
      if (!r) sentence(r.error());
      else if (r.value().size() != count) __builtin_trap();
      break;
    }
    case 2: {
      auto r = ai::Claude::result(ask("/v1/messages"));
      if (!r) sentence(r.error());
      else if (!strictObject(r.value()).contains("response")) __builtin_trap();
      break;
    }
    case 3: {
      auto r = ai::Writing::googleResult(ask("/language/translate/v2"));
      if (!r) sentence(r.error());
      break;
    }
    case 4:
    case 5: {
      const std::string t = app::Dialogs::shared().ticket();
      if (pick == 4) exchange::SmartDeck::styles(t);
      else exchange::SmartDeck::create("Title\nOne\nTwo", "plain", true, t);
      const Json r = waited(t);
      if (!r.contains("ok")) __builtin_trap();
      break;
    }
    default: {
      server::Request q;
      q.method = count == 1 ? "GET" : "POST";
      q.path = "/api/state";
      q.body = "{}";
      auto a = exchange::Bridge::forward(q);
      if (!a) {
        sentence(a.error());
        break;
      }
      wellFramed(server::StaticWeb::raw(static_cast<int>(a.value().status), a.value().type, a.value().body));
      break;
    }
  }
  return 0;
}
