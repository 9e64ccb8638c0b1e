/*
 * Makes picture test input and reads single pixels back. solid() and noise() draw into platform
 * bitmaps and pass on the empty optional when the bitmap can't be made, pngHeaderOnly() writes PNG
 * bytes by hand, and pixelAt() with expectNear() check the results.
 */
#include "tests/pictures/pixels.h"

#include <zlib.h>

#include <random>

#include "tests/support/program.h"

Rgba pixelAt(const platform::Bitmap& b, int x, int y) {
  const uint8_t* p = b.data() + static_cast<std::size_t>(y) * b.stride() + 4 * x;
  int a = b.alpha() ? p[3] : 255;
  // Undoes the premultiplied alpha with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 =
  // 128. Zero alpha has no colour to recover and would divide by zero, so it gives 0.
  auto un = [&](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
  return {un(p[2]), un(p[1]), un(p[0]), a};
}

void expectNear(const Rgba& got, const Rgba& want, int tol) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
  // Alpha may be off by 1 even when tol is 0.
  EXPECT_NEAR(got.a, want.a, std::max(tol, 1));
}

std::string pictureFile(const std::string& name) {
  return testing_support::readFile(std::string(ZQ_FIXTURES) + "/pictures/" + name);
}

std::optional<platform::Bitmap> solid(int w, int h, bool alpha, uint32_t argb) {
  auto b = platform::Bitmap::make(w, h, alpha);
  if (!b) return b;
  platform::Canvas c(*b);
  // Without an alpha channel the top byte of argb is ignored and the fill is opaque.
  c.fill(((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
         alpha ? (argb >> 24) / 255.0 : 1.0);
  return b;
}

std::optional<platform::Bitmap> noise(int w, int h) {
  auto b = platform::Bitmap::make(w, h, false);
  if (!b) return b;
  // Seeding from the size alone makes the noise repeatable from run to run.
  std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
  uint8_t* d = b->data();
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(d + static_cast<std::size_t>(y) * b->stride());
    for (int x = 0; x < w; ++x) row[x] = 0xff000000u | (rng() & 0xffffffu);
  }
  b->changed();
  return b;
}

std::string pngHeaderOnly(uint32_t w, uint32_t h) {
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    // The CRC covers type and data, but the length field below counts the data only.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be(static_cast<uint32_t>(data.size())) + body + be(static_cast<uint32_t>(crc));
  };
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  std::string ihdr = be(w) + be(h) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}
