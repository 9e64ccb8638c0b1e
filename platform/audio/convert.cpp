// Format conversion with libswresample: one context per pair of formats,
// kept across buffers so that resampling carries on smoothly.
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/audio/voice_parts.h"

namespace platform::audio {

namespace {

AVSampleFormat avFormat(Audio::Sample s) { return s == Audio::Sample::S16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT; }

// Owns the context and frees it at the end. The context keeps resampling history between calls, so
// one object serves one stream, with its buffers handed over in order.
class Swr final : public Audio::Converter {
 public:
  Swr(SwrContext* c, Audio::Format from, Audio::Format to) : c_(c), from_(from), to_(to) {}
  ~Swr() override { swr_free(&c_); }
  bool convert(const Audio::Buffer& in, Audio::Buffer& out) override {
    // swr_convert sees bare pointers and would misread samples of another type, rate or channel
    // count, so both buffers must carry exactly the formats the context was built for.
    if (!(in.fmt == from_) || !(out.fmt == to_)) return false;
    const uint8_t* src = in.fmt.sample == Audio::Sample::S16 ? reinterpret_cast<const uint8_t*>(in.s16.data())
                                                             : reinterpret_cast<const uint8_t*>(in.f32.data());
    uint8_t* dst = out.fmt.sample == Audio::Sample::S16 ? reinterpret_cast<uint8_t*>(out.s16.data())
                                                        : reinterpret_cast<uint8_t*>(out.f32.data());
    // swr_convert counts frames in int; a larger count would change in the casts below.
    if (in.frames > INT32_MAX || out.capacity > INT32_MAX) return false;
    // Returns the frames written per channel, which follows the rates: 480 frames from 48000 to
    // 16000 give about 160. Output beyond the capacity stays in the context for a later call.
    int n = swr_convert(c_, &dst, static_cast<int>(out.capacity), &src, static_cast<int>(in.frames));
    if (n < 0) return false;
    out.frames = static_cast<std::size_t>(n);
    return true;
  }

 private:
  SwrContext* c_;
  Audio::Format from_, to_;
};

}  // namespace

std::unique_ptr<Audio::Converter> makeConverter(const Audio::Format& from, const Audio::Format& to, std::string* why) {
  auto fail = [&](const char* s) -> std::unique_ptr<Audio::Converter> {
    if (why) *why = s;
    return nullptr;
  };
  if (from.channels < 1 || from.channels > 64 || to.channels < 1 || to.channels > 64) return fail("no such channel count");
  // Written as negated ranges so that a NaN rate, which fails each comparison, is refused too.
  if (!(from.rate >= 1000 && from.rate <= 768000) || !(to.rate >= 1000 && to.rate <= 768000)) return fail("no such rate");
  AVChannelLayout inL, outL;
  av_channel_layout_default(&inL, from.channels);
  av_channel_layout_default(&outL, to.channels);
  SwrContext* c = nullptr;
  int r = swr_alloc_set_opts2(&c, &outL, avFormat(to.sample), static_cast<int>(to.rate), &inL, avFormat(from.sample),
                              static_cast<int>(from.rate), 0, nullptr);
  av_channel_layout_uninit(&inL);
  av_channel_layout_uninit(&outL);
  // Allocation only stores the settings; swr_init checks them and makes the context usable.
  if (r < 0 || !c || swr_init(c) < 0) {
    swr_free(&c);
    return fail("the converter could not be made");
  }
  return std::make_unique<Swr>(c, from, to);
}

}  // namespace platform::audio
