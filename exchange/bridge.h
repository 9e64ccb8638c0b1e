#pragma once
// The relay of /api/ requests to the companion application's server, and
// the companion's readiness.
#include <optional>
#include <string>

#include "app/error.h"
#include "app/json.h"
#include "server/request.h"

namespace exchange {

namespace Bridge {
struct Answer {
  long status = 200;
  std::string body;
  std::string type = "application/json";
};
// The companion's reply, or the sentence saying why it could not be had.
app::Result<Answer> forward(const server::Request& r);
Answer answer(const app::Json& dict);
bool powerPointInstalled();
bool powerPointRunning();
// The companion's request target for a decoded path, encoded again; none
// for a path that could leave /api/ or holds control characters.
std::optional<std::string> target(const std::string& path);
// The companion endpoint; a setting only so tests can point it elsewhere.
extern std::string ENDPOINT;  // "http://127.0.0.1:3911"
}  // namespace Bridge

namespace MainApp {
bool answers();
bool ready();
}  // namespace MainApp

}  // namespace exchange
