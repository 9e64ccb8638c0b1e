#pragma once
// The one JSON writer: repairs what JSON cannot express instead of failing.
#include <exception>
#include <string>
#include <string_view>

#include "app/json.h"

namespace app::SafeJSON {
struct Invalid : std::exception {
  const char* what() const noexcept override { return "not a JSON document"; }
};
// Writes v; pretty means indented (keys are always sorted). Non-finite
// numbers become null and invalid UTF-8 is replaced, with a log line; a
// top level that is neither an object nor an array throws Invalid.
// A value nesting more arrays and objects than this is deeper than a
// document is read, copied or written: the library recurses once a level.
inline constexpr int MAX_DEPTH = 512;
// A value nested deeper than MAX_DEPTH throws Invalid too.
std::string data(const Json& v, bool pretty = false);
Json clean(const Json& v);
// Reads outside text: discarded when it is not JSON or nests deeper than
// MAX_DEPTH (found by a scan of the brackets, before any value is built).
Json read(std::string_view text);
// Whether text or a value nests deeper than MAX_DEPTH; neither recurses.
bool tooDeep(std::string_view text);
bool tooDeep(const Json& v);
}  // namespace app::SafeJSON
