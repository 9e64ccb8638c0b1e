#pragma once
// The sound part of the program (libswresample, libsndfile, PulseAudio,
// pocketsphinx) is a module of its own, libnorvanta-voice.so beside the
// program, loaded with the first call of audio.h: a conversion and any run
// without voice input never map those libraries. Only platform/ includes
// this.
// Code: the keyboard entries in platform/desktop/ (keyboard_x11.cpp, keyboard_gnome.cpp); the rest platform/audio/.
#include "platform/core/audio.h"

namespace platform::detail {

struct VoiceModule {
  virtual std::unique_ptr<Audio::Converter> converter(const Audio::Format& from, const Audio::Format& to,
                                                      std::string* why) = 0;
  virtual std::optional<Audio::Buffer> decode(std::string_view bytes, double maxSeconds, std::string* why) = 0;
  virtual Audio::Source defaultSource() = 0;
  virtual std::unique_ptr<Audio::Capture> capture() = 0;
  virtual std::unique_ptr<Speech::Decoder> decoder(const Speech::Model& m, std::string* why) = 0;

 protected:
  ~VoiceModule() = default;
};

inline constexpr int VOICE_MODULE_VERSION = 1;
inline constexpr const char* VOICE_MODULE_FILE = "libnorvanta-voice.so";
inline constexpr const char* VOICE_MODULE_ENTRY = "norvanta_voice_module";
using VoiceModuleEntry = VoiceModule* (*)(int version);

// The keyboard's entry in the window module (X11) and in the session module
// (GNOME's input sources): an entry point of its own in each.
struct KeyboardModule {
  virtual std::string layout() = 0;

 protected:
  ~KeyboardModule() = default;
};
inline constexpr int KEYBOARD_MODULE_VERSION = 1;
inline constexpr const char* KEYBOARD_MODULE_ENTRY = "norvanta_keyboard_module";
using KeyboardModuleEntry = KeyboardModule* (*)(int version);

}  // namespace platform::detail
