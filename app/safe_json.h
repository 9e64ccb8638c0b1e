#pragma once
// The one JSON writer: repairs what JSON cannot express instead of failing.
#include <exception>
#include <string>

#include "app/json.h"

namespace app::SafeJSON {
struct Invalid : std::exception {
  const char* what() const noexcept override { return "not a JSON document"; }
};
// Writes v; pretty means indented (keys are always sorted). Non-finite
// numbers become null and invalid UTF-8 is replaced, with a log line; a
// top level that is neither an object nor an array throws Invalid.
std::string data(const Json& v, bool pretty = false);
Json clean(const Json& v);
}  // namespace app::SafeJSON
