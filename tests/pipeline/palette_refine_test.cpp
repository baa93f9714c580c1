// The refined palette generator: exact on images with few colours, the optimum on a grey ramp,
// deterministic, and below libimagequant's error on a Kodak image (Pillow as the oracle).
#include "pipeline/palette_refine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "core/color_params.h"
#include "pipeline/dither.h"
#include "pipeline/palette.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

ImageBuffer Copy(const ImageBuffer& src) { return test::CopyImage(src); }

// The error of mapping `image` to the refined palette of n colours (no dither).
double RefinedError(const ImageBuffer& image, int n, bool perceptual = false) {
  ImageBuffer mapped = Copy(image);
  RefineSettings s;
  s.perceptual = perceptual;
  const std::vector<uint32_t> colors = GenerateRefinedPalette(image, image.width, image.height, n, s);
  EXPECT_LE(static_cast<int>(colors.size()), n);
  ApplyPaletteColors(mapped, image.width, image.height, colors, {});
  return MeanSquaredError(image, mapped, image.width, image.height);
}

TEST(RefinedPalette, KeepsTheColoursOfAnImageWithFewerThanAsked) {
  const std::vector<uint32_t> colors = {0xFF004D, 0x29ADFF, 0x000000, 0xFFF1E8, 0x010101};
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(23, 9));
  std::mt19937 rng(3);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = colors[rng() % colors.size()];
  const std::vector<uint32_t> palette = GenerateRefinedPalette(image, 23, 9, 16);
  EXPECT_EQ(std::set<uint32_t>(palette.begin(), palette.end()),
            std::set<uint32_t>(colors.begin(), colors.end()));
  EXPECT_EQ(RefinedError(image, 16), 0.0);
  EXPECT_EQ(GenerateRefinedPalette(image, 23, 9, 16), palette);  // the same every time
  EXPECT_TRUE(GenerateRefinedPalette(image, 23, 9, 0).empty());
  EXPECT_TRUE(GenerateRefinedPalette(image, 0, 9, 16).empty());
}

// A ramp of the 256 greys to 4 colours: the best 4 levels split it into runs of 64, each of
// error (64^2 - 1) / 12 = 341.25, with the whites at 223.5 -> 224 or 223. The merge gives 600.9.
TEST(RefinedPalette, GreyRampReachesTheOptimum) {
  ImageBuffer ramp;
  ASSERT_TRUE(ramp.Allocate(256, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 256; ++x) ramp.Row(y)[x] = static_cast<uint32_t>(x) * 0x010101u;
  const double error = RefinedError(ramp, 4);
  EXPECT_LE(error, 341.25 + 0.5);
  ImageBuffer merged = Copy(ramp);
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  PaletteWorkspace ws;
  GeneratePalette(merged, 256, 4, 4, palette, ws);
  EXPECT_LT(error, MeanSquaredError(ramp, merged, 256, 4));
}

// kodim23 at 16 colours: below the error of Pillow's quantize(16, LIBIMAGEQUANT) (217.9 when
// measured; ours about 144), and the perceptual form still far below the merge.
TEST(RefinedPalette, BeatsLibimagequantOnAKodakImage) {
  KELVARO_REQUIRE_CORPUS();
  const std::string source = test::CorpusPath("kodak/kodim23.png");
  ImageBuffer image;
  ASSERT_TRUE(test::LoadPngWithLibpng(source, image));
  const double ours = RefinedError(image, 16);

  const std::string folder = test::MakeTempFolder("liq");
  const std::string out = folder + "/liq.png";
  const int status = test::RunCommand(
      "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + source +
      "').convert('RGB'); im.quantize(16, method=Image.Quantize.LIBIMAGEQUANT, "
      "dither=Image.Dither.NONE).convert('RGB').save('" + out + "')\" 2>/dev/null");
  ImageBuffer theirs;
  const bool haveOracle = status == 0 && test::LoadPngWithLibpng(out, theirs);
  std::filesystem::remove_all(folder);
  if (!haveOracle) GTEST_SKIP() << "Pillow with libimagequant is not installed";
  const double liq = MeanSquaredError(image, theirs, image.width, image.height);
  EXPECT_LT(ours, liq);

  ImageBuffer merged = Copy(image);
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  PaletteWorkspace ws;
  GeneratePalette(merged, image.width, image.height, 16, palette, ws);
  EXPECT_LT(RefinedError(image, 16, true), MeanSquaredError(image, merged, image.width, image.height));
}

}  // namespace
}  // namespace kelvaro
