/*
 * Checks AdjustColors, which rewrites the red, green and blue bytes of a top-left region of an
 * ImageBuffer and keeps the fourth byte. Each test builds an image, runs the stage, and compares
 * the words with values from ((v - 128) * (contrast + 128) >> 7) + brightness + 128 + the
 * channel's offset, clamped to 0..255. AdjustOne wraps a single pixel. The formula test fills a 20
 * x 14 image, adjusts only 17 x 12 of it, and checks every word against a copy taken before.
 */
#include "pipeline/color_adjust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kelvaro {
namespace {

// Packs a pixel word with the fourth byte on top, then red and green, and blue in the lowest byte.
uint32_t Word(int fourth, int red, int green, int blue) {
  return static_cast<uint32_t>(fourth) << 24 | static_cast<uint32_t>(red) << 16 |
         static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

// One pixel of value v in every channel through AdjustColors; returns the pixel.
uint32_t AdjustOne(uint32_t pixel, const ColorAdjustment& p) {
  ImageBuffer image;
  // This is EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
  // that return void.
  EXPECT_TRUE(image.Allocate(1, 1));
  image.Row(0)[0] = pixel;
  AdjustColors(image, 1, 1, p);
  return image.Row(0)[0];
}

// Contrast 64 gives the factor 192, so input 200 gives (72 * 192) >> 7 = 108 + 128 = 236, and
// input 0 gives -192 + 128 = -64, clamped to 0. Contrast -256 gives the factor -128, so 0 maps to
// 128 + 128 = 256, clamped to 255, and 255 maps to -127 + 128 = 1.
TEST(AdjustColors, EdgeCasesOfContrastAndOffsets) {
  struct Case {
    ColorAdjustment p;
    int in;
    int out;  // same in every channel
  } cases[] = {
      {{64, 0, 0, 0, 0}, 0, 0},       // -64 clamped
      {{64, 0, 0, 0, 0}, 128, 128},
      {{64, 0, 0, 0, 0}, 200, 236},
      {{-1, 0, 0, 0, 0}, 127, 127},   // -127 / 128 rounds down to -1
      {{-1, 0, 0, 0, 0}, 129, 128},
      {{-256, 0, 0, 0, 0}, 0, 255},   // inversion
      {{-256, 0, 0, 0, 0}, 255, 1},
      {{0, 0, 0, 0, 0}, 77, 77},
      {{0, -300, 0, 0, 0}, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "contrast " << c.p.contrast << " in " << c.in);
    // The fourth byte 0x5A must come back unchanged.
    EXPECT_EQ(AdjustOne(Word(0x5A, c.in, c.in, c.in), c.p), Word(0x5A, c.out, c.out, c.out));
  }
}

TEST(AdjustColors, FlatContrastGivesBrightnessPlusOwnOffset) {
  // Contrast -128 makes the factor 0, so every input gives brightness + 128 + offset. Red is 138 +
  // 5 = 143, green is 138 - 20 = 118, and blue is 138 + 200 = 338, clamped to 255.
  const ColorAdjustment p{-128, 10, 5, -20, 200};
  for (int v : {0, 1, 127, 128, 254, 255}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(AdjustOne(Word(0, v, v, v), p), Word(0, 143, 118, 255));
  }
}

TEST(AdjustColors, RedAddSaturatesRedOnly) {
  EXPECT_EQ(AdjustOne(Word(0xC3, 0, 17, 240), {0, 0, 300, 0, 0}), Word(0xC3, 255, 17, 240));
}

// The stage against the formula written out in 32-bit arithmetic, over the whole range the
// seven-character menu field can hold, on an image with a margin that must stay untouched.
TEST(AdjustColors, MatchesFormulaAndLeavesMarginAndFourthByte) {
  // The seed is fixed, so the random parameters and pixels repeat from run to run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> wide(-999999, 9999999), narrow(-300, 300);
  // Boundaries of the 16-bit vector path (contrast + 128 within +-32767, offsets within 16 bits)
  // and just past them, then random values.
  std::vector<ColorAdjustment> params = {
      {32639, 0, 0, 0, 0},          {32640, 0, 0, 0, 0},         {-32895, 0, 0, 0, 0},
      {-32896, 0, 0, 0, 0},         {0, 32639, 0, 0, 0},         {0, 32640, 0, 0, 0},
      {0, -32896, 0, 0, 0},         {0, -32897, 0, 0, 0},        {32639, -32896, 100, -100, 7},
      {-32895, 32639, -200, 0, 0},  {-32895, 32000, 700, 0, 0},  {200, -32896, 32767, 0, 0},
      {-1, 0, 0, 0, 0},             {-129, -5, 3, 4, 5},         {9999999, -999999, 9999999, -999999, 0}};
  // Even rounds draw every field from -300..300, and odd rounds draw from the wide range.
  for (int round = 0; round < 40; ++round) {
    const bool small = round % 2 == 0;
    auto pick = [&] { return small ? narrow(rng) : wide(rng); };
    params.push_back({pick(), pick(), pick(), pick(), pick()});
  }
  for (const ColorAdjustment& p : params) {
    SCOPED_TRACE(testing::Message() << p.contrast << " " << p.brightness << " " << p.redAdd);
    ImageBuffer image;
    ASSERT_TRUE(image.Allocate(20, 14));
    for (int r = 0; r < 14; ++r)
      for (int c = 0; c < 20; ++c) image.Row(r)[c] = static_cast<uint32_t>(rng());
    // Rows hold 20 words, so the 256 grey words fill rows 0..11 and the first 16 of row 12, partly
    // inside the margin.
    for (int v = 0; v < 256; ++v) image.pixels[v] = static_cast<uint32_t>(v) * 0x01010101u;  // every byte
    ImageBuffer before;
    ASSERT_TRUE(before.Allocate(20, 14));
    std::copy(image.pixels.data(), image.pixels.data() + 280, before.pixels.data());
    AdjustColors(image, 17, 12, p);
    auto expect = [&](int v, int add) {
      const int c = p.contrast + 128, b = p.brightness + 128;
      // The sum is taken in 64 bits so that clamp sees its exact value. The shift of a negative
      // product rounds down, as the -1 contrast case shows.
      const int64_t out = (((v - 128) * c) >> 7) + static_cast<int64_t>(b) + add;
      return static_cast<uint32_t>(std::clamp<int64_t>(out, 0, 255));
    };
    for (int r = 0; r < 14; ++r)
      for (int c = 0; c < 20; ++c) {
        const uint32_t in = before.Row(r)[c];
        uint32_t want = in;
        // Only the 17 x 12 region is adjusted, and margin words must equal their input exactly.
        if (r < 12 && c < 17) {
          want = (in & 0xFF000000u) | expect((in >> 16) & 0xFF, p.redAdd) << 16 |
                 expect((in >> 8) & 0xFF, p.greenAdd) << 8 | expect(in & 0xFF, p.blueAdd);
        }
        ASSERT_EQ(image.Row(r)[c], want) << r << "," << c;
      }
  }
}

TEST(AdjustColors, ZeroParametersKeepTheImage) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(16, 16));
  for (int i = 0; i < 256; ++i) image.pixels[i] = Word(i, i, 255 - i, i ^ 0x55);
  // All-zero parameters make the factor 128, so ((v - 128) * 128 >> 7) + 128 gives back v for
  // every byte.
  AdjustColors(image, 16, 16, {});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(image.pixels[i], Word(i, i, 255 - i, i ^ 0x55));
  AdjustColors(image, -3, 40, {0, 50, 0, 0, 0});  // no column: nothing happens
  // Pixel 0 still holds its first word, so the brightness of 50 was not applied.
  EXPECT_EQ(image.pixels[0], Word(0, 0, 255, 0x55));
}

}  // namespace
}  // namespace kelvaro
