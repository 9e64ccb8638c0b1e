/*
 * Talks to a server on the loopback address over plain sockets and keeps its answer byte for byte.
 * exchange() sends everything before it reads, while push() does both in one poll loop, for a
 * server that answers or closes in the middle of a large body. Both collect raw bytes until the
 * server closes or a deadline passes, then hand them to parse(), which splits them into status,
 * head and body. A failed connection gives an empty reply with answered false, not an exception.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace testing_support {

// The colon is part of what is compared, so Content does not match Content-Type. The first match
// counts, and only spaces in front of the value are removed.
std::string Reply::header(const std::string& name) const {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string want = lower(name) + ":";
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    // The head was cut before its blank line, so its last line has no line break and ends with the
    // string.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    if (lower(line).rfind(want, 0) == 0) {
      std::string v = line.substr(want.size());
      while (!v.empty() && v[0] == ' ') v.erase(0, 1);
      return v;
    }
    pos = e + 2;
  }
  return "";
}

// Returns -1 when the connection is refused; otherwise the caller owns the descriptor and must
// close it.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {
// The status is the three digits from position 9, as in HTTP/1.1 200 OK. Without a blank line the
// head and body stay empty and the status 0, but raw keeps what came and answered is true.
void parse(Reply& r) {
  r.answered = !r.raw.empty();
  auto he = r.raw.find("\r\n\r\n");
  if (he != std::string::npos) {
    r.head = r.raw.substr(0, he);
    r.body = r.raw.substr(he + 4);
    if (r.head.size() > 12) r.status = std::atoi(r.head.substr(9, 3).c_str());
  }
}
}  // namespace

Pushed push(int port, const std::string& bytes, unsigned long long fill, int timeoutMs) {
  Pushed out;
  int fd = connectTo(port);
  if (fd < 0) return out;
  const unsigned long long total = bytes.size() + fill;
  const std::string filler(1 << 16, 'a');
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  bool sending = true;
  for (;;) {
    // The time left is worked out anew on each turn, so a server that sends a byte now and then
    // cannot stretch the wait beyond the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // Once all is sent, POLLOUT must no longer be asked for: the socket would stay writable and
    // poll would return at once, spinning until the end.
    sending = sending && out.sent < total;
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    // Reading comes before sending, and the loop starts over after each read, so an early answer
    // is taken in before more of the body goes out.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        out.reply.raw.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    if (sending && (p.revents & POLLOUT)) {
      const char* from;
      std::size_t size;
      if (out.sent < bytes.size()) {
        from = bytes.data() + out.sent;
        size = bytes.size() - out.sent;
      } else {
        // The fill is sent from one 64 KB block again and again, so its full size is never held in
        // memory.
        from = filler.data();
        size = static_cast<std::size_t>(std::min<unsigned long long>(filler.size(), total - out.sent));
      }
      // Without MSG_NOSIGNAL a send to a closed connection would end the test process with
      // SIGPIPE. MSG_DONTWAIT keeps a full socket from blocking the loop while an answer waits to
      // be read.
      ssize_t n = send(fd, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) out.sent += static_cast<unsigned long long>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) sending = false;
    }
  }
  close(fd);
  parse(out.reply);
  return out;
}

Reply exchange(int port, const std::vector<std::string>& pieces, int gapMs, int timeoutMs) {
  Reply r;
  int fd = connectTo(port);
  if (fd < 0) return r;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i && gapMs) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    std::size_t off = 0;
    while (off < pieces[i].size()) {
      ssize_t n = send(fd, pieces[i].data() + off, pieces[i].size() - off, MSG_NOSIGNAL);
      // A failed send gives up this piece but not the reading below, as the server may have
      // answered before it closed.
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  // The deadline starts after the last piece, so the gaps between pieces do not count against it.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.raw.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  parse(r);
  return r;
}

// Header lines are given without their line break. No Connection header is added, so unless the
// caller passes one, a server that keeps the connection open makes this wait for the full timeout.
Reply get(int port, const std::string& target, const std::vector<std::string>& headers, const std::string& method,
          const std::string& body) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (auto& h : headers) req += h + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  return exchange(port, {req});
}

// Port 0 lets the system choose, and getsockname tells which port it chose. The port is released
// again before returning, so it is not reserved and should be used soon.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace testing_support
