#pragma once
// Sound for voice input: sample buffers, converting between formats,
// decoding a sound held in memory, recording the sound server's default
// source, and the speech decoder. The libraries behind them (libswresample,
// libsndfile, PulseAudio, pocketsphinx) live in a module of their own,
// libnorvanta-voice.so beside the program, loaded with the first call: a
// conversion never maps them. Every call from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::Audio {

enum class Sample { S16, F32 };

struct Format {
  double rate = 16000;
  int channels = 1;
  Sample sample = Sample::F32;
  bool operator==(const Format&) const = default;
};

// Interleaved samples: frames × channels of them in s16 or f32, as the
// format says; capacity is the room the buffer was made with, in frames.
struct Buffer {
  Format fmt;
  std::size_t frames = 0;
  std::size_t capacity = 0;
  std::vector<int16_t> s16;
  std::vector<float> f32;
  Buffer() = default;
  Buffer(const Format& f, std::size_t cap) : fmt(f), capacity(cap) {
    if (f.sample == Sample::S16)
      s16.resize(cap * static_cast<std::size_t>(f.channels));
    else
      f32.resize(cap * static_cast<std::size_t>(f.channels));
  }
};

// Resamples and remixes one input format into another, keeping what it
// holds back between calls.
class Converter {
 public:
  virtual ~Converter() = default;
  // Converts `in` into `out` (its format the target, its capacity set);
  // out.frames is what came out. False when the conversion failed.
  virtual bool convert(const Buffer& in, Buffer& out) = 0;
};
// Null, with `why`, when the two formats cannot be joined.
std::unique_ptr<Converter> converter(const Format& from, const Format& to, std::string* why = nullptr);

// A whole sound file held in memory (WAV, AIFF, FLAC, Ogg), read into float
// samples in its own rate and channels; none, with `why`, when it is no
// sound, is empty, or is longer than maxSeconds.
std::optional<Buffer> decode(std::string_view bytes, double maxSeconds, std::string* why = nullptr);

// The sound server's default source as a start check sees it.
enum class Source { ready, missing, refused };
Source defaultSource();

// Recording the default source in its own rate and channels.
class Capture {
 public:
  virtual ~Capture() = default;
  // Starts recording; every buffer reaches `data` on the capture's thread.
  // `ended` is called once, on a thread of its own, when the stream fails
  // or ends or the source goes away or is suspended. False, with `why`,
  // when there is no source or the stream could not be made or started.
  virtual bool start(std::function<void(const Buffer&)> data, std::function<void()> ended, std::string* why) = 0;
  // Ends the recording; no buffer arrives after it returns. Idempotent.
  virtual void stop() = 0;
};
// Null, with `why`, when the module cannot be loaded.
std::unique_ptr<Capture> capture(std::string* why = nullptr);

}  // namespace platform::Audio

namespace platform::Speech {

// The files of one acoustic model, its language model and dictionary.
struct Model {
  std::string acoustic;  // folder
  std::string language;  // file
  std::string dictionary;
};
// The US English model the system installs; its files readable or not.
Model usEnglish();
bool readable(const Model& m);

// One decoder: one utterance at a time, 16 kHz 16-bit mono samples.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual bool begin() = 0;
  virtual bool feed(const int16_t* samples, std::size_t n) = 0;
  // The best text of the utterance so far (words apart by single spaces).
  virtual std::string hypothesis() = 0;
  // Closes the utterance; its final text.
  virtual std::string end() = 0;
};
// Loads the model (about a second); null, with `why`, when that fails.
std::unique_ptr<Decoder> decoder(const Model& m, std::string* why = nullptr);

}  // namespace platform::Speech

namespace platform::Keyboard {
// The language of the current keyboard layout as the desktop names it (X11:
// the layout of the current XKB group, such as "us" or "ara"; elsewhere
// GNOME's current input source, such as "xkb:ara" reduced to "ara"); empty
// when none is known. Main thread for X11.
std::string layout();
}  // namespace platform::Keyboard
