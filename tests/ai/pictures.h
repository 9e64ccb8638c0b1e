#pragma once
// Pictures the AI tests draw themselves.
#include <string>

#include "platform/pictures/codecs.h"

namespace ai_test {
// Discs, a ring and bars in colour on a light ground, anti-aliased, w x h.
std::string shapesPng(int w, int h);
// The same reduced by averaging factor x factor blocks.
std::string shapesReducedPng(int w, int h, int factor);
// One colour.
std::string plainPng(int w, int h);
// The largest difference of any channel between two bitmaps of one size; -1 when the sizes differ.
int maxDifference(const platform::Bitmap& a, const platform::Bitmap& b);
// Peak signal-to-noise ratio of b against a (RGB), in dB.
double psnr(const platform::Bitmap& a, const platform::Bitmap& b);
}  // namespace ai_test
