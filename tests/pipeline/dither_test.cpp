// The dithers of pipeline/dither.h: threshold maps, exact outputs of each kernel worked out by
// hand from the published weights, the fast forms against the plain reference, and the stage
// forms for the level reduction and the palettes.
#include "pipeline/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "core/options.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

ImageBuffer Grey(int w, int h, int value) {
  ImageBuffer image;
  EXPECT_TRUE(image.Allocate(w, h));
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<uint32_t>(value) * 0x010101u;
  return image;
}

using test::RandomImage;
ImageBuffer Copy(const ImageBuffer& src) { return test::CopyImage(src); }

// Black and white by the blue channel (the tests use grey images): 0..127 black, else white.
class BlackWhite : public ColorMatcher {
 public:
  uint32_t Match(uint32_t rgb) const override { return (rgb & 0xFF) < 128 ? 0 : 0xFFFFFF; }
};

// The image as 0 / 1 per pixel (black / white), row by row.
std::vector<std::vector<int>> Bits(const ImageBuffer& image, int w, int h) {
  std::vector<std::vector<int>> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rows[static_cast<size_t>(y)].push_back((image.Row(y)[x] & 0xFFFFFF) ? 1 : 0);
  return rows;
}

TEST(ThresholdMaps, BayerMatchesThePublishedMatrices) {
  const ThresholdMap m4 = BayerMap(4);
  const std::vector<uint16_t> bayer4 = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  EXPECT_EQ(m4.side, 4);
  EXPECT_EQ(m4.rank, bayer4);
  const ThresholdMap m8 = BayerMap(8);
  ASSERT_EQ(m8.side, 8);
  const std::vector<uint16_t> firstRows = {0,  32, 8,  40, 2,  34, 10, 42,
                                           48, 16, 56, 24, 50, 18, 58, 26};
  EXPECT_EQ(std::vector<uint16_t>(m8.rank.begin(), m8.rank.begin() + 16), firstRows);
}

// Each rank once, the same map every time, and blue: the mean rank of every 4 x 4 block stays
// much closer to the overall mean than in a random permutation, the low-frequency content that
// blue noise lacks.
TEST(ThresholdMaps, VoidAndClusterIsADeterministicBlueNoisePermutation) {
  const ThresholdMap m = VoidAndClusterMap(32);
  ASSERT_EQ(m.side, 32);
  std::vector<uint16_t> sorted = m.rank;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint16_t> all(1024);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all);
  EXPECT_EQ(VoidAndClusterMap(32).rank, m.rank);

  auto worstBlock = [](const std::vector<uint16_t>& rank) {
    double worst = 0;
    for (int by = 0; by < 32; by += 4)
      for (int bx = 0; bx < 32; bx += 4) {
        double sum = 0;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) sum += rank[static_cast<size_t>(y) * 32 + x];
        worst = std::max(worst, std::abs(sum / 16 - 511.5));
      }
    return worst;
  };
  std::vector<uint16_t> shuffled = all;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  EXPECT_LT(worstBlock(m.rank), worstBlock(shuffled) / 2);

  const ThresholdMap& blue = BlueNoiseMap();
  EXPECT_EQ(blue.side, 64);
  EXPECT_EQ(std::set<uint16_t>(blue.rank.begin(), blue.rank.end()).size(), 4096u);
}

// Grey 100 between black and white (spread 255, strength 100): a pixel of rank t becomes
// 100 + floor((2t - 15) * 255 / 32), white from t = 10 (+39) on, black at t = 9 (+23). So the
// ranks 10..15 of the published matrix are white.
TEST(OrderedDither, Bayer4OnGrey100WhitensRanks10To15) {
  ImageBuffer image = Grey(4, 4, 100);
  DitherImage(image, 4, 4, {DitherKind::kBayer4, false, 100}, BlackWhite(), {255, 255, 255});
  const std::vector<std::vector<int>> expected = {
      {0, 0, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}};
  EXPECT_EQ(Bits(image, 4, 4), expected);
}

