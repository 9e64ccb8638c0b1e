#pragma once
// Loopback TCP: a listener bound to 127.0.0.1 and plain blocking connections.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class TcpConn {
 public:
  explicit TcpConn(int fd) : fd_(fd) {}
  ~TcpConn();
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;
  // Receives up to `max` bytes into dst. Returns the count, 0 when the peer
  // finished sending, -1 on error, -2 when `timeoutMs` (>= 0) passed first.
  long receive(char* dst, std::size_t max, int timeoutMs);
  bool sendAll(std::string_view bytes);
  // Sends `size` bytes of the open file fd from its start, by the kernel
  // (sendfile): never read into memory here.
  bool sendFile(int fd, unsigned long long size);
  // A blocking receive() (timeout -1) gives up after `ms` of silence: a
  // long read needs no wake-up per piece.
  void setReceiveTimeout(int ms);
  // sendAll() and sendFile() fail when the peer takes nothing for `ms`
  // (no room is freed for more: a peer that reads a trickle counts too).
  void setSendTimeout(int ms);
  // Ends our side after a reply, then closes.
  void finish();
  // Ends our side only: the peer may still send.
  void endSending();
  void cancel();
  // Closes at once with a reset: what the peer did not take is dropped
  // here too, not kept by the kernel for it.
  void abort();
  // Wakes a receive() blocked on another thread, which then sees the end;
  // the connection stays open until its owner closes it. Safe against a
  // close on the owner's thread at the same time.
  void interrupt();
  // The user that owns the other end's socket (one sock_diag lookup; the
  // peer's credentials for a local socket). Empty when it cannot be told:
  // the peer is gone or not on this machine.
  std::optional<unsigned> peerOwner() const;

 private:
  bool roomToSend();
  int fd_;
  int sendWaitMs_ = -1;  // -1: for ever
  std::mutex closing_;  // interrupt() never reaches a number closed meanwhile
};

class TcpListener {
 public:
  // Binds 127.0.0.1:port (address reuse on); throws std::system_error.
  explicit TcpListener(uint16_t port);
  ~TcpListener();
  // Accepts on threads of its own and calls onConn on the accepting thread
  // (it may block: another thread takes over accepting). Threads a burst
  // made leave after a second without a connection, down to the few that
  // wait. onFail is called once with a description if accepting breaks for
  // good.
  void start(std::function<void(std::unique_ptr<TcpConn>)> onConn, std::function<void(std::string)> onFail);
  void stop();
  uint16_t port() const { return port_; }

 private:
  struct State;
  std::shared_ptr<State> s_;
  uint16_t port_;
};

// The user this process runs as: connections of any other are not ours.
unsigned ownUser();
// The owner of the listener that takes connections to 127.0.0.1:port; empty
// when none listens. A fixed port can be taken by anyone first: a client
// asks this after connecting and talks only to a listener of its own user.
std::optional<unsigned> listenerOwner(uint16_t port);
// Whether this kernel answers those lookups (checked once).
bool peerLookupWorks();

}  // namespace platform
