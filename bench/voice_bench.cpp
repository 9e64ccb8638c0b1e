// Speech decoding: the program's kept decoder against pocketsphinx's own
// command-line decoder started per file, on the five librivox sentences of
// pocketsphinx's test data; and how soon a session listens.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/core/audio.h"

namespace {

// Joined with the names below by plain concatenation, so the closing slash has to stay.
const char* DIR = "/usr/share/pocketsphinx/test/data/librivox/";
const char* FILES[] = {"sense_and_sensibility_01_austen_64kb-0870.wav", "sense_and_sensibility_01_austen_64kb-0880.wav",
                       "sense_and_sensibility_01_austen_64kb-0890.wav", "sense_and_sensibility_01_austen_64kb-0920.wav",
                       "sense_and_sensibility_01_austen_64kb-0930.wav"};

// Reads the whole file as bytes. A path that cannot be opened gives an empty string, not an
// exception.
std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// One entry per file, in the order of FILES. A file that does not decode leaves an empty entry,
// which feeds no pieces and adds 0 s of audio.
std::vector<std::vector<int16_t>> sentences() {
  std::vector<std::vector<int16_t>> out;
  for (const char* f : FILES) {
    auto b = platform::Audio::decode(read(std::string(DIR) + f), 600);
    std::vector<int16_t> s;
    // Floats become 16-bit samples: 1.0 gives 32767 and -1.0 gives -32767, both within int16_t.
    // Rounding to nearest turns 0.5 into 16384, where a bare cast would cut it to 16383.
    if (b)
      for (std::size_t i = 0; i < b->frames; ++i) s.push_back(static_cast<int16_t>(std::lround(b->f32[i] * 32767)));
    out.push_back(std::move(s));
  }
  return out;
}

// Decoder and sentences are static, so they are loaded once, outside the timed loop, and stay when
// the library calls this function again to settle the iteration count.
void InProcessKeptDecoder(benchmark::State& state) {
  static auto d = platform::Speech::decoder(platform::Speech::usEnglish());
  static const auto all = sentences();
  double audio = 0;
  for (auto _ : state) {
    for (const auto& s : all) {
      d->begin();
      // Fed as the engine feeds it: 0.1 s at a time, the hypothesis read after each.
      for (std::size_t at = 0; at < s.size(); at += 1600) {
        // The last piece is whatever remains: 4000 samples go as 1600, 1600 and 800.
        d->feed(s.data() + at, std::min<std::size_t>(1600, s.size() - at));
        benchmark::DoNotOptimize(d->hypothesis());
      }
      benchmark::DoNotOptimize(d->end());
      audio += static_cast<double>(s.size()) / 16000;
    }
  }
  // The sum covers all iterations and kAvgIterations divides it by their number, leaving the
  // seconds of speech in one pass to set against the time of one pass.
  state.counters["audio_s"] = benchmark::Counter(audio, benchmark::Counter::kAvgIterations);
}
BENCHMARK(InProcessKeptDecoder)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();

void ContinuousPerFile(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* f : FILES) {
      std::string cmd = std::string("pocketsphinx_continuous -logfn /dev/null -infile ") + DIR + f + " > /dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("pocketsphinx_continuous failed");
    }
  }
}
// Wall time is needed here because the decoding runs in child processes, whose work this process's
// own CPU time does not show.
BENCHMARK(ContinuousPerFile)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();

void LoadDecoder(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::Speech::decoder(platform::Speech::usEnglish()));
}
BENCHMARK(LoadDecoder)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten seconds of silence in 0.1 s pieces, as the engine hears a quiet room.
void Silence(benchmark::State& state) {
  static auto d = platform::Speech::decoder(platform::Speech::usEnglish());
  std::vector<int16_t> quiet(1600, 0);
  double audio = 0;
  for (auto _ : state) {
    d->begin();
    // 100 pieces of 1600 samples are 160000 samples, 10 s at 16000 a second; the sum below adds
    // that same 10.
    for (int i = 0; i < 100; ++i) {
      d->feed(quiet.data(), quiet.size());
      benchmark::DoNotOptimize(d->hypothesis());
    }
    d->end();
    audio += 10;
  }
  state.counters["audio_s"] = benchmark::Counter(audio, benchmark::Counter::kAvgIterations);
}
BENCHMARK(Silence)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
