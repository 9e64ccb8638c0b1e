/*
 * Draws test pictures from a formula and measures how far two bitmaps differ. A scene function
 * gives the colour at any point, render averages samples of it into unrounded RGB doubles, and
 * encode rounds those once into an opaque PNG. The comparison functions go the other way, reading
 * 32-bit pixels from decoded bitmaps and ignoring alpha.
 */
#include "tests/ai/pictures.h"

#include <array>
#include <cmath>
#include <vector>

namespace ai_test {
namespace {

// The colour of a point of the scene, in a 1 x 1 square of shape units.
std::array<double, 3> scene(double u, double v) {
  // u across the whole width, v down; the picture is twice as wide as high.
  const double x = u * 2, y = v;
  // Strictly inside the circle; the tests run in order and the first match wins.
  auto in = [&](double cx, double cy, double r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
  if (in(0.2, 0.3, 0.14)) return {200, 0, 0};
  if (in(0.22, 0.75, 0.09)) return {0, 0, 0};
  // The ring is what lies between radius 0.22 and 0.3; the yellow disc below shares its centre.
  if (in(0.62, 0.5, 0.3) && !in(0.62, 0.5, 0.22)) return {0, 40, 160};
  if (in(0.62, 0.5, 0.1)) return {255, 220, 0};
  for (int i = 0; i < 7; ++i) {
    // Bars are 0.05 wide, 0.11 apart, and each starts 0.04 lower: the first spans x 1.1 to 1.15
    // from y 0.12, the last x 1.76 to 1.81 from y 0.36.
    const double x0 = 1.1 + i * 0.11;
    if (x >= x0 && x < x0 + 0.05 && y > 0.12 + 0.04 * i && y < 0.88) return {0, 0, 0};
  }
  return {255, 255, 255};
}

// The scene is stretched to w x h, so discs are round only when w is twice h.
std::vector<double> render(int w, int h) {
  std::vector<double> px(std::size_t(w) * h * 3);
  constexpr int S = 4;  // samples per side
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::array<double, 3> sum{};
      for (int sy = 0; sy < S; ++sy)
        for (int sx = 0; sx < S; ++sx) {
          // Samples sit at the middle of their sub-squares, at 0.125, 0.375, 0.625 and 0.875 of
          // the pixel.
          auto c = scene((x + (sx + 0.5) / S) / w, (y + (sy + 0.5) / S) / h);
          for (int k = 0; k < 3; ++k) sum[k] += c[k];
        }
      for (int k = 0; k < 3; ++k) px[(std::size_t(y) * w + x) * 3 + k] = sum[k] / (S * S);
    }
  return px;
}

std::string encode(const std::vector<double>& rgb, int w, int h) {
  std::vector<uint8_t> out(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    for (int k = 0; k < 3; ++k) out[i * 4 + k] = uint8_t(std::lround(rgb[i * 3 + k]));
    out[i * 4 + 3] = 255;
  }
  return *platform::Codecs::pngRGBA(out.data(), w, h, std::size_t(w) * 4);
}

std::array<int, 3> rgbAt(const platform::Bitmap& b, int x, int y) {
  // The stride counts bytes, so the row is found before the cast to 32-bit pixels. Red is in bits
  // 16 to 23, blue in the lowest eight.
  const uint32_t p = reinterpret_cast<const uint32_t*>(b.data() + std::size_t(y) * b.stride())[x];
  return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
}

}  // namespace

std::string shapesPng(int w, int h) { return encode(render(w, h), w, h); }

std::string shapesReducedPng(int w, int h, int f) {
  // Averages the unrounded values, so rounding happens only once, in encode.
  const auto big = render(w * f, h * f);
  std::vector<double> small(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        double s = 0;
        // With f = 4, pixel (1, 0) takes columns 4 to 7 of rows 0 to 3.
        for (int dy = 0; dy < f; ++dy)
          for (int dx = 0; dx < f; ++dx) s += big[(std::size_t(y * f + dy) * w * f + x * f + dx) * 3 + k];
        small[(std::size_t(y) * w + x) * 3 + k] = s / (f * f);
      }
  return encode(small, w, h);
}

std::string plainPng(int w, int h) { return encode(std::vector<double>(std::size_t(w) * h * 3, 128), w, h); }

int maxDifference(const platform::Bitmap& a, const platform::Bitmap& b) {
  if (a.width() != b.width() || a.height() != b.height()) return -1;
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      auto p = rgbAt(a, x, y), q = rgbAt(b, x, y);
      for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(p[k] - q[k]));
    }
  return most;
}

// Sizes are not compared here: b is read at a's coordinates and must be at least as large.
double psnr(const platform::Bitmap& a, const platform::Bitmap& b) {
  double se = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      auto p = rgbAt(a, x, y), q = rgbAt(b, x, y);
      for (int k = 0; k < 3; ++k) se += double(p[k] - q[k]) * (p[k] - q[k]);
    }
  const double mse = se / (3.0 * a.width() * a.height());
  // The floor keeps equal pictures finite, at about 168 dB, instead of dividing by zero.
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

}  // namespace ai_test
