// A stand-in for the generator tool: speaks its line protocol, draws a plain
// picture of the asked size, enlarges pictures four times by repeating
// pixels. It writes what it got to "log" beside itself, and reads "mode"
// there at every command to misbehave as a test asks:
//   gate    wait for the files go1 (before the first event) and go2 (after
//           "start", or after "work" for an upscale) beside it
//   slow    a drawing waits for a cancel line (or the end of input)
//   foreign answer another ticket first
//   nopic   say "done" without writing a picture
//   nomsg   an error without msg
//   silent  exit without an answer
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/pictures/codecs.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {
std::string here;

std::string mode() {
  std::ifstream f(here + "/mode");
  std::string m;
  f >> m;
  return m;
}
void note(const std::string& s) { std::ofstream(here + "/log", std::ios::app) << s << "\n"; }
void say(const Json& e) { std::cout << e.dump() << "\n" << std::flush; }
void gate(const char* name) {
  while (!fs::exists(here + "/" + name)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
bool writePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  auto png = platform::Codecs::pngRGBA(rgba.data(), w, h, std::size_t(w) * 4);
  if (!png) return false;
  std::ofstream(path, std::ios::binary) << *png;
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  here = fs::canonical("/proc/self/exe").parent_path().string();
  note("pid " + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--config") note("config " + std::string(argv[i + 1]));
  bool loaded = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    note("in " + line);
    Json c = Json::parse(line, nullptr, false);
    if (!c.is_object()) continue;
    const std::string m = mode();
    const std::string op = c.value("op", "");
    if (op == "cancel") continue;
    if (m == "silent") return 0;
    if (op == "upscale") {
      if (m == "gate") gate("go1");
      say({{"ev", "work"}, {"p", 0.5}});
      if (m == "gate") gate("go2");
      if (m == "nomsg") {
        say({{"ev", "error"}});
        continue;
      }
      std::ifstream f(c.value("init", ""), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      auto d = platform::Codecs::decode(ss.str(), {});
      if (!d) {
        say({{"ev", "error"}, {"msg", "The stand-in could not read its input."}});
        continue;
      }
      const auto& b = d->image;
      const int W = b.width() * 4, H = b.height() * 4;
      std::vector<uint8_t> out(std::size_t(W) * H * 4);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const uint32_t p = reinterpret_cast<const uint32_t*>(b.data() + std::size_t(y / 4) * b.stride())[x / 4];
          uint8_t* o = &out[(std::size_t(y) * W + x) * 4];
          o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = b.alpha() ? uint8_t(p >> 24) : 255;
        }
      writePng(c.value("out", ""), W, H, out);
      say({{"ev", "done"}, {"id", "t"}});
      continue;
    }
    const std::string id = c.value("id", "");
    if (m == "gate") gate("go1");
    if (!loaded) {
      say({{"ev", "load"}, {"p", 0.5}});
      say({{"ev", "ready"}, {"ms", 12}});
      loaded = true;
    }
    say({{"ev", "start"}});
    if (m == "gate") gate("go2");
    if (m == "slow") {
      // Until a cancel comes.
      while (std::getline(std::cin, line)) {
        note("in " + line);
        if (line.find("\"cancel\"") != std::string::npos) break;
      }
      say({{"ev", "error"}, {"id", id}, {"msg", "stopped"}});
      continue;
    }
    if (m == "foreign") {
      say({{"ev", "done"}, {"id", "someone-else"}});
      say({{"ev", "error"}, {"id", "someone-else"}, {"msg", "Not yours."}});
    }
    for (int i = 1; i <= 4; ++i) say({{"ev", "step"}, {"i", i}, {"n", 4}});
    say({{"ev", "work"}, {"p", 0.5}, {"id", "someone-else"}});
    if (m == "nomsg") {
      say({{"ev", "error"}, {"id", id}});
      continue;
    }
    const int w = c.value("w", 0), h = c.value("h", 0);
    if (m != "nopic") writePng(c.value("out", ""), w, h, std::vector<uint8_t>(std::size_t(w) * h * 4, 200));
    say({{"ev", "done"}, {"id", id}});
  }
  note("end");
  return 0;
}
