/*
 * Finds out which user owns the other end of a connection or the listener on a port, and checks
 * that the HTTP client can refuse a server of another user. Small listeners inside the test play
 * the own user's side, while curl and a Python server started through setpriv play the stranger.
 * The checks for the own user come first in each test, because the rest needs root and is skipped
 * without it.
 */
#include "platform/core/net.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/core/http.h"
#include "platform/core/process.h"

namespace P = platform::Process;
using namespace std::chrono_literals;

namespace {

// The same number stands in the setpriv arguments below, so the two must change together.
constexpr unsigned NOBODY = 65534;

// argv run as user nobody (setpriv needs root, as the CI runs).
P::Spec asNobody(std::vector<std::string> argv) {
  P::Spec s;
  s.program = "setpriv";
  // The closing "--" ends setpriv's own options, so flags in argv reach the program. Clearing the
  // groups drops those of root, which a change of user id alone would keep.
  s.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  s.args.insert(s.args.end(), argv.begin(), argv.end());
  s.folder = "/";
  s.in = P::Stream::null;
  return s;
}

// The owner a listener sees for one connection from argv.
std::optional<unsigned> ownerSeenFrom(const std::function<P::Outcome(uint16_t)>& connect) {
  // Port 0 lets the system pick a free port, which connect is then given.
  platform::TcpListener l(0);
  std::promise<std::optional<unsigned>> seen;
  auto got = seen.get_future();
  std::once_flag once;
  l.start(
      [&](std::unique_ptr<platform::TcpConn> c) {
        // The owner is read while the client still waits for its answer, so its socket still
        // exists. A promise can be set only once, and the flag keeps a second connection from
        // throwing.
        std::call_once(once, [&] { seen.set_value(c->peerOwner()); });
        char b[512];
        // The request is read before the connection ends, because closing a TCP socket with unread
        // data can reset it and lose the answer.
        c->receive(b, sizeof b, 2000);
        c->sendAll("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        c->finish();
      },
      [](std::string) {});
  P::Outcome o = connect(l.port());
  EXPECT_TRUE(o.started) << o.why;
  // If no connection arrives, the result is empty after 60 seconds instead of a wait without end.
  if (got.wait_for(60s) != std::future_status::ready) return std::nullopt;
  return got.get();
}

P::Outcome curlTo(uint16_t port, bool nobody) {
  std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "http://127.0.0.1:" + std::to_string(port) + "/"};
  P::Spec s = nobody ? asNobody(argv) : P::Spec{};
  if (!nobody) {
    s.program = argv[0];
    s.args.assign(argv.begin() + 1, argv.end());
    s.in = P::Stream::null;
  }
  return P::run(s, {}, 60s);
}

}  // namespace

TEST(PeerCheck, TheOwnerOfAConnectionsOtherEnd) {
  EXPECT_EQ(ownerSeenFrom([](uint16_t p) { return curlTo(p, false); }), platform::ownUser());
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
  EXPECT_EQ(ownerSeenFrom([](uint16_t p) { return curlTo(p, true); }), NOBODY);
}

TEST(PeerCheck, LocalSocketsTellTheirPeerToo) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // A local socket pair has no port to look up. Both ends were made by this process, so the peer
  // is its own user.
  platform::TcpConn a(sv[0]), b(sv[1]);
  EXPECT_EQ(a.peerOwner(), platform::ownUser());
}

TEST(PeerCheck, AFixedPortsListenerOfAnotherUserIsNotTalkedTo) {
  // Nothing listens: no owner, no answer.
  uint16_t freePort;
  {
    // The listener lives only inside this block. Its port is free again afterwards, and the number
    // serves later for the server of nobody.
    platform::TcpListener probe(0);
    freePort = probe.port();
  }
  EXPECT_EQ(platform::listenerOwner(freePort), std::nullopt);

  platform::TcpListener ours(0);
  ours.start(
      [](std::unique_ptr<platform::TcpConn> c) {
        char b[512];
        c->receive(b, sizeof b, 2000);
        c->sendAll("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        c->finish();
      },
      [](std::string) {});
  EXPECT_EQ(platform::listenerOwner(ours.port()), platform::ownUser());
  platform::Http::Request q;
  q.url = "http://127.0.0.1:" + std::to_string(ours.port()) + "/";
  // With this flag the client talks only to a listener of its own user. This first request shows
  // that the flag lets our own listener through.
  q.ownListenerOnly = true;
  q.timeout = 60;
  auto r = platform::Http::send(q);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, "ok");

  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  // A server of user nobody on the port: it answers, but is not ours.
  auto server = P::Child::start(asNobody({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                          std::to_string(freePort)}),
                                {});
  ASSERT_TRUE(server);
  bool up = false;
  // Up to 600 rounds of 100 ms, so 60 seconds for Python to start listening. Asking for the port's
  // owner also shows when the server is up.
  for (int i = 0; i < 600 && !up; ++i) {
    up = platform::listenerOwner(freePort).has_value();
    if (!up) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(up);
  EXPECT_EQ(platform::listenerOwner(freePort), NOBODY);
  q.url = "http://127.0.0.1:" + std::to_string(freePort) + "/";
  // The request still has ownListenerOnly set, so it is refused. The same request without it gets
  // a 200 below, which shows that the owner alone was the reason.
  r = platform::Http::send(q);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "not this user's listener");
  q.ownListenerOnly = false;
  r = platform::Http::send(q);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  server->kill();
  server->wait(60s);
}
