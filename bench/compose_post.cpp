// One POST /pdf/compose through the real server on loopback: the request
// body from a file, the answer's PDF to a file; prints the request's time.
//   compose_post REQUEST.json OUT.pdf
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/core/text.h"
#include "tests/support/test_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: compose_post REQUEST.json OUT.pdf\n");
    return 2;
  }
  std::ostringstream body;
  body << std::ifstream(argv[1], std::ios::binary).rdbuf();
  int port = testing_support::startTestServer();
  auto t0 = std::chrono::steady_clock::now();
  auto r = testing_support::get(port, "/pdf/compose", {"Content-Type: application/json"}, "POST", body.str());
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  auto a = app::Json::parse(r.body, nullptr, false);
  std::string pdf;
  if (!a.is_object() || !a.value("ok", false) || !platform::Text::unbase64(a.value("b64", ""), pdf)) {
    std::fprintf(stderr, "no PDF: %.300s\n", r.body.c_str());
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary) << pdf;
  std::printf("request %.1f ms, answer %zu bytes\n", ms, pdf.size());
  return 0;
}
