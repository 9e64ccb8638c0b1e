/*
 * Turns sound from a live capture or a decoded recording into one wanted format, reporting the
 * level of each buffer just before handing it on. Both sources build a VoicePipe in start and feed
 * it buffer by buffer. Stopping sets a flag that is checked before each buffer and never cleared,
 * so a stopped source delivers nothing more.
 */
#include "voice/sources.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/core/queues.h"
#include "voice/session.h"

namespace voice {

using platform::Audio::Format;
using platform::Audio::Sample;

VoicePipe::VoicePipe(Format fmt, LevelFn level, OutFn out)
    : fmt_(fmt), level_(std::move(level)), out_(std::move(out)) {}

double VoicePipe::loud(const Pcm& b) {
  const std::size_t n = b.frames;
  if (n == 0) return 0;
  const std::size_t ch = static_cast<std::size_t>(b.fmt.channels);
  double sum = 0;
  for (std::size_t i = 0; i < n; i += 4) {
    double v = 0;
    if (b.fmt.sample == Sample::S16 && b.s16.size() >= n * ch)
      v = b.s16[i * ch] / 32768.0;
    else if (b.fmt.sample == Sample::F32 && b.f32.size() >= n * ch)
      v = b.f32[i * ch];
    sum += v * v;
  }
  double rms = std::sqrt(sum / static_cast<double>(n < 4 ? 1 : n / 4));
  // Maps -50 dB to 0 and -10 dB to 1: an RMS of 0.1 is -20 dB and gives 30 / 40 = 0.75. The floor
  // of 0.000001 keeps silence from reaching log10(0).
  double level = (20 * std::log10(std::max(rms, 0.000001)) + 50) / 40;
  if (!(level > 0)) return 0;
  return std::min(level, 1.0);
}

void VoicePipe::take(const Pcm& in) {
  if (in.frames < 1) return;
  if (in.fmt == fmt_) {
    level_(loud(in));
    out_(in);
    return;
  }
  // The converter is kept until the incoming format changes. While none can be made, buffers are
  // dropped and the next one tries again.
  if (!conv_ || !from_ || !(*from_ == in.fmt)) {
    conv_ = platform::Audio::converter(in.fmt, fmt_);
    from_ = in.fmt;
    if (!conv_) return;
  }
  // 1600 frames going from 16000 to 48000 need 4800, plus 64 spare.
  Pcm o(fmt_, static_cast<std::size_t>(std::floor(static_cast<double>(in.frames) * (fmt_.rate / in.fmt.rate))) + 64);
  if (!conv_->convert(in, o) || o.frames < 1) return;
  level_(loud(o));
  out_(o);
}

VoiceMic::~VoiceMic() { stop(); }

app::Status VoiceMic::start(const Format& fmt, LevelFn level, EndedFn ended, OutFn out) {
  std::string why;
  cap_ = platform::Audio::capture(&why);
  if (!cap_) return app::Error{Need::NOMIC_SAY};
  pipe_ = std::make_unique<VoicePipe>(fmt, std::move(level), std::move(out));
  VoicePipe* pipe = pipe_.get();
  std::weak_ptr<VoiceMic> me = weak_from_this();
  bool ok = cap_->start(
      [this, pipe](const Pcm& b) {
        if (!off_) pipe->take(b);
      },
      [me, ended] {
        // Weak, because a shared pointer kept by cap_ would make the microphone own itself.
        if (auto m = me.lock()) m->stop();
        if (ended) ended();
      },
      &why);
  if (ok) return {};
  if (why == "no source" || why == "no sound server") return app::Error{Need::NOMIC_SAY};
  return app::Error{"The microphone could not start - another app may hold it."};
}

void VoiceMic::stop() {
  if (off_.exchange(true)) return;
  if (cap_) cap_->stop();
}

app::Status VoiceSound::start(const Format& fmt, LevelFn level, EndedFn, OutFn out) {
  const app::Error unreadable{"That sound could not be read."};
  if (data_.size() > MAX_BYTES) return unreadable;
  std::optional<Pcm> all = platform::Audio::decode(data_, MAX_SECONDS);
  if (!all || all->frames == 0) return unreadable;
  data_.clear();
  auto pipe = std::make_shared<VoicePipe>(fmt, std::move(level), std::move(out));
  auto sound = std::make_shared<Pcm>(std::move(*all));
  // The worker shares the flag, so it can outlive this object, whose destructor only sets it.
  auto off = off_;
  // 0.1 s of sound every 0.1 s, as a microphone would give it.
  platform::Global::async([pipe, sound, off] {
    const std::size_t ch = static_cast<std::size_t>(sound->fmt.channels);
    const std::size_t chunk = std::max<std::size_t>(1, static_cast<std::size_t>(sound->fmt.rate / 10));
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < sound->frames && !*off; at += chunk) {
      std::size_t n = std::min(chunk, sound->frames - at);
      Pcm b(sound->fmt, n);
      b.frames = n;
      std::copy(sound->f32.begin() + static_cast<std::ptrdiff_t>(at * ch),
                sound->f32.begin() + static_cast<std::ptrdiff_t>((at + n) * ch), b.f32.begin());
      pipe->take(b);
      // Steps from the planned time, not from now, so the time spent in take does not build up as
      // drift.
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
  });
  return {};
}

}  // namespace voice
