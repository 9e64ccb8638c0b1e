#pragma once
#include <memory>

namespace server {
class Server;
}

namespace shell {

// The application delegate: owns the local server and everything the
// application runs for its whole life.
class AppDelegate {
 public:
  AppDelegate();
  ~AppDelegate();
  void applicationDidFinishLaunching();
  server::Server& server() { return *server_; }

 private:
  std::unique_ptr<server::Server> server_;
};

}  // namespace shell
