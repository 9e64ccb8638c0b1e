#include "platform/core/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// The owner of the TCP socket whose own end is `self` and whose other end is
// `other` (the kernel's exact lookup: an established socket, else the
// listener that takes packets for `self`, when `other` is the any-address).
std::optional<unsigned> diagOwner(const sockaddr_storage& self, const sockaddr_storage& other) {
  if (self.ss_family != other.ss_family || (self.ss_family != AF_INET && self.ss_family != AF_INET6))
    return std::nullopt;
  struct {
    nlmsghdr nh;
    inet_diag_req_v2 r;
  } q{};
  q.nh.nlmsg_len = sizeof q;
  q.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  q.nh.nlmsg_flags = NLM_F_REQUEST;
  q.r.sdiag_family = static_cast<uint8_t>(self.ss_family);
  q.r.sdiag_protocol = IPPROTO_TCP;
  q.r.idiag_states = ~0u;
  q.r.id.idiag_cookie[0] = q.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  auto put = [](const sockaddr_storage& a, __be16& port, __be32* addr) {
    if (a.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
      port = v4.sin_port;
      std::memcpy(addr, &v4.sin_addr, 4);
    } else {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
      port = v6.sin6_port;
      std::memcpy(addr, &v6.sin6_addr, 16);
    }
  };
  put(self, q.r.id.idiag_sport, q.r.id.idiag_src);
  put(other, q.r.id.idiag_dport, q.r.id.idiag_dst);

  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<unsigned> owner;
  if (::sendto(nl, &q, sizeof q, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof q) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do n = ::recv(nl, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: no such socket
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
      owner = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
      break;
    }
  }
  ::close(nl);
  return owner;
}

}  // namespace

unsigned ownUser() { return ::geteuid(); }

bool peerLookupWorks() {
  // A kernel or sandbox without sock_diag answers no lookup at all: asked
  // once, about a listener of our own.
  static const bool works = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (ok) {
      auto owner = listenerOwner(ntohs(a.sin_port));
      ok = owner && *owner == ownUser();
    }
    ::close(fd);
    return ok;
  }();
  return works;
}

std::optional<unsigned> TcpConn::peerOwner() const {
  if (fd_ < 0) return std::nullopt;
  sockaddr_storage self{}, other{};
  socklen_t a = sizeof self, b = sizeof other;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &a) < 0) return std::nullopt;
  if (self.ss_family == AF_UNIX) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0) return std::nullopt;
    return cred.uid;
  }
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&other), &b) < 0) return std::nullopt;
  // The other end's socket: its own end is our peer address.
  return diagOwner(other, self);
}