// The same rule on the blue-noise map: white where 100 + floor((2t - 4095) * 255 / 8192) >= 128,
// that is t >= 2498: 1598 of the 4096 pixels.
TEST(OrderedDither, BlueNoiseOnGrey100WhitensRanksFrom2498) {
  ImageBuffer image = Grey(64, 64, 100);
  DitherImage(image, 64, 64, {DitherKind::kBlueNoise, false, 100}, BlackWhite(), {255, 255, 255});
  const ThresholdMap& map = BlueNoiseMap();
  int white = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool isWhite = (image.Row(y)[x] & 0xFFFFFF) != 0;
      white += isWhite;
      EXPECT_EQ(isWhite, map.rank[static_cast<size_t>(y) * 64 + x] >= 2498) << x << "," << y;
    }
  EXPECT_EQ(white, 1598);
}

// Grey 100 on 3 x 2 (or 4 x 2) pixels to black and white, worked by hand: each pixel reads
// 100 + round(sum of error * weight / divisor) (halves up), its error goes out by the weights.
// Floyd-Steinberg: (0,0) 0, err 100; (1,0) 100 + 700/16 = 144 -> white, err -111; (2,0)
// 100 - 777/16 = 51 -> black; (0,1) 100 + (500 - 333)/16 = 110 -> black; (1,1) 100 +
// (100 - 555 + 153 + 770)/16 = 129 -> white; (2,1) 100 + (-111 + 255 - 882)/16 = 54 -> black.
// Atkinson (/8, 6/8 spread): row 0 reads 100, 113, 127 (all black); row 1 reads 127, 158, 134.
// Sierra Lite (/4): row 0 reads 100, 150, 48; row 1 reads 99, 135, 52.
// Jarvis-Judice-Ninke (/48): row 0 reads 100, 115, 127; row 1 reads 135 (1656/48 = 34.5, half
// up), 123, 142.
// Sierra Lite serpentine on 4 x 2: row 0 reads 100, 150, 48, 124; row 1 runs right to left with
// the kernel mirrored and reads 131, 81, 126, 162 from the right.
TEST(ErrorDiffusion, SmallImagesMatchTheHandWorkedOutputs) {
  struct Case {
    const char* name;
    DitherKind kind;
    bool serpentine;
    int width;
    std::vector<std::vector<int>> expected;
  } cases[] = {
      {"Floyd-Steinberg", DitherKind::kFloydSteinberg, false, 3, {{0, 1, 0}, {0, 1, 0}}},
      {"Atkinson", DitherKind::kAtkinson, false, 3, {{0, 0, 0}, {0, 1, 1}}},
      {"Sierra Lite", DitherKind::kSierraLite, false, 3, {{0, 1, 0}, {0, 1, 0}}},
      {"Jarvis-Judice-Ninke", DitherKind::kJarvisJudiceNinke, false, 3, {{0, 0, 0}, {1, 0, 1}}},
      {"Sierra Lite 4 wide", DitherKind::kSierraLite, false, 4, {{0, 1, 0, 0}, {0, 1, 0, 1}}},
      {"Sierra Lite serpentine", DitherKind::kSierraLite, true, 4, {{0, 1, 0, 0}, {1, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool plain : {false, true}) {
      ImageBuffer image = Grey(c.width, 2, 100);
      const DitherSettings s{c.kind, c.serpentine, 100};
      plain ? DitherImagePlain(image, c.width, 2, s, BlackWhite(), {})
            : DitherImage(image, c.width, 2, s, BlackWhite(), {});
      EXPECT_EQ(Bits(image, c.width, 2), c.expected) << (plain ? "plain" : "fast");
    }
  }
}

// Strength scales the error: at 100 % the second pixel reads 100 + 700/16 = 144 (white), at
// 50 % 100 + 350/16 = 122 (black), at 0 % every pixel is its nearest colour.
TEST(ErrorDiffusion, StrengthScalesTheSpreadError) {
  for (auto [strength, second] : {std::pair{100, 1}, {50, 0}, {0, 0}}) {
    SCOPED_TRACE(strength);
    ImageBuffer image = Grey(2, 1, 100);
    DitherImage(image, 2, 1, {DitherKind::kFloydSteinberg, false, strength}, BlackWhite(), {});
    EXPECT_EQ(Bits(image, 2, 1), (std::vector<std::vector<int>>{{0, second}}));
  }
  ImageBuffer ordered = Grey(4, 4, 100);
  DitherImage(ordered, 4, 4, {DitherKind::kBayer8, false, 0}, BlackWhite(), {255, 255, 255});
  EXPECT_EQ(Bits(ordered, 4, 4), std::vector<std::vector<int>>(4, std::vector<int>(4, 0)));
}

// The fast forms against the reference on random images, every kind, both scan orders, three
// strengths, with the level quantiser and with a palette; the margin and the fourth byte stay.
TEST(DitherImage, EqualsThePlainReference) {
  ColorReduction levels;
  levels.redLevels = 3;
  levels.greenLevels = 4;
  levels.blueLevels = 2;
  const ColorQuantizer quantizer(levels);
  struct LevelMatcher : ColorMatcher {
    const ColorQuantizer& q;
    explicit LevelMatcher(const ColorQuantizer& qq) : q(qq) {}
    uint32_t Match(uint32_t rgb) const override { return q.QuantizeWord(rgb); }
  } levelMatcher(quantizer);
  const std::vector<uint32_t> colors = {0x000000, 0xFFFFFF, 0xFF004D, 0x29ADFF, 0x00E436,
                                        0x7E2553, 0xFFEC27};
  const PaletteMatcher paletteMatcher(colors);
  const ImageBuffer source = RandomImage(37, 23, 11);
  for (int k = 0; k < kDitherKindCount; ++k)
    for (bool serpentine : {false, true})
      for (int strength : {0, 37, 100})
        for (int m = 0; m < 2; ++m) {
          SCOPED_TRACE(testing::Message() << "kind " << k << " serpentine " << serpentine
                                          << " strength " << strength << " matcher " << m);
          const ColorMatcher& matcher = m == 0 ? static_cast<const ColorMatcher&>(levelMatcher)
                                               : paletteMatcher;
          const DitherSpread spread = m == 0 ? DitherSpread{255, 85, 127} : PaletteSpread(colors);
          const DitherSettings s{DitherKindOf(k), serpentine, strength};
          ImageBuffer fast = Copy(source), plain = Copy(source);
          DitherImage(fast, 31, 20, s, matcher, spread);
          DitherImagePlain(plain, 31, 20, s, matcher, spread);
          ASSERT_TRUE(std::equal(fast.pixels.data(), fast.pixels.data() + fast.pixels.size(),
                                 plain.pixels.data()));
          for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
              const uint32_t in = source.Row(y)[x], out = fast.Row(y)[x];
              if (x >= 31 || y >= 20) {
                ASSERT_EQ(out, in);
              } else {
                ASSERT_EQ(out >> 24, in >> 24);
              }
            }
        }
}

// The pattern method on grey 100 with black and white, worked by hand: the goals 100, 200, 45,
// 145, -10, 90, 190, 35, 135, -20, 80, 180, 25, 125, 225, 70 (colour plus the error so far)
// give 6 whites among the 16 candidates, so after the luma sort the ranks 10..15 of a 4 x 4
// map take white: the Bayer pattern of the threshold form. At strength 0 every candidate is
// the nearest colour.
TEST(PatternDither, MixesCandidatesThatAverageToTheColour) {
  const std::vector<uint32_t> bw = {0x000000, 0xFFFFFF};
  const PaletteMatcher matcher(bw);
  ImageBuffer image = Grey(4, 4, 100);
  PatternDither(image, 4, 4, DitherKind::kBayer4, 100, matcher);
  const std::vector<std::vector<int>> expected = {
      {0, 0, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}};
  EXPECT_EQ(Bits(image, 4, 4), expected);
  ImageBuffer flat = Grey(4, 4, 100);
  PatternDither(flat, 4, 4, DitherKind::kBayer4, 0, matcher);
  EXPECT_EQ(Bits(flat, 4, 4), std::vector<std::vector<int>>(4, std::vector<int>(4, 0)));
  // A hue the palette lacks is mixed from its neighbours: mid green from black, green, white.
  const std::vector<uint32_t> rgbw = {0x000000, 0x00FF00, 0xFFFFFF, 0xFF0000};
  ImageBuffer green;
  ASSERT_TRUE(green.Allocate(8, 8));
  std::fill(green.pixels.data(), green.pixels.data() + green.pixels.size(), 0x008000u);
  ApplyPaletteColors(green, 8, 8, rgbw, {DitherKind::kBayer8, false, 100});
  int greens = 0;
  for (size_t i = 0; i < green.pixels.size(); ++i) greens += green.pixels[i] == 0x00FF00u;
  EXPECT_EQ(greens, 32);  // half of the pixels: 0x80 is half of 0xFF
}

TEST(PatternDither, EqualsThePlainReference) {
  const std::vector<uint32_t> colors = {0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236,
                                        0x5F574F, 0xC2C3C7, 0xFFF1E8, 0xFF004D, 0xFFA300};
  const PaletteMatcher matcher(colors);
  const ImageBuffer source = RandomImage(70, 67, 19);
  for (DitherKind kind : {DitherKind::kBayer4, DitherKind::kBayer8, DitherKind::kBlueNoise})
    for (int strength : {0, 60, 100}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " strength " << strength);
      ImageBuffer fast = Copy(source), plain = Copy(source);
      PatternDither(fast, 66, 65, kind, strength, matcher);
      PatternDitherPlain(plain, 66, 65, kind, strength, colors);
      EXPECT_TRUE(std::equal(fast.pixels.data(), fast.pixels.data() + fast.pixels.size(),
                             plain.pixels.data()));
    }
}

