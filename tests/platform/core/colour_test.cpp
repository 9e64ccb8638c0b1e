// Colour matching through the platform's profiles and transforms.
#include "platform/core/colour.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

using namespace platform::Colour;

TEST(ColourProfiles, ReadAndModel) {
  EXPECT_FALSE(Profile::fromBytes(""));
  EXPECT_FALSE(Profile::fromBytes("not a profile"));
  EXPECT_FALSE(Profile::fromFile(Profile::cmykFile() + ".missing"));
  // Later rows dereference these optionals, so a missing profile has to stop the test here.
  auto file = Profile::fromFile(Profile::cmykFile());
  ASSERT_TRUE(file) << "the CMYK profile is missing from Resources";
  ASSERT_TRUE(Profile::cmyk());
  auto gray = Profile::gray(2.2);
  ASSERT_TRUE(gray);
  struct Row {
    const char* name;
    Profile p;
    Profile::Model model;
    bool srgb;
  };
  const Row rows[] = {
      {"sRGB", Profile::sRGB(), Profile::Model::rgb, true},
      {"Lab", Profile::lab(), Profile::Model::lab, false},
      {"gray", *gray, Profile::Model::gray, false},
      {"CMYK file", *file, Profile::Model::cmyk, false},
      {"CMYK resource", *Profile::cmyk(), Profile::Model::cmyk, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.p.model(), r.model) << r.name;
    EXPECT_EQ(r.p.namedSRGB(), r.srgb) << r.name;
  }
}

TEST(ColourTransforms, CMYKDoublesRunInZeroToOne) {
  auto cmyk = Profile::cmyk();
  ASSERT_TRUE(cmyk);
  // Black point compensation is what lets black survive the round trip below: without it, the
  // darkest ink would come back as a dark grey above the 0.02 tolerance.
  auto toCMYK = Transform::make(Profile::sRGB(), Layout::rgbD, *cmyk, Layout::cmykD, Intent::relativeBlackPoint);
  ASSERT_TRUE(toCMYK);
  const double rgb[6] = {1, 1, 1, 0, 0, 0};
  double ink[8];
  // Two pixels in one call: ink[0..3] holds white and ink[4..7] black, so ink[7] is the K of
  // black.
  toCMYK->run(rgb, ink, 2);
  for (int k = 0; k < 4; ++k) EXPECT_LT(ink[k], 0.01) << k;  // white paper: no ink
  EXPECT_GT(ink[7], 0.5);                                    // black: mostly K, not percent
  EXPECT_LE(ink[7], 1.0);
  double back[6];
  cmykToSRGB()->run(ink, back, 2);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(back[k], 1.0, 0.02);
    EXPECT_NEAR(back[3 + k], 0.0, 0.02);  // black point compensation
  }
}

TEST(ColourTransforms, RowsKeepTheirAlpha) {
  auto t = Transform::make(Profile::sRGB(), Layout::bgra8, Profile::sRGB(), Layout::bgra8, Intent::perceptual);
  ASSERT_TRUE(t);
  std::array<uint8_t, 8> row{10, 200, 90, 33, 255, 0, 0, 250};
  const auto before = row;
  // Source and destination are the same buffer, so this also checks that a transform can work in
  // place.
  t->run(static_cast<const void*>(row.data()), row.data(), 2);
  EXPECT_EQ(row[3], 33);
  EXPECT_EQ(row[7], 250);
  // Indexes 3 and 7 are the alpha bytes, checked exactly above. The colours go through a real sRGB
  // to sRGB transform and may move by one rounding step.
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_NEAR(row[size_t(i)], before[size_t(i)], 1) << i;
}

TEST(ColourTransforms, OneTransformServesManyThreads) {
  const Transform* t = cmykToSRGB();
  ASSERT_TRUE(t);
  std::vector<double> cmyk(4000);
  // Spreads the inks over 0 to 1 in steps of 0.01 without randomness: i = 3 gives 111 % 101 = 10,
  // so 0.10.
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = double((i * 37) % 101) / 100.0;
  std::vector<double> want(3000);
  t->run(cmyk.data(), want.data(), 1000);
  // Each thread writes to a vector of its own, sized before any thread starts, so the threads
  // share only the transform and the input.
  std::vector<std::vector<double>> got(8, std::vector<double>(3000));
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&] {
      // One pixel per call makes the threads' calls overlap far more than one batch would, and
      // also checks that single pixels match the batch of 1000.
      for (size_t i = 0; i < 1000; ++i) t->run(&cmyk[i * 4], &g[i * 3], 1);
    });
  // All threads must be joined before got is read, and before the vectors they refer to go away.
  for (auto& th : threads) th.join();
  // Exact equality, with no tolerance: any state leaking between threads would show as a different
  // double.
  for (const auto& g : got) EXPECT_EQ(g, want);
}

// Out-of-range channels are clamped, not wrapped: -4 becomes 00 and 300 becomes FF, so the text
// keeps its seven characters.
TEST(ColourText, HexWritesSevenCharacters) {
  using platform::Colour::Digits;
  const struct {
    int r, g, b;
    Digits digits;
    const char* text;
  } cases[] = {
      {0, 0, 0, Digits::upper, "#000000"},
      {255, 128, 10, Digits::upper, "#FF800A"},
      {255, 128, 10, Digits::lower, "#ff800a"},
      {171, 205, 239, Digits::lower, "#abcdef"},
      {-4, 300, 16, Digits::upper, "#00FF10"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Colour::hex(c.r, c.g, c.b, c.digits), c.text);
  // No digit here is a letter, so this holds whichever case is the default.
  EXPECT_EQ(platform::Colour::hex(1, 2, 3), "#010203");
}

TEST(ColourLab, FormulaMatchesTheLabProfile) {
  using namespace platform::Colour;
  const std::array<double, 3> white = labToSRGB(100, 0, 0), black = labToSRGB(0, 0, 0), grey = labToSRGB(50, 0, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(white[k], 1.0, 1e-3);
    EXPECT_NEAR(black[k], 0.0, 1e-9);
    // L = 50 gives linear light ((50 + 16) / 116)^3, about 0.184, which sRGB encodes as about
    // 0.466; times 255 that is 118.9, rounded to 119, or hex 77.
    EXPECT_EQ(int(std::floor(grey[k] * 255 + 0.5)), 119);
  }
  EXPECT_EQ(hex(int(std::floor(grey[0] * 255 + 0.5)), 119, 119), "#777777");
  // The same colours through the Lab profile's transform, where they are in gamut.
  auto t = Transform::make(Profile::lab(), Layout::labD, Profile::sRGB(), Layout::rgbD, Intent::relative);
  ASSERT_TRUE(t);
  const double labs[][3] = {{50, 0, 0}, {75, 20, -30}, {30, -20, 10}, {90, -5, 60}, {60, 40, 20}};
  for (const auto& lab : labs) {
    double rgb[3];
    t->run(lab, rgb, 1);
    const auto f = labToSRGB(lab[0], lab[1], lab[2]);
    // 2e-3 is about half of one 8-bit step, so formula and profile agree to within about one level
    // once rounded.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k], rgb[k], 2e-3) << lab[0] << " " << lab[1] << " " << lab[2];
  }
}
