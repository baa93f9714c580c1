/*
 * Checks ReduceColorSpace, the ColorQuantizer tables and NearestColorIndex against plain forms.
 * ReduceReference spells the stage out pixel by pixel on top of QuantizeColorPlain. The variant
 * test runs both on copies of one random image for each setting and each flag combination in
 * kVariants, then compares whole buffers. The remaining tests pin single outcomes: level counts of
 * 0, 1, 2 and 256, the intensity bit, greyscale rounding, checkerboard offsets, the mean kept by
 * Floyd-Steinberg diffusion, and the custom colour map.
 */
#include "pipeline/color_reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "app/app.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

uint32_t Word(int fourth, int red, int green, int blue) {
  return static_cast<uint32_t>(fourth) << 24 | static_cast<uint32_t>(red) << 16 |
         static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}
int Blue(uint32_t w) { return w & 0xFF; }
int Green(uint32_t w) { return (w >> 8) & 0xFF; }
int Red(uint32_t w) { return (w >> 16) & 0xFF; }

using test::RandomImage;
ImageBuffer Copy(const ImageBuffer& src) { return test::CopyImage(src); }

// A failed allocation only records a failure here, since a function that returns a value cannot
// use ASSERT.
ImageBuffer Uniform(int w, int h, uint32_t word) {
  ImageBuffer image;
  EXPECT_TRUE(image.Allocate(w, h));
  std::fill(image.pixels.data(), image.pixels.data() + image.pixels.size(), word);
  return image;
}

// The stage written out step by step from its description, on top of QuantizeColorPlain: the
// reference for every variant of ReduceColorSpace.
void ReduceReference(ImageBuffer& image, int width, int height, const ColorReduction& p) {
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  // This is a byte view of a pixel word. On a little-endian host, channel 0 is blue, 1 is green, 2
  // is red and 3 is the fourth byte, which the reference never writes.
  auto byteAt = [&](int x, int y, int ch) -> uint8_t& {
    return reinterpret_cast<uint8_t*>(image.Row(y))[4 * x + ch];
  };
  // Spreads an error by the weights 7, 3, 5 and 1 sixteenths to the right, below-left, below and
  // below-right neighbours, skipping any outside width x height. Each share is floored by >> 4 and
  // the neighbour is clamped to 0..255 at once. For example, error -10 sends (-70) >> 4 = -5 to
  // the right, and error 10 sends 4.
  auto diffuse = [&](int x, int y, int ch, int e) {
    if (x + 1 < width)
      byteAt(x + 1, y, ch) = static_cast<uint8_t>(clamp(byteAt(x + 1, y, ch) + ((7 * e) >> 4)));
    if (y + 1 < height) {
      if (x > 0)
        byteAt(x - 1, y + 1, ch) =
            static_cast<uint8_t>(clamp(byteAt(x - 1, y + 1, ch) + ((3 * e) >> 4)));
      byteAt(x, y + 1, ch) = static_cast<uint8_t>(clamp(byteAt(x, y + 1, ch) + ((5 * e) >> 4)));
      if (x + 1 < width)
        byteAt(x + 1, y + 1, ch) = static_cast<uint8_t>(clamp(byteAt(x + 1, y + 1, ch) + (e >> 4)));
    }
  };
  const bool dithering = p.optionFlags & kDithering;
  // The Floyd-Steinberg flag works only together with the dithering flag; on its own it leaves
  // plain rounding.
  const bool diffusion = dithering && (p.optionFlags & kFloydSteinberg);
  if (p.optionFlags & kGreyscale) {
    // The largest of the three level counts, clamped to 2..256, sets the number of grey levels.
    // With 20 levels, step is 255 / 19 = 13, half is 6 and quarter is 3.
    const int l = std::clamp(std::max({p.redLevels, p.greenLevels, p.blueLevels}), 2, 256);
    const int step = 255 / (l - 1), quarter = step >> 2, half = step >> 1;
    // Rounds v + o down to a multiple of step, and steps back once when that passes 255, so the
    // result stays a byte.
    auto round = [&](int v, int o) {
      int q = (v + o) / step * step;
      return q > 255 ? q - step : q;
    };
    // The weights 30, 149 and 77 sum to 256, so the >> 8 maps pure white to 255.
    auto grey = [](uint32_t w) { return (30 * Blue(w) + 149 * Green(w) + 77 * Red(w)) >> 8; };
    // Diffusion stores every pixel's grey in its blue byte first, so errors from earlier pixels
    // can add to it before it is read.
    if (diffusion) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          byteAt(x, y, 0) = static_cast<uint8_t>(grey(image.Row(y)[x]));
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int v = diffusion ? byteAt(x, y, 0) : grey(image.Row(y)[x]);
        // Plain rounding and diffusion add half a step. The ordered checkerboard adds a quarter
        // step on odd x + y and three quarters on even x + y.
        const int o = !dithering || diffusion ? half : ((x + y) & 1) ? quarter : half + quarter;
        const int q = round(v, o);
        for (int ch = 0; ch < 3; ++ch) byteAt(x, y, ch) = static_cast<uint8_t>(q);
        // Grey diffusion carries the error only in the blue byte, where later pixels read their
        // grey.
        if (diffusion) diffuse(x, y, 0, v - q);
      }
    return;
  }
  // A custom map with no entries leaves the image unchanged.
  if ((p.optionFlags & kUseCustomColorMap) && p.colorMapCount <= 0) return;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Bgr v{byteAt(x, y, 0), byteAt(x, y, 1), byteAt(x, y, 2)};
      Bgr q = QuantizeColorPlain(p, v);
      // On odd checkerboard cells, the reflection 2v - q is quantised instead, which moves to a
      // neighbouring level when v lies between levels. If q equals v, the reflection is v itself.
      if (dithering && !diffusion && ((x + y) & 1))
        q = QuantizeColorPlain(p, {clamp(2 * v.blue - q.blue), clamp(2 * v.green - q.green),
                                   clamp(2 * v.red - q.red)});
      byteAt(x, y, 0) = static_cast<uint8_t>(q.blue);
      byteAt(x, y, 1) = static_cast<uint8_t>(q.green);
      byteAt(x, y, 2) = static_cast<uint8_t>(q.red);
      if (diffusion) {
        diffuse(x, y, 0, v.blue - q.blue);
        diffuse(x, y, 1, v.green - q.green);
        diffuse(x, y, 2, v.red - q.red);
      }
    }
}

