// libFuzzer target: a sound handed to voice input in place of the
// microphone (WAV, AIFF, FLAC, Ogg), decoded as the session does and fed
// through the pipe into the speech engine's format, a tenth of a second at
// a time. Seeds: fuzz/corpus_voice (made with ffmpeg).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/audio.h"
#include "voice/sources.h"

namespace A = platform::Audio;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The sound module is loaded before the first input, so that its
  // coverage counts from the start.
  (void)A::decode(std::string_view(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > voice::VoiceSound::MAX_BYTES) return 0;
  auto all = A::decode(std::string_view(reinterpret_cast<const char*>(data), size), voice::VoiceSound::MAX_SECONDS);
  if (!all || all->frames == 0) return 0;
  const A::Format& fmt = all->fmt;
  const std::size_t ch = static_cast<std::size_t>(fmt.channels);
  if (ch < 1 || !(fmt.rate > 0) || all->f32.size() < all->frames * ch) __builtin_trap();
  std::size_t out = 0;
  voice::VoicePipe pipe(
      A::Format{16000, 1, A::Sample::F32},
      [](double level) {
        if (!(level >= 0 && level <= 1)) __builtin_trap();
      },
      [&](const voice::Pcm& b) {
        if (b.fmt.channels != 1 || b.f32.size() < b.frames) __builtin_trap();
        out += b.frames;
      });
  // The first ten seconds are piped: the rest is more of the same.
  const std::size_t chunk = std::max<std::size_t>(1, static_cast<std::size_t>(fmt.rate / 10));
  const std::size_t end = std::min<std::size_t>(all->frames, chunk * 100);
  for (std::size_t at = 0; at < end; at += chunk) {
    const std::size_t n = std::min(chunk, all->frames - at);
    voice::Pcm b(fmt, n);
    b.frames = n;
    std::copy(all->f32.begin() + static_cast<std::ptrdiff_t>(at * ch),
              all->f32.begin() + static_cast<std::ptrdiff_t>((at + n) * ch), b.f32.begin());
    pipe.take(b);
  }
  return 0;
}
