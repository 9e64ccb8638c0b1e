/*
 * Declares the makers and helpers by which the module's entry point reaches conversion, sound
 * decoding, recording and speech; the ones that take a why string report the reason for an empty
 * result through it.
 */
#pragma once
// Inside the voice module only.
#include "platform/core/audio.h"

namespace platform::audio {
std::unique_ptr<Audio::Converter> makeConverter(const Audio::Format& from, const Audio::Format& to, std::string* why);
std::optional<Audio::Buffer> decodeSound(std::string_view bytes, double maxSeconds, std::string* why);
Audio::Source probeSource();
std::unique_ptr<Audio::Capture> makeCapture();
std::unique_ptr<Speech::Decoder> makeDecoder(const Speech::Model& m, std::string* why);
}  // namespace platform::audio
