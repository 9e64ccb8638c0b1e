#include "server/server.h"

#include <chrono>
#include <cstring>
#include <span>
#include <system_error>

#include "app/config.h"
#include "app/safe_json.h"
#include "platform/app.h"
#include "platform/net.h"
#include "platform/queues.h"
#include "server/reply.h"

namespace server {

Server::Server(Handler h) : handler_(h ? std::move(h) : Handler(&Server::handle)) {}
Server::~Server() {
  if (listener_) listener_->stop();
}

uint16_t Server::port() const { return listener_ ? listener_->port() : app::G.PORT; }

void Server::start() {
  try {
    listener_ = std::make_unique<platform::TcpListener>(app::G.PORT);
  } catch (const std::system_error& e) {
    if (e.code().value() == EMFILE || e.code().value() == ENFILE) throw;
    app::log("Port " + std::to_string(app::G.PORT) + " not available (" +
             std::strerror(e.code().value()) + ") - quitting.");
    platform::App::terminate();
    return;
  }
  Handler h = handler_;
  listener_->start(
      [h](std::unique_ptr<platform::TcpConn> c) { serve(*c, h); },
      [](std::string why) {
        app::log("Port " + std::to_string(app::G.PORT) + " not available (" + why +
                 ") - quitting.");
        platform::App::terminate();
      });
}

void Server::serve(platform::TcpConn& c, const Handler& h) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(HEAD_SECONDS);
  auto msLeft = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  RequestParser p;
  using State = RequestParser::State;
  for (;;) {
    const State st = p.state();
    if (st == State::done) break;
    if (st == State::refused) return c.cancel();
    if (st == State::malformed) {
      // Never answered: wait for the peer to give up, within the head time.
      char sink[4096];
      while (c.receive(sink, sizeof sink, msLeft()) > 0) {
      }
      return c.cancel();
    }
    std::span<char> room = p.space();
    long n = c.receive(room.data(), room.size(), st == State::head ? msLeft() : -1);
    if (n <= 0) return c.cancel();
    p.commit(static_cast<std::size_t>(n));
  }
  Request r = p.take();
  std::string out = h(r);
  r = Request();  // free the body before sending
  c.sendAll(out);
  c.finish();
}

std::string Server::reply(int status, const app::Json& dict,
                          const std::optional<std::string>& origin) {
  static const std::string fallback =
      R"({"ok":false,"error":"The answer could not be written as JSON"})";
  std::string body;
  if (status != 204) {
    try {
      body = app::SafeJSON::data(dict);
    } catch (...) {
      body = fallback;
    }
  }
  return frame(status, "application/json", "no-store", body, Cors::json, origin);
}

std::string Server::fileReply(const std::string& type, const std::string& cache,
                              std::string_view bytes, const std::optional<std::string>& origin) {
  return frame(200, type, cache, bytes, Cors::file, origin);
}

}  // namespace server
