#pragma once
// Pictures and movies for the video tests, made at test time.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/queues.h"
#include "platform/pictures/codecs.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

namespace testing_video {

// The real server of an unattended run in this process, its files written
// under dir/out; pages: with the routes of unattended page tests. The port.
inline int startVideoServer(const std::string& name, bool pages, std::string& dir, std::string& out) {
  dir = testing_support::tempDir(name);
  out = dir + "/out";
  std::filesystem::create_directories(out);
  platform::Main::adoptCurrentThread();
  std::map<std::string, std::string> env{{"ZQUILL_FILES_TEST_NOWINDOW", "1"}, {"ZQUILL_FILES_TEST", out}};
  if (pages) env["ZQUILL_FILES_TEST_PAGES"] = "1";
  return testing_support::startServer(
      {.identifier = std::string(ZQ_ID_STUDIO) + ".test", .version = "1.0", .tempDir = dir, .env = env});
}

// A PNG whose pixel (x, y) (y down) is colour(x, y) as 0xAARRGGBB, opaque
// colours only.
inline std::string pngWith(int w, int h, const std::function<uint32_t(int, int)>& colour) {
  auto b = platform::Bitmap::make(w, h, true);
  if (!b) return {};
  uint8_t* d = b->data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(d + std::size_t(y) * b->stride())[x] = colour(x, y);
  b->changed();
  return platform::Codecs::png(*b).value_or("");
}
inline std::string pngOf(int w, int h, uint32_t argb) {
  return pngWith(w, h, [&](int, int) { return argb; });
}

struct Px {
  int r, g, b, a;
};
// Straight colour of pixel (x, y), y down.
inline Px at(const platform::Bitmap& b, int x, int y) {
  uint32_t p = reinterpret_cast<const uint32_t*>(b.data() + std::size_t(y) * b.stride())[x];
  int a = b.alpha() ? int(p >> 24) : 255;
  auto un = [&](int c) { return a ? std::min(255, (c * 255 + a / 2) / a) : 0; };
  return {un((p >> 16) & 255), un((p >> 8) & 255), un(p & 255), a};
}
inline ::testing::AssertionResult near(const Px& got, const Px& want, int tol) {
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ") want (" << want.r
                                       << ", " << want.g << ", " << want.b << ")";
}

}  // namespace testing_video