TEST(PaletteMatcher, FindsTheFirstNearestColour) {
  std::mt19937 rng(5);
  std::vector<uint32_t> colors;
  for (int i = 0; i < 40; ++i) colors.push_back(rng() & 0xE0E0E0u);  // coarse: many ties
  const PaletteMatcher matcher(colors);
  for (int i = 0; i < 5000; ++i) {
    const uint32_t c = rng() & 0xFFFFFFu;
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t j = 0; j < colors.size(); ++j) {
      int64_t d = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const int64_t diff = static_cast<int64_t>((c >> shift) & 0xFF) - ((colors[j] >> shift) & 0xFF);
        d += diff * diff;
      }
      if (d < bestDistance) bestDistance = d, best = static_cast<int>(j);
    }
    ASSERT_EQ(matcher.Index(c), best);
    ASSERT_EQ(matcher.Match(c), colors[static_cast<size_t>(best)]);
  }
}

// The spread is the mean distance to the nearest other colour: black, white and grey 128 have
// nearest distances 128 * sqrt 3, 127 * sqrt 3, 127 * sqrt 3.
TEST(PaletteMatcher, SpreadIsTheMeanNearestNeighbourDistance) {
  const DitherSpread s = PaletteSpread({0x000000, 0xFFFFFF, 0x808080});
  const int expected = static_cast<int>(std::lround((128 + 127 + 127) * std::sqrt(3.0) / 3));
  EXPECT_EQ(s, (DitherSpread{expected, expected, expected}));
  EXPECT_EQ(PaletteSpread({0x123456}), (DitherSpread{0, 0, 0}));
}

