/*
 * Runs a small HTTP service on a loopback port whose replies come from a callback. Each accepted
 * connection becomes a background task, which records the request under the mutex, updates the
 * atomic counters and calls the callback outside that lock. Destruction raises a shared flag,
 * stops the listener and waits about two seconds at most for requests in hand.
 */
#include "tests/support/standin_http.h"

#include <thread>

#include "platform/core/net.h"
#include "platform/core/queues.h"
#include "server/server.h"
#include "tests/support/http_client.h"

namespace testing_support {

const std::string StandIn::HOLD = "\x01hold";

StandIn::StandIn(Answer a) : answer_(std::move(a)), port_(freePort()) {
  listener_ = std::make_unique<platform::TcpListener>(uint16_t(port_));
  listener_->start(
      [this](std::unique_ptr<platform::TcpConn> conn) {
        // Shared so that the task and the handler inside it both keep the connection alive.
        std::shared_ptr<platform::TcpConn> c(std::move(conn));
        // gone_ is copied, so a task starting after destruction can test it without touching this.
        platform::Global::async([this, c, gone = gone_] {
          if (*gone) return;
          server::Server::serve(*c, [this, c](const server::Request& r) -> std::string {
            {
              std::lock_guard lk(m_);
              seen_.push_back(r);
            }
            int n = ++now_;
            // A failed exchange reloads m, so the loop ends once the stored maximum reaches n.
            for (int m = most_; n > m && !most_.compare_exchange_weak(m, n);) {
            }
            std::string out = answer_(r);
            if (out == HOLD) {
              char b;
              for (;;) {
                long got = c->receive(&b, 1, 100);
                if (got == 0 || got == -1) break;
              }
              ++closed_;
              out.clear();
            }
            --now_;
            return out;
          });
        });
      },
      [](std::string) {});
}

StandIn::~StandIn() {
  *gone_ = true;
  listener_->stop();
  // Connections still being answered end by themselves; give them a moment.
  for (int i = 0; i < 100 && now_ > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<server::Request> StandIn::seen() {
  std::lock_guard lk(m_);
  return seen_;
}
std::size_t StandIn::count() {
  std::lock_guard lk(m_);
  return seen_.size();
}
server::Request StandIn::last() {
  std::lock_guard lk(m_);
  return seen_.empty() ? server::Request{} : seen_.back();
}

std::string StandIn::reply(int status, const std::string& body, const std::string& type) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace testing_support
