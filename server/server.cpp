#include "server/server.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "app/config.h"
#include "app/safe_json.h"
#include "platform/app.h"
#include "platform/net.h"
#include "platform/queues.h"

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
  // Head: scan only what is new, never more than MAX_HEAD bytes.
  std::string buf;
  std::size_t scan = 0, end = std::string::npos;
  while (end == std::string::npos) {
    if (buf.size() > MAX_HEAD + 3) return c.cancel();
    std::size_t old = buf.size();
    buf.resize(old + 16384);
    long n = c.receive(buf.data() + old, 16384, msLeft());
    buf.resize(old + static_cast<std::size_t>(std::max(0L, n)));
    if (n <= 0) return c.cancel();
    end = buf.find("\r\n\r\n", scan);
    scan = buf.size() >= 3 ? buf.size() - 3 : 0;
  }
  if (end > MAX_HEAD) return c.cancel();
  Head head = parseHead(std::string_view(buf).substr(0, end));
  if (!head.wellFormed) {
    // Never answered: wait for the peer to give up, within the head time.
    char sink[4096];
    while (c.receive(sink, sizeof sink, msLeft()) > 0) {
    }
    return c.cancel();
  }
  if (head.contentLength < 0 || head.contentLength > 2 * app::G.MAX_BYTES) return c.cancel();
  // Body: one buffer of exactly its length, filled in place.
  const auto len = static_cast<std::size_t>(head.contentLength);
  std::string body;
  std::size_t have = std::min(len, buf.size() - (end + 4));
  if (len) {
    body.resize(len);
    std::memcpy(body.data(), buf.data() + end + 4, have);
  }
  buf.clear();
  buf.shrink_to_fit();
  while (have < len) {
    long n = c.receive(body.data() + have, std::min(CHUNK, len - have), -1);
    if (n <= 0) return c.cancel();
    have += static_cast<std::size_t>(n);
  }
  Request r;
  r.method = std::move(head.method);
  readTarget(head.target, r.path, r.query);
  r.headers = std::move(head.headers);
  r.body = std::move(body);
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
  try {
    body = app::SafeJSON::data(dict);
  } catch (...) {
    body = fallback;
  }
  const char* text = status == 200 ? "OK" : status == 204 ? "No Content" : "Forbidden";
  std::string out;
  out.reserve(body.size() + 320);
  out += "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n";
  out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + std::to_string(status == 204 ? 0 : body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  if (origin && app::G.ORIGINS.count(*origin)) {
    out += "Access-Control-Allow-Origin: " + *origin + "\r\n";
    out += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
    out += "Access-Control-Allow-Headers: Content-Type\r\n";
    out += "Vary: Origin\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (status != 204) out += body;
  return out;
}

std::string Server::fileReply(const std::string& type, const std::string& cache,
                              std::string_view bytes, const std::optional<std::string>& origin) {
  std::string out;
  out.reserve(bytes.size() + 256);
  out += "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n";
  out += "Content-Length: " + std::to_string(bytes.size()) + "\r\n";
  out += "Cache-Control: " + cache + "\r\n";
  if (origin && app::G.ORIGINS.count(*origin)) {
    out += "Access-Control-Allow-Origin: " + *origin + "\r\n";
    out += "Vary: Origin\r\n";
  }
  out += "Connection: close\r\n\r\n";
  out += bytes;
  return out;
}

}  // namespace server