// The depth stage with a dither: levels give only level values, grey gives only grey levels,
// and the result is DitherImage on the same candidates.
TEST(ReduceColorSpaceDithered, UsesTheStageCandidates) {
  const ImageBuffer source = RandomImage(29, 17, 3);
  ColorReduction levels;
  levels.redLevels = levels.greenLevels = levels.blueLevels = 2;
  ImageBuffer image = Copy(source);
  ReduceColorSpaceDithered(image, 29, 17, levels, {DitherKind::kAtkinson, true, 80});
  ImageBuffer expected = Copy(source);
  const ColorQuantizer q(levels);
  struct LevelMatcher : ColorMatcher {
    const ColorQuantizer& q;
    explicit LevelMatcher(const ColorQuantizer& qq) : q(qq) {}
    uint32_t Match(uint32_t rgb) const override { return q.QuantizeWord(rgb); }
  } m(q);
  DitherImagePlain(expected, 29, 17, {DitherKind::kAtkinson, true, 80}, m, {255, 255, 255});
  EXPECT_TRUE(std::equal(image.pixels.data(), image.pixels.data() + image.pixels.size(),
                         expected.pixels.data()));

  ColorReduction grey;
  grey.redLevels = grey.greenLevels = grey.blueLevels = 4;
  grey.optionFlags = kGreyscale;
  ImageBuffer g = Copy(source);
  ReduceColorSpaceDithered(g, 29, 17, grey, {DitherKind::kBlueNoise, false, 100});
  std::set<uint32_t> seen;
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 29; ++x) seen.insert(g.Row(y)[x] & 0xFFFFFF);
  for (uint32_t c : seen) EXPECT_TRUE(c == 0 || c == 0x555555 || c == 0xAAAAAA || c == 0xFFFFFF) << std::hex << c;
  EXPECT_GE(seen.size(), 3u);
}

}  // namespace
}  // namespace kelvaro