// The combinations are no dither, ordered checkerboard, Floyd-Steinberg, and the Floyd-Steinberg
// flag without dithering, which rounds plainly.
constexpr uint32_t kVariants[] = {0, kDithering, kDithering | kFloydSteinberg, kFloydSteinberg};

TEST(ColorQuantizer, TablesEqualTheCandidateLoop) {
  std::mt19937 rng(3);
  for (int intensity = 0; intensity < 2; ++intensity)
    for (int levels : {-5, 0, 1, 2, 3, 4, 5, 6, 7, 9, 16, 33, 100, 128, 129, 255, 256, 1000}) {
      // The level counts include the out-of-range values -5, 0, 1 and 1000. Green gets about half
      // and blue three more, so the three channels differ.
      const ColorReduction p{levels,     std::max(1, levels / 2 + 1),
                             levels + 3, intensity ? uint32_t{kIntensityBit} : 0u,
                             nullptr,    0};
      SCOPED_TRACE(testing::Message() << "levels " << levels << " intensity " << intensity);
      const ColorQuantizer q(p);
      for (int b = 0; b < 256; b += 5)
        for (int g = 0; g < 256; g += 7)
          for (int r = 0; r < 256; r += 3) {
            const Bgr v{b, g, r};
            ASSERT_EQ(q.Quantize(v), QuantizeColorPlain(p, v)) << b << " " << g << " " << r;
          }
      for (int i = 0; i < 2000; ++i) {
        const Bgr v{static_cast<int>(rng() & 255), static_cast<int>(rng() & 255),
                    static_cast<int>(rng() & 255)};
        ASSERT_EQ(q.Quantize(v), QuantizeColorPlain(p, v));
      }
    }
}