std::optional<unsigned> listenerOwner(uint16_t port) {
  sockaddr_storage self{}, any{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(self);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  any.ss_family = AF_INET;
  return diagOwner(self, any);
}

TcpConn::~TcpConn() { cancel(); }

long TcpConn::receive(char* dst, std::size_t max, int timeoutMs) {
  if (fd_ < 0) return -1;
  for (;;) {
    if (timeoutMs >= 0) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, timeoutMs);
      if (r == 0) return -2;
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
    }
    ssize_t n = ::recv(fd_, dst, max, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;  // the socket's own timeout
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

void TcpConn::setReceiveTimeout(int ms) {
  if (fd_ < 0) return;
  timeval t{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

void TcpConn::setSendTimeout(int ms) { sendWaitMs_ = ms; }

// Waits until the socket takes more bytes: false when it took none for the
// send timeout (or failed).
bool TcpConn::roomToSend() {
  for (;;) {
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, sendWaitMs_);
    if (r > 0) return (p.revents & POLLOUT) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool TcpConn::sendAll(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left) {
    // Never blocks inside send(): a send with a time limit there fails only
    // after a whole limit without progress in that one call, however slowly
    // the peer takes bytes before.
    ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && roomToSend()) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TcpConn::sendFile(int fd, unsigned long long size) {
  // sendfile() takes no flags: the socket itself does not block meanwhile.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  off_t at = 0;
  bool ok = true;
  while (ok && static_cast<unsigned long long>(at) < size) {
    const std::size_t piece = static_cast<std::size_t>(std::min<unsigned long long>(size - at, 1ull << 26));
    ssize_t n = ::sendfile(fd_, fd, &at, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = (errno == EAGAIN || errno == EWOULDBLOCK) && roomToSend();
      continue;
    }
    if (n == 0) ok = false;  // the file became shorter
  }
  ::fcntl(fd_, F_SETFL, flags);
  return ok;
}

void TcpConn::finish() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  cancel();
}

void TcpConn::endSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TcpConn::interrupt() {
  std::lock_guard lk(closing_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpConn::abort() {
  if (fd_ >= 0) {
    linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  cancel();
}

void TcpConn::cancel() {
  std::lock_guard lk(closing_);
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

struct TcpListener::State : std::enable_shared_from_this<TcpListener::State> {
  int fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> failed{false};
  // Threads waiting in accept(). Each thread that takes a connection makes
  // sure another one waits before it serves, so a connection never queues
  // behind a slow one and no hand-off to another thread is needed.
  // Threads alive: a flood of connections never starts more than
  // MAX_THREADS; beyond, connections wait in the kernel's queue until a
  // thread is free (a server's own limit on open connections, far lower,
  // frees them).
  std::mutex m;
  int waiting = 0;
  int threads = 0;
  std::function<void(std::unique_ptr<TcpConn>)> onConn;
  std::function<void(std::string)> onFail;

  static constexpr int MIN_WAITING = 2;
  static constexpr int MAX_WAITING = 16;
  static constexpr int MAX_THREADS = 384;
  static constexpr int IDLE_MS = 1000;

  // Callers hold m.
  void spawn() {
    ++threads;
    std::thread([s = shared_from_this()] {
      s->run();
      std::lock_guard lk(s->m);
      --s->threads;
    }).detach();
  }

  void run() {
    {
      std::lock_guard lk(m);
      ++waiting;
    }
    for (;;) {
      // accept() wakes one waiting thread per connection, and gives up after
      // the socket's receive timeout: then a thread beyond the few leaves.
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping) break;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          std::lock_guard lk(m);
          if (waiting > MIN_WAITING) {
            --waiting;
            return;
          }
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors for now: wait for connections to end.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        if (!failed.exchange(true)) onFail(std::strerror(errno));
        break;
      }
      {
        std::lock_guard lk(m);
        if (--waiting < MIN_WAITING && threads < MAX_THREADS) spawn();
      }
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      onConn(std::make_unique<TcpConn>(c));
      std::lock_guard lk(m);
      if (waiting >= MAX_WAITING || stopping) return;
      ++waiting;
    }
    std::lock_guard lk(m);
    --waiting;
  }
};

TcpListener::TcpListener(uint16_t port) : s_(std::make_shared<State>()), port_(port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Idle accepting threads wake this often to see whether they may leave.
  timeval idle{State::IDLE_MS / 1000, (State::IDLE_MS % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 1024) < 0) {
    int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category());
  }
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
  s_->fd = fd;
}

TcpListener::~TcpListener() { stop(); }

void TcpListener::start(std::function<void(std::unique_ptr<TcpConn>)> onConn, std::function<void(std::string)> onFail) {
  s_->onConn = std::move(onConn);
  s_->onFail = std::move(onFail);
  std::lock_guard lk(s_->m);
  for (int i = 0; i < State::MIN_WAITING; ++i) s_->spawn();
}

void TcpListener::stop() {
  if (!s_ || s_->stopping.exchange(true)) return;
  // Threads blocked in accept() wake with an error and see `stopping`.
  ::shutdown(s_->fd, SHUT_RDWR);
  ::close(s_->fd);
}

}  // namespace platform
