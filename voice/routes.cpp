#include "voice/routes.h"

#include <cctype>

#include "server/server.h"
#include "voice/voice.h"

namespace voice {

namespace {
// A whole decimal number with an optional sign; 0 when it is not one.
// Checked before it is read, so that no text reaches the conversion that
// it would refuse or overflow.
long long count(const std::string& s) {
  std::size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  if (i == s.size()) return 0;
  for (std::size_t j = i; j < s.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(s[j]))) return 0;
  // Past any count of finals a page could hold: as many as there are.
  if (s.size() - i > 15) return s[0] == '-' ? -1 : 1000000000000000LL;
  return std::stoll(s);
}
}  // namespace

void addRoutes(server::RouteTable& t) {
  t.add("GET", "/voice/status", [](const server::Request&) -> server::Answer { return status(); });
  t.add("POST", "/voice/start", [](const server::Request& r) -> server::Answer {
    if (!r.header("origin")) return server::Raw{server::Server::reply(403, server::failure({"not allowed"}), std::nullopt)};
    return start(r.json());
  });
  t.add("GET", "/voice/poll", [](const server::Request& r) -> server::Answer {
    return poll(r.q("t"), count(r.q("n")));
  });
  t.add("POST", "/voice/stop", [](const server::Request& r) -> server::Answer {
    stop(app::field<std::string>(r.json(), "t").value_or(""), app::field<bool>(r.json(), "cancel").value_or(false));
    return app::Json{{"ok", true}};
  });
  t.add("POST", "/voice/model", [](const server::Request& r) -> server::Answer {
    return getModel(app::field<std::string>(r.json(), "lang").value_or(""));
  });
  t.add("POST", "/voice/privacy", [](const server::Request& r) -> server::Answer {
    return privacy(app::field<std::string>(r.json(), "what").value_or(""));
  });
}

}  // namespace voice
