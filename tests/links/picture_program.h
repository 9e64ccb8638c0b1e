/*
 * Runs the built program as a child process on a free port and lets tests send it requests and
 * files. Building a Program makes its folders, sets up the child's environment, lets a callback
 * change both, and only then starts the child and waits for its port. Replies come back as parsed
 * JSON, from which bytesOf and sizeOf take the picture and its measure. Tests that go through
 * shared() talk to one running program, so its files and whatever it remembers carry over from
 * test to test.
 */
#pragma once
// The program the picture route tests talk to over HTTP, with the files they
// write and the readers of its replies that both halves use.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/base64.h"
#include "platform/core/colour.h"
#include "platform/pictures/codecs.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"
#include "tests/support/psd_bytes.h"

namespace picture_routes {

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace Codecs = platform::Codecs;

inline void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// w x h straight RGBA pixels of one colour.
inline std::string pngOf(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  return *Codecs::pngPixels({px.data(), w, h, std::size_t(w) * 4, Codecs::Pixels::Kind::rgba}, {});
}

// A flat RGB Photoshop document of one colour.
inline std::string psdOf(int w, int h) {
  psdtest::Bytes b;
  b.raw("8BPS").u16(1).zeros(6).u16(3).u32(h).u32(w).u16(8).u16(3).u32(0).u32(0).u32(0).u16(0);
  for (int c = 0; c < 3; ++c) b.raw(std::string(std::size_t(w) * h, char(c == 0 ? 200 : 40)));
  return b.b;
}

inline std::string bytesOf(const Json& reply) {
  std::string out;
  if (reply.contains("b64")) platform::Text::unbase64(reply["b64"].get<std::string>(), out);
  return out;
}

inline std::pair<int, int> sizeOf(const std::string& bytes) {
  int w = 0, h = 0;
  Codecs::size(bytes, w, h);
  return {w, h};
}

struct Program {
  using Before = std::function<void(const std::string& tmp, std::map<std::string, std::string>& env)>;
  // The program in shared() outlives the test that first asks for it, so it takes its folder from
  // processTempDir; the others use tempDir.
  enum Life { test, process };
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp;
  std::string files;
  int port = freePort();
  Child child;
  explicit Program(const Before& before = {}, Life life = test)
      : tmp(life == process ? processTempDir("picroutes") : tempDir("picroutes")), files(tmp + "/files") {
    fs::create_directories(files);
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    // Runs before start, because the child is handed env only once.
    if (before) before(tmp, env);
    // The CMYK profile the program ships.
    fs::copy_file(platform::Colour::Profile::cmykFile(), prog.dir() + "/Resources/ISOcoated_v2_300_bas.icc");
    child = start(prog.exe(), {}, env);
    // EXPECT, since an ASSERT returns from its function and does not compile in a constructor.
    EXPECT_TRUE(waitForPort(port, 30));
  }
  ~Program() { stop(child); }
  Json post(const std::string& target, const Json& body) {
    Reply r = get(port, target, {"Content-Type: application/json"}, "POST", body.dump());
    // The last argument turns exceptions off: a body that is no JSON becomes a discarded value,
    // and the caller's comparison fails instead.
    return Json::parse(r.body, nullptr, false);
  }
  Json raw(const std::string& target, const std::string& body) {
    Reply r = get(port, target, {"Content-Type: application/octet-stream"}, "POST", body);
    return Json::parse(r.body, nullptr, false);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    write(files + "/" + name, bytes);
    return files + "/" + name;
  }
};

// One program for the tests of this process, stopped and removed at its exit.
inline Program& shared() {
  static Program p({}, Program::process);
  return p;
}

inline const std::string LETTER = fixture::pdf("0 0 1 rg 0 0 612 792 re f", "<< >>", 612, 792);

inline std::string threePages() {
  fixture::Doc d;
  for (int i = 0; i < 3; ++i) d.pages.push_back({"0 g 10 10 100 100 re f"});
  return fixture::pdf(d);
}

}  // namespace picture_routes
