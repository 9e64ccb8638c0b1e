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

class Server {
 public:
  using Handler = std::function<std::string(const Request&)>;
  // The default handler is the route frame, handle().
  explicit Server(Handler h = nullptr);
  ~Server();
  // Listens on 127.0.0.1:PORT. A port that cannot be had logs and ends the
  // application; other failures throw.
  void start();
  uint16_t port() const;

  static std::string handle(const Request& r);
  static std::string reply(int status, const app::Json& dict,
                           const std::optional<std::string>& origin);
  // The file reply of GET file routes.
  static std::string fileReply(const std::string& type, const std::string& cache,
                               std::string_view bytes, const std::optional<std::string>& origin);

  // Limits of one connection.
  // The head must arrive within this time; the parser keeps the size limits.
  static constexpr int HEAD_SECONDS = 60;

  // Serves one accepted connection to its end (public for tests).
  static void serve(platform::TcpConn& c, const Handler& h);

 private:
  Handler handler_;
  std::unique_ptr<platform::TcpListener> listener_;
};

}  // namespace server
