#pragma once
// A stand-in HTTP service of ours on a loopback port: records every request
// and answers with what the test's function gives.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/request.h"

namespace platform {
class TcpListener;
}

namespace testing_support {

class StandIn {
 public:
  // The whole HTTP response for a request; HOLD keeps the connection open,
  // unanswered, until the client closes it.
  using Answer = std::function<std::string(const server::Request&)>;
  static const std::string HOLD;

  explicit StandIn(Answer a);
  ~StandIn();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<server::Request> seen();
  std::size_t count();
  server::Request last();
  // Held connections that the client closed.
  int closed() const { return closed_; }
  // The most requests in hand at one time.
  int mostAtOnce() const { return most_; }

  // A response with a status, a content type and a body.
  static std::string reply(int status, const std::string& body, const std::string& type = "application/json");

 private:
  Answer answer_;
  int port_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::mutex m_;
  std::vector<server::Request> seen_;
  std::atomic<int> closed_{0}, now_{0}, most_{0};
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace testing_support
