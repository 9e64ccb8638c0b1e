#pragma once
// A small HTTP client (libcurl) for loopback peers and online services.
// Certificates are checked against the system's store; only http and https
// are spoken and redirects are not followed.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::Http {

// A stop switch for transfers: whoever holds it may stop them at any time.
class Cancel {
 public:
  void cancel();
  bool cancelled() const { return flag_.load(); }
  // The transfer's wake-up while one runs (set and cleared by send).
  void setWake(std::function<void()> wake);

 private:
  std::atomic<bool> flag_{false};
  std::mutex m_;
  std::function<void()> wake_;
};

inline constexpr std::size_t kMaxBody = std::size_t(64) << 20;

struct Response {
  bool ok = false;  // an HTTP response arrived whole
  bool cancelled = false;  // stopped through the request's Cancel; never ok
  bool tooLarge = false;   // the answer passed maxBytes; never ok
  long status = 0;
  std::string body;
  std::string contentType;  // empty when the reply had none
  std::string error;        // transport error text when !ok; never holds the URL's query
};
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool sendBody = false;
  double timeout = 30;  // seconds for the whole exchange
  std::size_t maxBytes = kMaxBody;  // the longest answer body kept
  std::shared_ptr<Cancel> cancel;   // none: the transfer cannot be stopped
  // Talk only to a listener of this user on 127.0.0.1 (checked once
  // connected, before anything is sent): any other is no answer.
  bool ownListenerOnly = false;
};
// Sends and waits for the answer on the calling thread.
Response send(const Request& r);
// Sends on the global pool (any number at once) and calls done there.
void sendAsync(Request r, std::function<void(Response)> done);
// Percent-encodes a query component.
std::string escape(const std::string& s);
// True for an https address, or an http one to a loopback host (127.0.0.0/8,
// [::1], localhost): where a key may be sent.
bool safeForSecrets(const std::string& url);
}  // namespace platform::Http
