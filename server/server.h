#pragma once
// The loopback HTTP server: one request per connection, every connection on
// its own worker of the global pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/json.h"
#include "server/request.h"

namespace platform {
class TcpListener;
class TcpConn;
}  // namespace platform

namespace server {

// Limits of connections; the parser keeps the size limits.
struct Limits {
  // The head must arrive within this time.
  int headSeconds = 60;
  // The whole body must arrive within this time after the head, or
  // the connection is dropped unanswered.
  int bodySeconds = 60;
  // Connections open at once. Beyond, the oldest one still sending its
  // request makes room; when every one is being answered, the new one is
  // closed at once (logged at most once a minute).
  int maxOpen = 256;
  // A peer that takes no byte of its answer for this long is closed and
  // the answer freed (the server sets app::G.SEND_WAIT).
  int sendSeconds = 60;
};

class Server {
 public:
  using Handler = std::function<std::string(const Request&)>;
  // Looks at a request once its head is in, before its body is read (the
  // request without its body, and the length its head announces): an
  // answer refuses it, and no more than a little of its body is read.
  using Screen = std::function<std::optional<std::string>(const Request&, std::uint64_t length)>;
  // The default handler is the route frame, handle(), with its screen().
  explicit Server(Handler h = nullptr, Screen s = nullptr);
  ~Server();
  // Listens on 127.0.0.1:PORT. A port that cannot be had is said in the log
  // and on standard error, ends the application and answers false; other
  // failures throw.
  bool start();
  uint16_t port() const;

  static std::string handle(const Request& r);
  // The frame's look at a head: another account, a foreign page or Host,
  // a hand-off's own refusals, and a body longer than its route reads (413).
  static std::optional<std::string> screen(const Request& head, std::uint64_t length);
  static std::string reply(int status, const app::Json& dict, const std::optional<std::string>& origin);
  // The file reply of GET file routes; extra: more header lines, each
  // ending in CR LF.
  static std::string fileReply(const std::string& type, const std::string& cache, std::string_view bytes,
                               const std::optional<std::string>& origin, std::string_view extra = {});

  // A reply whose body is the open file fd (size bytes): the head now, the
  // file sent by the kernel after it on the same connection, then closed.
  // Only for handlers that run inside serve(), on its thread.
  static std::string fileBody(const std::string& type, const std::string& cache, int fd, unsigned long long size,
                              const std::optional<std::string>& origin);

  Limits limits;  // set before start()

  // Serves one accepted connection to its end (public for tests). `read` is
  // called once the whole request has arrived (or it was refused from its
  // head), before it is handled.
  static void serve(platform::TcpConn& c, const Handler& h, const Limits& limits = {},
                    const std::function<void()>& read = nullptr, const Screen& screen = nullptr);

 private:
  struct Open;
  Handler handler_;
  Screen screen_;
  std::shared_ptr<Open> open_;
  std::unique_ptr<platform::TcpListener> listener_;
};

}  // namespace server
