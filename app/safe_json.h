#pragma once
// The one JSON writer: repairs what JSON cannot express instead of failing.
#include <cstddef>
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
// The most values (keys count as values) outside text may hold: what real
// text holds is few values with long strings, while text of many tiny
// values ("[{},{},...") costs some 80 bytes of memory for each of its 2 or 3.
inline constexpr std::size_t MAX_VALUES = 1000000;
// Reads outside text: discarded when it is not JSON, or is beyond bounds
// (nests deeper than MAX_DEPTH or holds more than MAX_VALUES values: found
// by one scan, before any value is built), which `beyond` then tells.
Json read(std::string_view text, bool* beyond = nullptr);
// Whether text is beyond those bounds; the scan does not recurse.
bool beyondBounds(std::string_view text);
// Whether a value nests deeper than MAX_DEPTH; does not recurse.
bool tooDeep(const Json& v);
}  // namespace app::SafeJSON