TEST(NearestColorIndex, FindsTheFirstNearestLikeALinearScan) {
  std::mt19937 rng(99);
  for (int count : {1, 2, 17, 256, 4096, 5000}) {
    SCOPED_TRACE(count);
    // Random colours, a quarter of them repeating earlier ones, some on a coarse lattice so that
    // equal distances occur.
    std::vector<uint8_t> colors(3 * static_cast<size_t>(count));
    // Every fifth colour sits on a 32-step lattice, and every fourth after the first copies an
    // earlier one, so ties and duplicates test which index wins.
    for (int i = 0; i < count; ++i) {
      for (int ch = 0; ch < 3; ++ch)
        colors[3 * i + ch] = static_cast<uint8_t>(i % 5 == 1 ? (rng() % 9) * 32 : rng() & 255);
      if (i > 0 && i % 4 == 0) std::copy_n(&colors[3 * (rng() % i)], 3, &colors[3 * i]);
    }
    NearestColorIndex index;
    index.Build(colors.data(), count);
    const int queries = count > 1000 ? 300 : 3000;
    for (int q = 0; q < queries; ++q) {
      // Some blue and red queries snap to multiples of 16 and 32, landing at equal distances from
      // lattice colours.
      const int b = static_cast<int>(q % 3 ? rng() & 255
                                           : std::min<uint32_t>(255, (rng() % 17) * 16)),
                g = static_cast<int>(rng() & 255),
                r = static_cast<int>(q % 2 ? rng() & 255
                                           : std::min<uint32_t>(255, (rng() % 9) * 32));
      int best = 1 << 30, want = 0;
      for (int i = 0; i < count; ++i) {
        const int d = (b - colors[3 * i]) * (b - colors[3 * i]) +
                      (g - colors[3 * i + 1]) * (g - colors[3 * i + 1]) +
                      (r - colors[3 * i + 2]) * (r - colors[3 * i + 2]);
        // The strict < keeps the earliest index among equal distances, and Find must match that.
        if (d < best) {
          best = d;
          want = i;
        }
      }
      ASSERT_EQ(index.Find(b, g, r), want) << b << " " << g << " " << r;
    }
  }
}

TEST(ReduceColorSpace, EveryVariantEqualsTheStepByStepReduction) {
  // The six entries are blue, green, red triples, and the last repeats the first, so that tie must
  // resolve to entry 0.
  const uint8_t map[] = {0, 0, 0, 255, 255, 255, 20, 200, 90, 10, 10, 10, 128, 0, 250, 0, 0, 0};
  struct Setting {
    int r, g, b;
    uint32_t flags;
  } settings[] = {{2, 2, 2, 0},
                  {3, 5, 4, 0},
                  {6, 7, 6, kIntensityBit},
                  {2, 2, 2, kIntensityBit},
                  {1, 0, 256, 0},
                  {300, 256, 40, 0},
                  {20, 4, 2, kGreyscale},
                  {2, 2, 2, kGreyscale},
                  {5, 1, 1, kGreyscale},
                  {4, 4, 4, kUseCustomColorMap},
                  {4, 4, 4, kUseCustomColorMap | kIntensityBit}};
  const ImageBuffer source = RandomImage(37, 23, 11);
  for (const Setting& s : settings)
    for (uint32_t variant : kVariants) {
      const ColorReduction p{s.r, s.g, s.b, s.flags | variant, map, 6};
      SCOPED_TRACE(testing::Message() << s.r << "/" << s.g << "/" << s.b << " flags " << std::hex
                                      << (s.flags | variant));
      ImageBuffer fast = Copy(source), plain = Copy(source);
      // Only the top-left 33 x 21 of the 37 x 23 image is reduced. The full-buffer comparison
      // below therefore also covers the margin.
      ReduceColorSpace(fast, 33, 21, p);
      ReduceReference(plain, 33, 21, p);
      for (size_t i = 0; i < source.pixels.size(); ++i)
        ASSERT_EQ(fast.pixels[i], plain.pixels[i]) << i;
      // Margin and fourth byte untouched.
      for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 37; ++c) {
          if (r >= 21 || c >= 33) {
            ASSERT_EQ(fast.Row(r)[c], source.Row(r)[c]);
          }
          ASSERT_EQ(fast.Row(r)[c] >> 24, source.Row(r)[c] >> 24);
        }
    }
}

