// libFuzzer target: any bytes as the body of the font routes that read one
// (shaping, outlines, unions, glyph sets, axes, alternates, font facts).
// The first byte picks the route; run with the seeds in corpus_font_routes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fonts/font_service.h"
#include "fonts/glyph_sets.h"
#include "fonts/shaping.h"
#include "geometry/svg_path.h"
#include "server/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  server::Request r;
  r.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  const app::Json* read;
  try {
    read = &r.json();
  } catch (const server::Unreadable&) {
    return 0;  // answered by the frame, as no route runs
  }
  const app::Json& j = *read;
  namespace F = fonts::Fonts;
  switch (data[0] % 7) {
    case 0:
      if (auto shaped = F::shape(j)) (void)shaped.value().dump();
      else if (shaped.error().msg.empty()) __builtin_trap();
      break;
    case 1:
      if (j.contains("items") && j["items"].is_array())
        for (auto& item : j["items"]) (void)F::outline(item);
      else (void)F::outline(j);
      break;
    case 2: (void)geometry::Fonts::merge(j).dump(); break;
    case 3: (void)F::glyphSet(j).dump(); break;
    case 4: (void)F::axes(j).dump(); break;
    case 5: (void)F::alternates(j).dump(); break;
    default: (void)F::info(j.contains("ps") ? j["ps"] : app::Json()).dump(); break;
  }
  return 0;
}
