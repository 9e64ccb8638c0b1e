#pragma once
// A raw loopback HTTP client for tests: sends exact bytes, reads to close.
#include <string>
#include <vector>

namespace testing_support {

struct Reply {
  bool answered = false;  // any bytes came back
  std::string raw;
  int status = 0;
  std::string head;
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive, "" when absent
};

int connectTo(int port);
// Sends the pieces with `gapMs` between them, then reads until the server
// closes or `timeoutMs` passes: by default a minute, as a debug build on a
// busy machine may take that long to answer what it answers at once alone.
Reply exchange(int port, const std::vector<std::string>& pieces, int gapMs = 0, int timeoutMs = 60000);
Reply get(int port, const std::string& target, const std::vector<std::string>& headers = {},
          const std::string& method = "GET", const std::string& body = "");
// What a page posting a huge body does: sends `bytes` and then `fill` bytes
// more as fast as the server takes them, reading its answer meanwhile, and
// stops sending when the server closes; then reads until it closes (or
// timeoutMs from the start).
struct Pushed {
  Reply reply;
  unsigned long long sent = 0;  // of bytes and fill
};
Pushed push(int port, const std::string& bytes, unsigned long long fill = 0, int timeoutMs = 60000);
int freePort();

}  // namespace testing_support
