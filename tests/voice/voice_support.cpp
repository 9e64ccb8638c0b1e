/*
 * Builds the sounds the voice tests feed in and drives one running copy of the program over HTTP.
 * The recording is read as samples, can be widened to 48 kHz stereo, and is wrapped as WAV bytes
 * in memory. A VoiceRun starts the program and waits for its port before any request, and its
 * destructor stops it.
 */
#include "tests/voice/voice_support.h"

#include <chrono>
#include <thread>

namespace voice_test {

using namespace testing_support;

std::vector<int16_t> goforward() {
  std::string raw = readFile(GOFORWARD);
  std::vector<int16_t> s(raw.size() / 2);
  // The low byte comes first: 0x34 0x12 gives 0x1234. Without the unsigned casts a byte of 0x80 or
  // more could spread its sign over the high byte.
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return s;
}

std::string wav(const std::vector<int16_t>& samples, int rate, int channels) {
  auto u32 = [](std::string& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [](std::string& o, uint16_t v) {
    o += static_cast<char>(v & 0xff);
    o += static_cast<char>(v >> 8);
  };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string o = "RIFF";
  // The size counts what follows this field: 4 for WAVE, 24 for the format chunk, 8 for the data
  // header, then the samples.
  u32(o, 36 + data);
  o += "WAVEfmt ";
  u32(o, 16);
  u16(o, 1);
  u16(o, static_cast<uint16_t>(channels));
  u32(o, static_cast<uint32_t>(rate));
  u32(o, static_cast<uint32_t>(rate * channels * 2));
  u16(o, static_cast<uint16_t>(channels * 2));
  u16(o, 16);
  o += "data";
  u32(o, data);
  for (int16_t s : samples) u16(o, static_cast<uint16_t>(s));
  return o;
}

std::vector<int16_t> stereo48k(const std::vector<int16_t>& m) {
  std::vector<int16_t> out;
  out.reserve(m.size() * 6);
  for (std::size_t i = 0; i < m.size(); ++i) {
    // The last sample has no successor and is held. Otherwise 0 followed by 300 gives 0, 100, 200,
    // each written once per channel.
    int a = m[i], b = i + 1 < m.size() ? m[i + 1] : m[i];
    for (int k = 0; k < 3; ++k) {
      auto v = static_cast<int16_t>(a + (b - a) * k / 3);
      out.push_back(v);
      out.push_back(v);
    }
  }
  return out;
}

VoiceRun::VoiceRun(std::map<std::string, std::string> extra, bool studio)
    : prog(studio ? std::optional<std::string>(std::string(ZQ_ID_STUDIO) + ".test") : std::nullopt) {
  std::map<std::string, std::string> env = unattendedEnv(port, tmp);
  for (auto& [k, v] : extra) env[k] = v;
  child = start(prog.exe(), {}, env);
  waitForPort(port, 30);
}

VoiceRun::~VoiceRun() { stop(child); }

Json VoiceRun::post(const std::string& path, const Json& body) {
  Reply r = testing_support::get(port, path, {"Content-Type: application/json", "Origin: " + origin()}, "POST",
                                 body.dump());
  return Json::parse(r.body, nullptr, false);
}

Json VoiceRun::get(const std::string& target) {
  return Json::parse(testing_support::get(port, target, {"Origin: " + origin()}).body, nullptr, false);
}

// On a timeout the last reply comes back although pred does not hold, so callers check it again.
Json VoiceRun::pollUntil(const std::string& t, const std::function<bool(const Json&)>& pred, double seconds) {
  Json last;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    last = poll(t);
    if (pred(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

std::string VoiceRun::log() const { return readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log"); }

}  // namespace voice_test
