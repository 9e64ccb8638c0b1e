#pragma once
// Pictures and movies for the video tests, made at test time.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pictures/codecs.h"
#include "tests/support/program.h"

namespace testing_video {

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
