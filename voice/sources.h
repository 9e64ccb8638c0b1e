#pragma once
// Where a session's sound comes from: the microphone, or a sound replayed
// at speaking pace in unattended runs; both hand their buffers to a pipe
// that brings them into the engine's format and measures their level.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/error.h"
#include "platform/core/audio.h"

namespace voice {

using Pcm = platform::Audio::Buffer;
using LevelFn = std::function<void(double)>;
using OutFn = std::function<void(const Pcm&)>;
using EndedFn = std::function<void()>;

class VoiceSource {
 public:
  virtual ~VoiceSource() = default;
  // Starts delivering audio in `fmt`; the error holds the sentence shown.
  virtual app::Status start(const platform::Audio::Format& fmt, LevelFn level, EndedFn ended, OutFn out) = 0;
  // Idempotent; also before or without a start.
  virtual void stop() = 0;
};

class VoicePipe {
 public:
  VoicePipe(platform::Audio::Format fmt, LevelFn level, OutFn out);
  void take(const Pcm& in);
  // The sound level 0 to 1 of one buffer (channel 0, every 4th sample).
  static double loud(const Pcm& b);

 private:
  platform::Audio::Format fmt_;
  LevelFn level_;
  OutFn out_;
  std::unique_ptr<platform::Audio::Converter> conv_;
  std::optional<platform::Audio::Format> from_;
};

class VoiceMic final : public VoiceSource, public std::enable_shared_from_this<VoiceMic> {
 public:
  ~VoiceMic() override;
  app::Status start(const platform::Audio::Format& fmt, LevelFn level, EndedFn ended, OutFn out) override;
  void stop() override;

 private:
  std::unique_ptr<platform::Audio::Capture> cap_;
  std::unique_ptr<VoicePipe> pipe_;
  std::atomic<bool> off_{false};
};

class VoiceSound final : public VoiceSource {
 public:
  explicit VoiceSound(std::string data) : data_(std::move(data)) {}
  ~VoiceSound() override { stop(); }
  app::Status start(const platform::Audio::Format& fmt, LevelFn level, EndedFn ended, OutFn out) override;
  void stop() override { off_->store(true); }

  static constexpr std::size_t MAX_BYTES = 64u << 20;
  static constexpr double MAX_SECONDS = 30 * 60;

 private:
  std::string data_;
  std::shared_ptr<std::atomic<bool>> off_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace voice
