// libFuzzer target: movie and sound files as the program opens them from
// disk: the facts /video/info reports, every sound track mixed by the sound
// reader, and a placed movie's pictures. The first byte picks the extension
// (so the reader); the rest is the file. Seeds: fuzz/corpus_media (made
// with ffmpeg), movies of awkward widths among them (330, 344), where the
// scaler once wrote past the rows.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/scratch.h"
#include "platform/video/feed.h"
#include "platform/video/sound.h"

namespace {
const char* const EXTS[] = {"mp4", "mov", "m4v", "m4a", "mp3", "wav", "aif", "aiff", "aac", "caf"};
std::string folder;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = fuzzing::scratch("fuzz-media");
  if (folder.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024 * 1024) return 0;
  const std::string ext = EXTS[data[0] % (sizeof EXTS / sizeof *EXTS)];
  const std::string path = folder + "/media." + ext;
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const platform::MediaFacts facts = platform::mediaFacts(path);
  if (facts.w < 0 || facts.h < 0 || !(facts.dur >= 0) || !std::isfinite(facts.dur)) __builtin_trap();
  if (auto sound = platform::SoundReader::open(path)) {
    std::vector<int16_t> out(2 * 4410);
    // Ten seconds at most: the rest is more of the same.
    for (int i = 0; i < 100; ++i) {
      const std::size_t got = sound->read(out.data(), 4410);
      if (got > 4410) __builtin_trap();
      if (got < 4410) break;
    }
  }
  const bool movie = ext == "mp4" || ext == "mov" || ext == "m4v";
  if (movie && facts.w > 0 && facts.h > 0) {
    if (auto feed = platform::Feed::open(path)) {
      const double dur = feed->dur();
      for (double t : {0.0, 0.04, dur / 2, dur, 0.02}) {
        auto frame = feed->frame(t);
        if (frame && (frame->width() < 1 || frame->height() < 1)) __builtin_trap();
        if (feed->decoded() > 10000) break;
      }
      feed->stop();
    }
  }
  ::unlink(path.c_str());
  return 0;
}
