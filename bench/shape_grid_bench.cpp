// One draw of the Convert Shape grid at scale 2, as the test hook and a
// menu on a high-density screen draw it: the own shapes and 100 page cells
// with pictures. Needs a display (run it under scripts/session.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/core/app.h"
#include "platform/pictures/codecs.h"
#include "platform/core/text.h"
#include "shell/shape_grid.h"

namespace {

shell::ShapeGridView make(bool pictures) {
  shell::ShapeGridView out;
  auto bm = platform::Bitmap::make(64, 64, true);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      reinterpret_cast<uint32_t*>(bm->data() + y * bm->stride())[x] = (x + y) % 3 ? 0xff000000u : 0;
  bm->changed();
  const std::string png = platform::Text::base64(platform::Codecs::png(*bm).value());
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 100; ++i)
    items.push_back({{"k", "p" + std::to_string(i)},
                     {"name", "Preset shape " + std::to_string(i)},
                     {"png", pictures ? png : std::string()}});
  out.setSections(nlohmann::json::array({{{"title", "Presets"}, {"items", items}}}));
  return out;
}

void DrawAtScale2(benchmark::State& st) {
  auto* views = platform::GridView::views();
  static shell::ShapeGridView withPictures = make(true), placeholders = make(false);
  auto& g = st.range(0) ? withPictures : placeholders;
  views->attach(&g);
  g.setHot(50);
  int w = 0, h = 0;
  views->drawSize(2, w, h);
  std::vector<uint32_t> px(static_cast<std::size_t>(w) * h);
  for (auto _ : st) {
    views->draw(2, false, px.data(), w, h);
    benchmark::DoNotOptimize(px.data());
  }
  st.counters["w"] = w;
  st.counters["h"] = h;
}
// Argument 1: every page cell has a picture; 0: every one the placeholder.
BENCHMARK(DrawAtScale2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!platform::App::initForTests() || !platform::GridView::views()) {
    std::fprintf(stderr, "no display or no window module\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
