// Converting 10,000 colours (5000 CMYK and 5000 Lab, the most one request
// takes) through the real conversion, alone and as one loopback request.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/colour.h"
#include "app/config.h"
#include "tests/support/test_server.h"
#include "app/safe_json.h"
#include "server/routes.h"
#include "server/server.h"

namespace {

// Remainders keep each channel in range: CMYK from 0 to 100, the first Lab value from 0 to 100,
// the other two from -128 to 127. Entry 50 is CMYK 50, 47, 44, 36 and Lab 50, 22, -90.
app::Json body() {
  app::Json b = {{"cmyk", app::Json::array()}, {"lab", app::Json::array()}};
  for (int i = 0; i < 5000; ++i) {
    b["cmyk"].push_back({i % 101, (i * 7) % 101, (i * 13) % 101, (i * 29) % 101});
    b["lab"].push_back({i % 101, (i * 3) % 256 - 128, (i * 11) % 256 - 128});
  }
  return b;
}

void BM_ColorConvRun(benchmark::State& state) {
  const app::Json b = body();
  app::ColorConv::run(b);  // the transforms are made once, before timing
  for (auto _ : state) benchmark::DoNotOptimize(app::ColorConv::run(b));
  // Counts 5000 CMYK and 5000 Lab entries a pass, so the rate shown is per colour.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ColorConvRun)->Unit(benchmark::kMillisecond);

// Sends one request and reads the reply to the end.
std::string roundTrip(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // A failed connection leaves the reply empty, which the caller's search for the ok mark then
  // catches.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    for (std::size_t sent = 0; sent < request.size();) {
      // send may take only part of a long request, hence the loop; MSG_NOSIGNAL turns a closed
      // peer into an error instead of a signal that ends the process.
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buf[65536];
    // Content-Length is not looked at: the reply ends when the peer closes the connection or recv
    // fails.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

void BM_ColorConvertRequest(benchmark::State& state) {
  // Static, because the benchmark library may call this function several times while it settles
  // the number of iterations; one server serves them all.
  static int port = testing_support::startTestServer();
  const std::string text = body().dump();
  const std::string request = "POST /color/convert HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                              "\r\n\r\n" + text;
  // Sent before the timing starts, so first-use work stays out of the figures. Only this reply is
  // checked.
  std::string first = roundTrip(port, request);
  if (first.find("\"ok\":true") == std::string::npos) {
    state.SkipWithError("the server did not convert");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(roundTrip(port, request));
  state.SetItemsProcessed(state.iterations() * 10000);
}
// Wall time, since this thread mostly waits on the socket while the server's threads do the
// converting.
BENCHMARK(BM_ColorConvertRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
