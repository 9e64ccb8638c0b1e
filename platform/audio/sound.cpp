// Decoding a sound from memory with libsndfile's virtual I/O: no file is
// written.
#include <sndfile.h>

#include <cstring>

#include "platform/audio/voice_parts.h"

namespace platform::audio {

namespace {
// A read position over bytes that are borrowed, not copied; they have to outlive the open sound.
struct Memory {
  std::string_view bytes;
  sf_count_t at = 0;
};
sf_count_t length(void* u) { return static_cast<sf_count_t>(static_cast<Memory*>(u)->bytes.size()); }
// A target outside 0 to the length is refused with -1 and leaves the position alone. The end
// itself is allowed, and a read there gives 0.
sf_count_t seek(sf_count_t offset, int whence, void* u) {
  auto* m = static_cast<Memory*>(u);
  sf_count_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? length(u) : 0;
  sf_count_t to = base + offset;
  if (to < 0 || to > length(u)) return -1;
  m->at = to;
  return m->at;
}
sf_count_t read(void* ptr, sf_count_t count, void* u) {
  auto* m = static_cast<Memory*>(u);
  sf_count_t left = length(u) - m->at;
  // Near the end the count is cut to what is left: with 10 bytes remaining, a request for 64
  // copies 10.
  sf_count_t n = count < left ? count : left;
  if (n <= 0) return 0;
  std::memcpy(ptr, m->bytes.data() + m->at, static_cast<std::size_t>(n));
  m->at += n;
  return n;
}
sf_count_t write(const void*, sf_count_t, void*) { return 0; }
sf_count_t tell(void* u) { return static_cast<Memory*>(u)->at; }
}  // namespace

std::optional<Audio::Buffer> decodeSound(std::string_view bytes, double maxSeconds, std::string* why) {
  auto fail = [&](const std::string& s) -> std::optional<Audio::Buffer> {
    if (why) *why = s;
    return std::nullopt;
  };
  Memory m{bytes};
  SF_VIRTUAL_IO io{length, seek, read, write, tell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &m);
  if (!f) return fail(sf_strerror(nullptr));
  // Closes the sound on each return below. It is declared after the memory it reads from, so it is
  // destroyed first.
  struct Close {
    SNDFILE* f;
    ~Close() { sf_close(f); }
  } close{f};
  if (info.frames <= 0 || info.samplerate <= 0 || info.channels <= 0 || info.channels > 64) return fail("no samples");
  // Judged from the header before the buffer is allocated: 480000 frames at 48000 are 10 seconds.
  if (static_cast<double>(info.frames) / info.samplerate > maxSeconds) return fail("too long");
  Audio::Buffer b({static_cast<double>(info.samplerate), info.channels, Audio::Sample::F32},
                  static_cast<std::size_t>(info.frames));
  // Counts frames, not single values, so a stereo frame fills two floats. A sound cut short yields
  // fewer frames than its header says, and the buffer records the number really read.
  sf_count_t got = sf_readf_float(f, b.f32.data(), info.frames);
  if (got <= 0) return fail("no samples could be read");
  b.frames = static_cast<std::size_t>(got);
  return b;
}

}  // namespace platform::audio
