#pragma once
// Sound read from a local sound or movie file: every audio track decoded,
// mixed and resampled to 44.1 kHz, two channels, 16-bit, interleaved.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Opening media files: only regular local files, only through the reader
// of their extension (lower case: m4a, mp3, wav, aif, aiff, aac, caf, mp4,
// mov, m4v), no other protocol, no references to other files.
struct MediaFacts {
  bool opened = false;  // the reader of its kind took it
  double dur = 0;       // seconds; 0 when not finite or not known
  int audioTracks = 0;
  int videoTracks = 0;
  // The first video track's display size: its stored size, turned by the
  // track's display matrix; 0 x 0 without one.
  int w = 0, h = 0;
};
MediaFacts mediaFacts(const std::string& path);

class SoundReader {
 public:
  // Nothing when the file cannot be read or has no sound.
  static std::unique_ptr<SoundReader> open(const std::string& path);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  double dur() const;
  // Up to `count` samples (per channel) into out (2 x count values);
  // fewer only at the end. The tracks are added together, clipped.
  std::size_t read(int16_t* out, std::size_t count);

  struct State;

 private:
  SoundReader();
  std::unique_ptr<State> s_;
};

}  // namespace platform
