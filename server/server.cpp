#include "server/server.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <unistd.h>
#include <span>
#include <system_error>

#include "app/config.h"
#include "app/safe_json.h"
#include "platform/core/app.h"
#include "platform/core/net.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "server/reply.h"
#include "server/routes.h"

namespace server {

namespace {
// The file that follows the head a handler of this thread answered with.
struct PendingFile {
  int fd = -1;
  unsigned long long size = 0;
};
thread_local PendingFile pendingFile;
}  // namespace

std::string Server::fileBody(const std::string& type, const std::string& cache, int fd, unsigned long long size,
                             const std::optional<std::string>& origin) {
  if (pendingFile.fd >= 0) ::close(pendingFile.fd);
  pendingFile = {fd, size};
  return head(200, type, cache, size, Cors::file, origin);
}

// The connections open now, and of them those still sending their request
// (oldest first): one of those makes room when the limit is reached.
struct Server::Open {
  struct Conn {
    platform::TcpConn* c;
    bool reading = false;
    std::list<Conn*>::iterator at;
  };
  std::mutex m;
  int count = 0;
  std::list<Conn*> reading;
  std::chrono::steady_clock::time_point lastLog{};
  bool logged = false;

  // False when the connection must be closed at once.
  bool admit(Conn& n, int maxOpen) {
    std::lock_guard lk(m);
    if (count >= maxOpen) {
      if (reading.empty()) {
        const auto now = std::chrono::steady_clock::now();
        if (!logged || now - lastLog >= std::chrono::minutes(1)) {
          logged = true;
          lastLog = now;
          app::log("Connections: " + std::to_string(maxOpen) + " open already - new ones are closed.");
        }
        return false;
      }
      // Woken, its thread closes it and leaves.
      Conn* oldest = reading.front();
      reading.pop_front();
      oldest->reading = false;
      oldest->c->interrupt();
    }
    ++count;
    n.reading = true;
    n.at = reading.insert(reading.end(), &n);
    return true;
  }
  void doneReading(Conn& n) {
    std::lock_guard lk(m);
    if (n.reading) reading.erase(n.at);
    n.reading = false;
  }
  void close(Conn& n) {
    doneReading(n);
    std::lock_guard lk(m);
    --count;
  }
};

Server::Server(Handler h, Screen s) : open_(std::make_shared<Open>()) {
  // The frame's own screen goes with the frame.
  if (!h && !s) s = &Server::screen;
  handler_ = h ? std::move(h) : Handler(&Server::handle);
  screen_ = std::move(s);
  limits.sendSeconds = static_cast<int>(app::G.SEND_WAIT);
}
Server::~Server() {
  if (listener_) listener_->stop();
}

uint16_t Server::port() const { return listener_ ? listener_->port() : app::G.PORT; }

namespace {
// The port is the program's reason to run: without it the run ends, said
// where a user who started it from a terminal sees it too.
void portLost(const std::string& why) {
  const std::string line = "Port " + std::to_string(app::G.PORT) + " not available (" + why + ") - quitting.";
  app::log(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  platform::App::terminate();
}
}  // namespace

bool Server::start() {
  try {
    listener_ = std::make_unique<platform::TcpListener>(app::G.PORT);
  } catch (const std::system_error& e) {
    if (e.code().value() == EMFILE || e.code().value() == ENFILE) throw;
    portLost(std::strerror(e.code().value()));
    return false;
  }
  listener_->start(
      [h = handler_, s = screen_, open = open_, limits = limits](std::unique_ptr<platform::TcpConn> c) {
        Open::Conn n{c.get(), false, {}};
        if (!open->admit(n, limits.maxOpen)) return c->cancel();
        serve(
            *c, h, limits, [&] { open->doneReading(n); }, s);
        c->cancel();
        open->close(n);
      },
      [](std::string why) { portLost(why); });
  return true;
}

void Server::serve(platform::TcpConn& c, const Handler& h, const Limits& limits, const std::function<void()>& read,
                   const Screen& screen) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(limits.headSeconds);
  auto msLeft = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  // Every send gives up when the peer takes no byte for this long.
  c.setSendTimeout(limits.sendSeconds * 1000);
  // Waits until the peer gives up, `ms` pass or `most` bytes came; what it
  // sends is dropped.
  auto drain = [&](int ms, std::size_t most) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    char sink[4096];
    for (std::size_t taken = 0; taken < most;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      const long n = left.count() <= 0 ? 0 : c.receive(sink, sizeof sink, static_cast<int>(left.count()));
      if (n <= 0) return;
      taken += static_cast<std::size_t>(n);
    }
  };
  // An answer before the request was read whole: unread bytes at close would
  // reset the connection before the peer reads it, so a little of what it
  // still sends is taken, briefly, and no more.
  auto refuse = [&](const std::string& answer) {
    if (read) read();
    c.sendAll(answer);
    c.endSending();
    drain(1000, 1 << 20);
    c.cancel();
  };
  // The user that owns the client's socket, asked once.
  std::optional<std::optional<unsigned>> owner;
  auto peerUser = [&]() -> std::optional<unsigned> {
    if (owner) return *owner;
    std::optional<unsigned> u = c.peerOwner();
    if (!u && platform::peerLookupWorks()) {
      u = ~0u;  // gone, or not a local socket: nobody we know
    } else if (!u) {
      static std::once_flag said;
      std::call_once(said, [] { app::log("Connections: their owners cannot be told here - not checked."); });
    }
    owner = u;
    return u;
  };
  RequestParser p;
  using State = RequestParser::State;
  // The body has its own time from the end of the head, for all of it: a peer
  // trickling a byte now and then must not hold the connection for good.
  std::optional<Clock::time_point> bodyEnd;
  bool screened = false;
  for (;;) {
    const State st = p.state();
    if (st == State::refused) return c.cancel();
    if (st == State::malformed) {
      // Never answered: wait for the peer to give up, within the head time.
      drain(msLeft(), SIZE_MAX);
      return c.cancel();
    }
    if (st == State::unframed) return refuse(reply(411, server::failure({"Length Required"}), std::nullopt));
    // The head decides what of the body is read at all.
    if (!screened && (st == State::body || st == State::done)) {
      screened = true;
      if (screen) {
        Request head = p.headRequest();
        head.peerUser = peerUser();
        if (auto answer = screen(head, static_cast<std::uint64_t>(p.head().contentLength))) return refuse(*answer);
      }
    }
    if (st == State::done) break;
    std::span<char> room = p.space();
    if (st == State::body) {
      if (!bodyEnd) {
        bodyEnd = Clock::now() + std::chrono::seconds(limits.bodySeconds);
        // A client that asks first (curl, for bodies over a megabyte) would
        // otherwise wait a second before sending the body.
        auto ex = p.head().headers.find("expect");
        if (ex != p.head().headers.end() && platform::Text::lower(ex->second) == "100-continue")
          c.sendAll("HTTP/1.1 100 Continue\r\n\r\n");
      }
      // A blocking read with what is left of the body's time (0 would wait
      // for ever).
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*bodyEnd - Clock::now()).count();
      if (left <= 0) return c.cancel();
      c.setReceiveTimeout(static_cast<int>(left));
    }
    long n = c.receive(room.data(), room.size(), st == State::head ? msLeft() : -1);
    if (n <= 0) return c.cancel();
    p.commit(static_cast<std::size_t>(n));
  }
  if (read) read();
  Request r = p.take();
  r.peerUser = peerUser();
  std::string out = h(r);
  r = Request();  // free the body before sending
  const PendingFile file = std::exchange(pendingFile, PendingFile{});
  // A peer that stops taking its answer is dropped with it, and with what
  // the kernel still holds for it.
  const bool sent = c.sendAll(out) && (file.fd < 0 || c.sendFile(file.fd, file.size));
  if (file.fd >= 0) ::close(file.fd);
  if (sent) c.finish();
  else c.abort();
}

std::string Server::reply(int status, const app::Json& dict, const std::optional<std::string>& origin) {
  static const std::string fallback = R"({"ok":false,"error":"The answer could not be written as JSON"})";
  std::string body;
  if (status != 204) {
    try {
      body = app::SafeJSON::data(dict);
    } catch (...) {
      body = fallback;
    }
  }
  return frame(status, "application/json", "no-store", std::move(body), Cors::json, origin);
}

std::string Server::fileReply(const std::string& type, const std::string& cache, std::string_view bytes,
                              const std::optional<std::string>& origin, std::string_view extra) {
  return frame(200, type, cache, bytes, Cors::file, origin, extra);
}

}  // namespace server
