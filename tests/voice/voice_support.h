#pragma once
// Voice tests: the real program on a port of its own, requests as the page
// sends them, and sounds made from pocketsphinx's test recording.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

namespace voice_test {

using Json = nlohmann::json;

inline constexpr const char* GOFORWARD = "/usr/share/pocketsphinx/test/data/goforward.raw";
inline constexpr const char* SAID = "go forward ten meters";

// 16-bit samples of the recording (16 kHz, mono).
std::vector<int16_t> goforward();
// A WAV file of interleaved 16-bit samples.
std::string wav(const std::vector<int16_t>& samples, int rate, int channels);
// The recording at 48 kHz in two channels.
std::vector<int16_t> stereo48k(const std::vector<int16_t>& mono16k);

struct VoiceRun {
  testing_support::ProgramDir prog;
  std::string tmp = testing_support::tempDir("voice");
  int port = testing_support::freePort();
  testing_support::Child child;
  explicit VoiceRun(std::map<std::string, std::string> extra, bool studio = true);
  ~VoiceRun();
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  Json post(const std::string& path, const Json& body);
  Json get(const std::string& target);
  Json poll(const std::string& t, int n = 0) { return get("/voice/poll?t=" + t + "&n=" + std::to_string(n)); }
  // Polls every 0.1 s (keeping the session alive) until pred holds; the
  // last reply. Generous: a busy machine is slow, not wrong.
  Json pollUntil(const std::string& t, const std::function<bool(const Json&)>& pred, double seconds = 60);
  std::string log() const;
};

}  // namespace voice_test
