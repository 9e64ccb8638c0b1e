// libFuzzer target: raw bytes into the request parser the server runs,
// heads and bodies together, arriving in pieces the input chooses; a whole
// request then goes through its JSON body and the JSON writer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/safe_json.h"
#include "server/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: the size of each arriving piece (1..256).
  const std::size_t piece = std::size_t(data[0]) + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  server::RequestParser p(1 << 20);
  using State = server::RequestParser::State;
  while (!bytes.empty() && (p.state() == State::head || p.state() == State::body)) {
    std::span<char> room = p.space();
    const std::size_t n = std::min({room.size(), bytes.size(), piece});
    std::memcpy(room.data(), bytes.data(), n);
    bytes.remove_prefix(n);
    p.commit(n);
  }
  // What the server screens a request by once its head is in.
  if (p.state() == State::body || p.state() == State::done) {
    const server::Request head = p.headRequest();
    if (!head.body.empty()) __builtin_trap();
  }
  if (p.state() != State::done) return 0;
  server::Request r = p.take();
  try {
    (void)app::SafeJSON::data(r.json());
  } catch (const app::SafeJSON::Invalid&) {
  } catch (const server::Unreadable&) {
  }
  return 0;
}
