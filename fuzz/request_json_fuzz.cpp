// libFuzzer target: any bytes as a request's JSON body, read as the routes
// read it and written back as every reply is written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/safe_json.h"
#include "server/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  server::Request r;
  r.body.assign(reinterpret_cast<const char*>(data), size);
  const app::Json& j = r.json();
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
  return 0;
}
