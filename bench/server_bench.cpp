// GET /ping against nginx serving a file of the same size, connection per
// request, 8 clients at once; and large request bodies taken whole.
// nginx's port comes from ZQ_NGINX_PORT (bench/run-server-bench.sh starts it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "app/config.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/test_server.h"

namespace {

// The body nginx serves has the size of this version's ping reply.
int ourPort() { return testing_support::startTestServer("0.1.0"); }

void hit(benchmark::State& state, int port, const std::string& target, std::size_t expectBody) {
  const std::string req =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  for (auto _ : state) {
    auto r = testing_support::exchange(port, {req});
    if (r.status != 200 || r.body.size() != expectBody) {
      state.SkipWithError("bad reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

std::size_t pingSize() {
  static std::size_t n = testing_support::get(ourPort(), "/ping").body.size();
  return n;
}

void BM_Ping(benchmark::State& state) { hit(state, ourPort(), "/ping", pingSize()); }

void BM_NginxSameSize(benchmark::State& state) {
  const char* p = std::getenv("ZQ_NGINX_PORT");
  if (!p) {
    state.SkipWithError("ZQ_NGINX_PORT not set: run bench/run-server-bench.sh");
    return;
  }
  hit(state, std::atoi(p), "/ping.json", pingSize());
}

// Streams a body of state.range(0) MiB from one small buffer, so the peak
// memory counted is the server's.
void BM_LargeBody(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const int port = ourPort();
  std::string chunk(1 << 20, 'x');
  for (auto _ : state) {
    int fd = testing_support::connectTo(port);
    std::string head = "POST /nope HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (std::size_t sent = 0; sent < size;) {
      ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), size - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buf[4096];
    std::string reply;
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    close(fd);
    if (reply.find("unknown request /nope") == std::string::npos) state.SkipWithError("no reply");
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peakRSS_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["peak_over_body"] = static_cast<double>(ru.ru_maxrss) * 1024.0 / static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(BM_Ping)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_NginxSameSize)->Threads(8)->UseRealTime()->MinTime(3);
// Separate runs of the growing sizes show the time is linear; the largest
// runs last so its peak is its own.
BENCHMARK(BM_LargeBody)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
