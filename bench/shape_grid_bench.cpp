// One draw of the Convert Shape grid at scale 2, as the test hook and a
// menu on a high-density screen draw it: the own shapes and 100 page cells
// with pictures. Needs a display (run it under scripts/session.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "platform/app.h"
#include "platform/codecs.h"
#include "platform/text.h"
#include "shell/shape_grid.h"

namespace {

shell::ShapeGridView& grid() {
  static shell::ShapeGridView g = [] {
    shell::ShapeGridView out;
    auto bm = platform::Bitmap::make(64, 64, true);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        reinterpret_cast<uint32_t*>(bm->data() + y * bm->stride())[x] = (x + y) % 3 ? 0xff000000u : 0;
    bm->changed();
    const std::string png = platform::Text::base64(platform::Codecs::png(*bm).value());
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 100; ++i)
      items.push_back({{"k", "p" + std::to_string(i)}, {"name", "Preset shape " + std::to_string(i)}, {"png", png}});
    out.setSections(nlohmann::json::array({{{"title", "Presets"}, {"items", items}}}));
    return out;
  }();
  return g;
}

void DrawAtScale2(benchmark::State& st) {
  auto* views = platform::GridView::views();
  auto& g = grid();
  views->attach(&g);
  g.setHot(50);
  for (auto _ : st) {
    int w = 0, h = 0;
    auto px = views->draw(2, false, w, h);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(DrawAtScale2)->Unit(benchmark::kMillisecond);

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
