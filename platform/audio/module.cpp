// The voice module's one entry point.
#include "platform/audio/voice_parts.h"
#include "platform/core/voice_module.h"

namespace platform::audio {
namespace {
// Holds no state: each call goes straight to the function that does the work, and the objects
// returned belong to the caller.
struct Module final : detail::VoiceModule {
  std::unique_ptr<Audio::Converter> converter(const Audio::Format& from, const Audio::Format& to,
                                              std::string* why) override {
    return makeConverter(from, to, why);
  }
  std::optional<Audio::Buffer> decode(std::string_view bytes, double maxSeconds, std::string* why) override {
    return decodeSound(bytes, maxSeconds, why);
  }
  Audio::Source defaultSource() override { return probeSource(); }
  std::unique_ptr<Audio::Capture> capture() override { return makeCapture(); }
  std::unique_ptr<Speech::Decoder> decoder(const Speech::Model& m, std::string* why) override {
    return makeDecoder(m, why);
  }
};
}  // namespace
}  // namespace platform::audio

// C linkage keeps the symbol name unmangled for a lookup by name. A caller with another version
// number gets null rather than an object whose virtual table it might misread. The module is a
// static, so it must not be deleted.
extern "C" __attribute__((visibility("default"))) platform::detail::VoiceModule* norvanta_voice_module(int version) {
  static platform::audio::Module m;
  return version == platform::detail::VOICE_MODULE_VERSION ? &m : nullptr;
}
