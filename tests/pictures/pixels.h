#pragma once
// Helpers for picture tests: fixtures, made-up bitmaps and pixel checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/pictures/codecs.h"

struct Rgba {
  int r, g, b, a;
};

// Straight (not premultiplied) colour of one pixel.
Rgba pixelAt(const platform::Bitmap& b, int x, int y);
void expectNear(const Rgba& got, const Rgba& want, int tolerance);
std::string pictureFile(const std::string& name);  // tests/fixtures/pictures/<name>
// A bitmap of one colour (0xAARRGGBB, straight alpha).
std::optional<platform::Bitmap> solid(int w, int h, bool alpha, uint32_t argb);
// Opaque random colours, the same for the same size.
std::optional<platform::Bitmap> noise(int w, int h);
// A PNG of the given size with a valid header and no pixel data.
std::string pngHeaderOnly(uint32_t w, uint32_t h);