TEST(ReduceColorSpace, FullLevelsKeepTheImageInEveryVariant) {
  const ImageBuffer source = RandomImage(19, 9, 5);
  for (uint32_t variant : kVariants) {
    ImageBuffer image = Copy(source);
    // With 256 levels every byte value is a level, so each variant must return the image
    // unchanged.
    ReduceColorSpace(image, 19, 9, {256, 256, 256, variant, nullptr, 0});
    for (size_t i = 0; i < source.pixels.size(); ++i) ASSERT_EQ(image.pixels[i], source.pixels[i]);
  }
}

TEST(ReduceColorSpace, TwoLevelsGiveBlackOrFullChannels) {
  for (uint32_t variant : kVariants) {
    ImageBuffer image = RandomImage(32, 16, 9);
    ReduceColorSpace(image, 32, 16, {2, 2, 2, variant, nullptr, 0});
    for (size_t i = 0; i < image.pixels.size(); ++i)
      for (int v : {Blue(image.pixels[i]), Green(image.pixels[i]), Red(image.pixels[i])})
        ASSERT_TRUE(v == 0 || v == 255) << v;
  }
}

TEST(ReduceColorSpace, TwoLevelsWithIntensityRaiseAllThreeTogether) {
  ImageBuffer image = RandomImage(64, 64, 21);
  ReduceColorSpace(image, 64, 64, {2, 2, 2, kIntensityBit, nullptr, 0});
  bool sawRaised = false, sawPlain = false;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const int b = Blue(image.pixels[i]), g = Green(image.pixels[i]), r = Red(image.pixels[i]);
    // With the intensity bit the levels are 0 and 170, or 85 and 255 when all three channels are
    // raised together. Blue mod 170 tells the sets apart, since 0 and 170 divide by 170 and 85 and
    // 255 do not.
    const bool raised = b % 170 != 0;  // 85 or 255
    for (int v : {b, g, r}) {
      ASSERT_TRUE(raised ? (v == 85 || v == 255) : (v == 0 || v == 170))
          << b << " " << g << " " << r;
    }
    (raised ? sawRaised : sawPlain) = true;
  }
  EXPECT_TRUE(sawRaised && sawPlain);
}

TEST(ReduceColorSpace, OneOrZeroLevelsZeroTheComponent) {
  ImageBuffer image = RandomImage(16, 16, 2);
  const ImageBuffer source = Copy(image);
  // Red at 1 level and green at 0 zero those channels, while blue at 256 levels keeps its byte.
  ReduceColorSpace(image, 16, 16, {1, 0, 256, 0, nullptr, 0});
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    EXPECT_EQ(Red(image.pixels[i]), 0);
    EXPECT_EQ(Green(image.pixels[i]), 0);
    EXPECT_EQ(Blue(image.pixels[i]), Blue(source.pixels[i]));
  }
  // All counts 1 with the intensity bit: the increment is 255, so black or white.
  image = RandomImage(16, 16, 4);
  ReduceColorSpace(image, 16, 16, {1, 1, 1, kIntensityBit, nullptr, 0});
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t c = image.pixels[i] & 0xFFFFFF;
    EXPECT_TRUE(c == 0 || c == 0xFFFFFF) << std::hex << c;
  }
}

TEST(ReduceColorSpace, GreyscaleTwentyLevelsKeepsWhiteBelow256) {
  ImageBuffer image = Uniform(3, 2, Word(9, 255, 255, 255));
  ReduceColorSpace(image, 3, 2, {20, 3, 3, kGreyscale, nullptr, 0});
  // Pure white has grey 255. At 20 levels the step is 13, so 255 + 6 rounds down to 260, which is
  // past 255, and one step back gives 247.
  EXPECT_EQ(image.Row(1)[2], Word(9, 247, 247, 247));
}

TEST(ReduceColorSpace, GreyscaleTwoLevelCheckerboard) {
  struct Case {
    int grey, even, odd;
  } cases[] = {{60, 0, 0}, {100, 255, 0}, {128, 255, 0}, {200, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grey);
    ImageBuffer image = Uniform(4, 4, Word(0, c.grey, c.grey, c.grey));
    ReduceColorSpace(image, 4, 4, {2, 2, 2, kGreyscale | kDithering, nullptr, 0});
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int want = ((x + y) & 1) ? c.odd : c.even;
        EXPECT_EQ(image.Row(y)[x], Word(0, want, want, want)) << x << "," << y;
      }
  }
}

