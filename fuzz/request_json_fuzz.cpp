// libFuzzer target: any bytes as a request's JSON body, read as the routes
// read it and written back as every reply is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/safe_json.h"
#include "server/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  server::Request r;
  r.body.assign(reinterpret_cast<const char*>(data), size);
  // Unreadable exactly when the one scan finds the body beyond bounds.
  const bool beyond = app::SafeJSON::beyondBounds(r.body);
  const app::Json* read = nullptr;
  try {
    read = &r.json();
  } catch (const server::Unreadable&) {
    if (!beyond) __builtin_trap();
    return 0;
  }
  if (beyond) __builtin_trap();
  const app::Json& j = *read;
  if (!j.is_object()) __builtin_trap();
  for (bool pretty : {false, true}) {
    try {
      (void)app::SafeJSON::data(j, pretty);
      (void)app::SafeJSON::data(app::Json{{"echo", j}}, pretty);
    } catch (const app::SafeJSON::Invalid&) {
    }
  }
  // The reading of outside text alone, whatever the top level.
  const app::Json any = app::SafeJSON::read(r.body);
  if (!any.is_discarded() && app::SafeJSON::tooDeep(any)) __builtin_trap();
  // The values a request holds: a value is, keys included, never more than
  // the scan counted.
  if (!any.is_discarded()) {
    std::size_t n = 0;
    std::vector<const app::Json*> todo{&any};
    while (!todo.empty()) {
      const app::Json* v = todo.back();
      todo.pop_back();
      ++n;
      if (v->is_object()) n += v->size();
      if (v->is_structured())
        for (const auto& e : *v) todo.push_back(&e);
    }
    if (n > app::SafeJSON::MAX_VALUES) __builtin_trap();
  }
  return 0;
}
