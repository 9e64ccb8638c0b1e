// The HTTP client against stand-in services of ours on loopback ports.
#include "platform/core/http.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "platform/core/process.h"
#include "platform/core/queues.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/standin_http.h"

using namespace testing_support;
namespace Http = platform::Http;

TEST(Http, SendsTheRequestAndReadsTheAnswer) {
  StandIn s([](const server::Request& r) { return StandIn::reply(201, "got " + r.body, "text/plain"); });
  Http::Request q;
  q.method = "POST";
  q.url = s.url() + "/v1/x?a=1";
  q.headers = {{"X-One", "1"}, {"X-Empty", ""}};
  q.body = "hello";
  q.sendBody = true;
  Http::Response r = Http::send(q);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "got hello");
  EXPECT_EQ(r.contentType, "text/plain");
  server::Request seen = s.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v1/x");
  EXPECT_EQ(seen.header("x-one"), "1");
  // A header with an empty value is sent, empty.
  EXPECT_EQ(seen.header("x-empty"), "");
}

TEST(Http, CancelStopsAWaitingTransferAndClosesTheConnection) {
  StandIn s([](const server::Request&) { return StandIn::HOLD; });
  Http::Request q;
  q.url = s.url() + "/slow";
  q.timeout = 600;
  // The token is shared through a pointer, so the test can still stop the transfer after sendAsync
  // has taken the request.
  q.cancel = std::make_shared<Http::Cancel>();
  std::mutex m;
  std::condition_variable cv;
  std::optional<Http::Response> got;
  Http::sendAsync(q, [&](Http::Response r) {
    std::lock_guard lk(m);
    got = std::move(r);
    cv.notify_all();
  });
  ASSERT_TRUE(until([&] { return s.count() == 1; }, 60));
  q.cancel->cancel();
  std::unique_lock lk(m);
  // The callback writes to m, cv and got by reference, so the test waits for it before these
  // locals go away.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return got.has_value(); }));
  EXPECT_TRUE(got->cancelled);
  EXPECT_FALSE(got->ok);
  EXPECT_TRUE(until([&] { return s.closed() == 1; }, 60));

  // A token stopped before the transfer starts sends nothing.
  Http::Response again = Http::send(q);
  EXPECT_TRUE(again.cancelled);
  EXPECT_EQ(s.count(), 1u);
}

TEST(Http, AnAnswerOverTheCapFails) {
  // The body is 3 MiB, between the two caps tried below: 1 MiB must fail and 4 MiB must pass.
  const std::string big(3 << 20, 'x');
  // With a length announced, and without one (the end of the connection ends it).
  StandIn withLength([&](const server::Request&) { return StandIn::reply(200, big); });
  StandIn toTheEnd([&](const server::Request&) {
    // With no Content-Length the client cannot refuse by the headers and has to count the bytes as
    // they come.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + big;
  });
  for (StandIn* s : {&withLength, &toTheEnd}) {
    Http::Request q;
    q.url = s->url() + "/big";
    q.maxBytes = 1 << 20;
    Http::Response r = Http::send(q);
    EXPECT_FALSE(r.ok);
    // Going over the cap has a flag of its own, apart from a cancel, and the body is left empty
    // instead of cut off at the cap.
    EXPECT_TRUE(r.tooLarge);
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.body.empty());
    // Under the cap the same answer arrives whole.
    q.maxBytes = 4 << 20;
    r = Http::send(q);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body.size(), big.size());
  }
  // The default cap is 64 MiB, 67108864 bytes.
  EXPECT_EQ(Http::Request{}.maxBytes, std::size_t(64) << 20);
}

TEST(Http, TheTimeLimitEndsASilentPeer) {
  StandIn s([](const server::Request&) { return StandIn::HOLD; });
  Http::Request q;
  q.url = s.url() + "/silent";
  // The limit is in seconds and takes fractions. Running out of time is a plain failure with a
  // text, and does not count as cancelled.
  q.timeout = 0.5;
  Http::Response r = Http::send(q);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.cancelled);
  EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
}

TEST(Http, ManyTransfersRunAtOnce) {
  std::atomic<int> inHand{0};
  std::mutex m;
  std::condition_variable cv;
  // Each answer waits until all 50 requests are in hand: they finish only if
  // they all run at the same time.
  StandIn s([&](const server::Request&) {
    std::unique_lock lk(m);
    ++inHand;
    cv.notify_all();
    // The wait has its own limit, so a handler cannot block forever if fewer than 50 requests
    // come. The count changes under the lock, so no wake-up is missed.
    cv.wait_for(lk, std::chrono::seconds(60), [&] { return inHand == 50; });
    return StandIn::reply(200, "{}");
  });
  std::atomic<int> ok{0}, done{0};
  for (int i = 0; i < 50; ++i) {
    Http::Request q;
    q.url = s.url() + "/n" + std::to_string(i);
    Http::sendAsync(q, [&](Http::Response r) {
      if (r.ok && r.status == 200) ++ok;
      // Counted after ok, so once done is 50 every increment of ok has been made too.
      ++done;
    });
  }
  ASSERT_TRUE(until([&] { return done == 50; }, 60));
  EXPECT_EQ(ok, 50);
  EXPECT_EQ(s.mostAtOnce(), 50);
}

TEST(Http, SelfSignedCertificatesAreRefused) {
  const std::string dir = tempDir("tls");
  platform::Process::Spec req;
  req.program = "openssl";
  req.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/key.pem", "-out",
              dir + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
  auto made = platform::Process::run(req, "", std::chrono::seconds(60));
  ASSERT_TRUE(made.exit.ok()) << made.err;
  const int port = freePort();
  platform::Process::Spec spec;
  spec.program = "openssl";
  spec.args = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", dir + "/cert.pem",
               "-key", dir + "/key.pem", "-www", "-quiet"};
  spec.out = platform::Process::Stream::null;
  auto server = platform::Process::Child::start(spec, {});
  ASSERT_TRUE(server);
  // The port must accept connections first, or the request would fail as a refused connection and
  // say nothing about certificates.
  ASSERT_TRUE(waitForPort(port, 60));
  Http::Request q;
  q.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  Http::Response r = Http::send(q);
  // The server and its folder go before the checks, so a failed check leaves neither behind.
  server->kill();
  server->wait();
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
}

TEST(Http, WhereSecretsMayGo) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/v1beta", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.8.7/x", true},
      {"http://localhost:1/", true},
      {"http://[::1]:99/", true},
      {"http://example.com/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"not an address", false},
      {"", false},
  };
  for (auto [url, safe] : cases) EXPECT_EQ(Http::safeForSecrets(url), safe) << url;
}