TEST(ReduceColorSpace, FloydSteinbergOnUniformGreyKeepsItsMean) {
  ImageBuffer image = Uniform(64, 64, Word(0, 128, 128, 128));
  ReduceColorSpace(image, 64, 64, {2, 2, 2, kGreyscale | kDithering | kFloydSteinberg, nullptr, 0});
  int64_t sum = 0;
  int whites = 0;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t c = image.pixels[i];
    // Greyscale writes one level into all three channels, and the fourth byte starts at 0, so each
    // word is pure black or pure white.
    ASSERT_TRUE(c == 0 || c == 0xFFFFFF) << std::hex << c;
    sum += Blue(c);
    whites += c != 0;
  }
  const double mean = static_cast<double>(sum) / 4096.0;
  // Passed-on errors keep the mean within 4 of 128, and more than 1000 whites rules out an
  // all-black result.
  EXPECT_NEAR(mean, 128.0, 4.0);
  EXPECT_GT(whites, 1000);
  // The same in colour: every channel's mean stays near its input.
  image = Uniform(64, 64, Word(0, 200, 100, 30));
  ReduceColorSpace(image, 64, 64, {2, 2, 2, kDithering | kFloydSteinberg, nullptr, 0});
  int64_t sums[3] = {0, 0, 0};
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    sums[0] += Blue(image.pixels[i]);
    sums[1] += Green(image.pixels[i]);
    sums[2] += Red(image.pixels[i]);
  }
  EXPECT_NEAR(sums[0] / 4096.0, 30.0, 4.0);
  EXPECT_NEAR(sums[1] / 4096.0, 100.0, 4.0);
  EXPECT_NEAR(sums[2] / 4096.0, 200.0, 4.0);
}

TEST(ReduceColorSpace, FloydSteinbergWithoutDitheringIsPlainRounding) {
  const uint8_t map[] = {0, 0, 0, 90, 160, 30};
  for (uint32_t mode :
       {0u, uint32_t{kGreyscale}, uint32_t{kIntensityBit}, uint32_t{kUseCustomColorMap}}) {
    SCOPED_TRACE(mode);
    ImageBuffer withFlag = RandomImage(21, 13, 8), plain = Copy(withFlag);
    // The source, map and counts are the same for both runs; only the Floyd-Steinberg flag
    // differs.
    ReduceColorSpace(withFlag, 21, 13, {3, 4, 5, mode | kFloydSteinberg, map, 2});
    ReduceColorSpace(plain, 21, 13, {3, 4, 5, mode, map, 2});
    for (size_t i = 0; i < plain.pixels.size(); ++i) ASSERT_EQ(withFlag.pixels[i], plain.pixels[i]);
  }
}

TEST(ReduceColorSpace, CustomMapPicksNearestEarliestAndNoMapChangesNothing) {
  // Entries 0 and 1 are both 10 away from blue 10; the earlier one wins.
  const uint8_t map[] = {0, 0, 0, 20, 0, 0, 0, 0, 250};
  ImageBuffer image = Uniform(2, 1, Word(0x11, 0, 0, 10));
  image.Row(0)[1] = Word(0x22, 240, 3, 3);
  ReduceColorSpace(image, 2, 1, {4, 4, 4, kUseCustomColorMap, map, 3});
  EXPECT_EQ(image.Row(0)[0], Word(0x11, 0, 0, 0));
  // Red 240, green 3, blue 3 lies nearest to entry 2, whose third byte, 250, is red.
  EXPECT_EQ(image.Row(0)[1], Word(0x22, 250, 0, 0));

  for (uint32_t variant : kVariants) {
    ImageBuffer none = RandomImage(8, 8, 1);
    const ImageBuffer source = Copy(none);
    // A zero count and a null map must each leave the image untouched in every variant.
    ReduceColorSpace(none, 8, 8, {4, 4, 4, kUseCustomColorMap | variant, map, 0});
    ReduceColorSpace(none, 8, 8, {4, 4, 4, kUseCustomColorMap | variant, nullptr, 3});
    for (size_t i = 0; i < source.pixels.size(); ++i) ASSERT_EQ(none.pixels[i], source.pixels[i]);
  }
}

}  // namespace
}  // namespace kelvaro
