// Shadings and soft masks in process: one masked gradient's cost (the page
// with a gradient under a soft mask against the same page without the
// mask), and the jar's time per raster megapixel. With --write DIR it writes
// the mesh and soft-mask test pages for bench/run-shading-bench.sh instead.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "tests/pdf/shading_fixtures.h"

namespace {

std::string page(const char* name) { return fixture::pdf(shading_fixtures::one(name)); }

void convertPage(benchmark::State& st, const char* name) {
  std::string bytes = page(name);
  for (auto _ : st) {
    pictures::Pics::Jar jar;
    benchmark::DoNotOptimize(pdf::PDFToSVG::convert(bytes, 1, &jar));
  }
}
// A gradient fill: plain, and under a uniform soft mask (one maskedGrad).
void BM_GradientFill(benchmark::State& st) { convertPage(st, "pattern"); }
void BM_GradientFillUnderSoftMask(benchmark::State& st) { convertPage(st, "maskedGradient"); }
BENCHMARK(BM_GradientFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GradientFillUnderSoftMask)->Unit(benchmark::kMicrosecond);

// Raster pieces rendered by the jar: converted once, rendered each round
// (the process cache is bypassed by a fresh colour each time).
void BM_JarRaster(benchmark::State& st, const char* name) {
  std::string bytes = page(name);
  double pixels = 0;
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // A new colour makes new bytes, so no picture comes from the cache.
    std::string b = bytes;
    pictures::Pics::Jar jar;
    auto r = pdf::PDFToSVG::convert(b, 1, &jar);
    for (auto& j : jar.jobs) {
      if (!j.pdf) continue;
      *j.pdf += "\n%" + std::to_string(++round);
      j.key += std::to_string(round);
      pixels += double(j.w) * j.h;
    }
    st.ResumeTiming();
    benchmark::DoNotOptimize(jar.finish());
  }
  // Seconds per megapixel of rendering (wall time of the timed part).
  st.counters["s_per_megapixel"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_JarRaster, soft_mask_417x209, "softImage")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JarRaster, mesh_834x417, "mesh")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JarRaster, soft_mask_4096x2048, "softWide")->Unit(benchmark::kMillisecond);

// One large turned piece, a soft-masked picture turned by 30 degrees: drawn
// at once on one core, as turned pieces were, and in strips on every core.
void BM_JarTurnedPiece(benchmark::State& st, const char* name, int strips) {
  fixture::Doc d = shading_fixtures::one(name);
  for (auto& p : d.pages) p.content = "q 0.866 0.5 -0.5 0.866 40 -60 cm " + p.content + " Q";
  pictures::Pics::Jar jar;
  pdf::PDFToSVG::convert(fixture::pdf(d), 1, &jar);
  const pictures::Pics::Jar::Job* big = nullptr;
  for (const auto& j : jar.jobs)
    if (j.pdf && (!big || int64_t(j.w) * j.h > int64_t(big->w) * big->h)) big = &j;
  if (!big) return st.SkipWithError("no piece");
  for (auto _ : st) benchmark::DoNotOptimize(pictures::Pics::Jar::draw(*big, 0, strips));
  st.counters["s_per_megapixel"] = benchmark::Counter(double(big->w) * big->h / 1e6,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_JarTurnedPiece, whole_softWide, "softWide", 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_JarTurnedPiece, strips_softWide, "softWide", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_JarTurnedPiece, whole_softSquare, "softSquare", 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_JarTurnedPiece, strips_softSquare, "softSquare", 0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    for (const char* n : {"mesh", "softImage", "maskedGradient", "blended"})
      std::ofstream(std::string(argv[2]) + "/fixture-" + n + ".pdf", std::ios::binary) << page(n);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
