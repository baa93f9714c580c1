/*
 * Checks ResizeImage, which resizes the image in an ImageBuffers in place, against models built in
 * the test: a per-axis halving average, pixel repetition on doubling, and the plain area resampler
 * on a padded source. It also pins fixed results for tiny, degenerate and refused sizes. Each test
 * snapshots the pixels before the call, then compares the image, its size fields and the working
 * image. LongSideSize and QuarterSize are checked as the size calculators whose results feed
 * ResizeImage.
 */
#include "pipeline/resize.h"

#include <gtest/gtest.h>

#include <random>

#include "pipeline/resample.h"

namespace kelvaro {
namespace {

// Shift 0, 8 or 16 picks the lowest, middle or third byte of a packed pixel.
uint32_t Channel(uint32_t p, int shift) { return p >> shift & 0xFF; }

// An image of w x h random pixels (fourth byte 0).
ImageBuffers RandomImage(int w, int h, uint32_t seed) {
  ImageBuffers b;
  EXPECT_TRUE(AllocateImage(b, w, h));
  std::mt19937 rng(seed);
  // The mask keeps the fourth byte at 0, which the halving test then requires of every output
  // pixel.
  for (size_t i = 0; i < b.image.pixels.size(); ++i) b.image.pixels[i] = rng() & 0xFFFFFF;
  return b;
}

TEST(ResizeImage, HalvingAveragesEachBlockPerAxis) {
  ImageBuffers b = RandomImage(640, 480, 1);
  // A separate copy is needed because ResizeImage overwrites b.image, and the comparison reads the
  // 640 by 480 source afterwards.
  const ImageBuffer before = [&] {
    ImageBuffer copy;
    EXPECT_TRUE(copy.Allocate(640, 480));
    std::copy(b.image.pixels.data(), b.image.pixels.data() + 640 * 480, copy.pixels.data());
    return copy;
  }();
  ASSERT_TRUE(ResizeImage(b, 320, 240));
  EXPECT_EQ(b.imageWidth, 320);
  EXPECT_EQ(b.imageHeight, 240);
  EXPECT_EQ(b.allocatedWidth, 320);
  EXPECT_EQ(b.image.width, 320);
  for (int r = 0; r < 240; ++r) {
    for (int c = 0; c < 320; ++c) {
      const uint32_t got = b.image.Row(r)[c];
      ASSERT_EQ(got >> 24, 0u);
      for (int shift : {0, 8, 16}) {
        const uint32_t a = Channel(before.Row(2 * r)[2 * c], shift),
                       bb = Channel(before.Row(2 * r)[2 * c + 1], shift);
        const uint32_t cc = Channel(before.Row(2 * r + 1)[2 * c], shift),
                       d = Channel(before.Row(2 * r + 1)[2 * c + 1], shift);
        // Each axis halves with its remainder discarded: within 1 below the exact mean.
        const uint32_t expected = (((a + bb) >> 1) + ((cc + d) >> 1)) >> 1;
        ASSERT_EQ(Channel(got, shift), expected) << r << "," << c;
        // With a = 0, bb = 1, cc = 1, d = 2: ((1 >> 1) + (3 >> 1)) >> 1 = 0, while 4 / 4 = 1, so
        // these bounds allow exactly that one-step shortfall.
        ASSERT_LE(expected, (a + bb + cc + d) / 4);
        ASSERT_GE(expected + 1, (a + bb + cc + d) / 4);
      }
    }
  }
  // After the resize the working image must be all zeros at the new 320 by 240 size.
  for (size_t i = 0; i < b.workingImage.pixels.size(); ++i) ASSERT_EQ(b.workingImage.pixels[i], 0u);
  EXPECT_EQ(b.workingImage.width, 320);
  EXPECT_EQ(b.workingImage.height, 240);
}

TEST(ResizeImage, DoublingRepeatsEachPixel) {
  ImageBuffers b = RandomImage(100, 100, 2);
  std::vector<uint32_t> before(b.image.pixels.data(), b.image.pixels.data() + 100 * 100);
  ASSERT_TRUE(ResizeImage(b, 200, 200));
  for (int r = 0; r < 200; ++r)
    for (int c = 0; c < 200; ++c)
      ASSERT_EQ(b.image.Row(r)[c], before[(r / 2) * 100 + c / 2]) << r << "," << c;
}

TEST(ResizeImage, ReadsTheSourceWithItsAllocatedStride) {
  ImageBuffers b;
  // The 30 by 20 image sits in a 47 by 25 allocation, so rows are 47 pixels apart; stepping by 30
  // would read margin pixels.
  ASSERT_TRUE(ReallocateBuffers(b, 30, 20, 47, 25));  // margin as the JPEG decoder leaves it
  std::mt19937 rng(3);
  for (size_t i = 0; i < b.image.pixels.size(); ++i) b.image.pixels[i] = rng() & 0xFFFFFF;
  ImageBuffer copy;
  ASSERT_TRUE(copy.Allocate(47, 25));
  std::copy(b.image.pixels.data(), b.image.pixels.data() + 47 * 25, copy.pixels.data());
  ASSERT_TRUE(ResizeImage(b, 13, 11));
  ImageBuffer expected;
  ASSERT_TRUE(expected.Allocate(13, 11));
  // The model is given the 30 by 20 image size and the 47-wide copy, so a mismatch points at
  // ResizeImage's stride or range handling.
  ResampleAreaPlain(copy, 30, 20, 13, 11, ResampleRange{0, 12, 0, 10}, ImageTarget(expected));
  for (size_t i = 0; i < 13 * 11; ++i) ASSERT_EQ(b.image.pixels[i], expected.pixels[i]) << i;
}

TEST(ResizeImage, WhiteThreeByThreeToTwoByTwo) {
  ImageBuffers b;
  ASSERT_TRUE(AllocateImage(b, 3, 3));
  for (size_t i = 0; i < 9; ++i) b.image.pixels[i] = 0xFFFFFF;
  ASSERT_TRUE(ResizeImage(b, 2, 2));
  // A white source comes out as 0xFD per channel rather than 0xFF, and the test pins that exact
  // value.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(b.image.pixels[i], 0xFDFDFDu);
}

// A side of 1, or a reduction beyond 512:1, gives a black image of the new size.
TEST(ResizeImage, DegenerateTargetsGiveBlack) {
  struct Case {
    int w, h, newW, newH;
  };
  // The last case takes 2000 columns to 2, a 1000:1 reduction; the others ask for a side of 1.
  const Case cases[] = {{8, 8, 1, 8}, {8, 8, 8, 1}, {3, 2, 1, 1}, {2000, 3, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.newW << "x" << c.newH);
    ImageBuffers b;
    ASSERT_TRUE(AllocateImage(b, c.w, c.h));
    for (size_t i = 0; i < b.image.pixels.size(); ++i) b.image.pixels[i] = 0xFFFFFF;
    ASSERT_TRUE(ResizeImage(b, c.newW, c.newH));
    EXPECT_EQ(b.imageWidth, c.newW);
    EXPECT_EQ(b.imageHeight, c.newH);
    for (size_t i = 0; i < b.image.pixels.size(); ++i) ASSERT_EQ(b.image.pixels[i], 0u);
  }
}

// A side below 1 or a size beyond the pixel bound is refused before anything is allocated or moved.
TEST(ResizeImage, RefusedSizesChangeNothing) {
  ImageBuffers b = RandomImage(6, 5, 4);
  b.workingImage.pixels[3] = 0xABCDEF;
  const uint32_t* imagePixels = b.image.pixels.data();
  const uint32_t* workingPixels = b.workingImage.pixels.data();
  const uint32_t first = b.image.pixels[0];
  // Zero and negative sides on each axis, plus 65536 by 65536 and 2^29 by 1.
  const std::pair<int, int> refused[] = {{0, 5},      {5, 0}, {-4, 3}, {3, -1}, {1 << 16, 1 << 16},
                                         {1 << 29, 1}};
  for (auto [w, h] : refused) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    EXPECT_FALSE(ResizeImage(b, w, h));
    EXPECT_EQ(b.imageWidth, 6);
    EXPECT_EQ(b.imageHeight, 5);
    EXPECT_EQ(b.allocatedWidth, 6);
    EXPECT_EQ(b.image.pixels.data(), imagePixels);
    EXPECT_EQ(b.workingImage.pixels.data(), workingPixels);
    EXPECT_EQ(b.image.pixels[0], first);
    EXPECT_EQ(b.workingImage.pixels[3], 0xABCDEFu);
  }
  // "4" on an image one pixel high asks for a height of 0: refused the same way.
  const TargetSize quarter = QuarterSize(6, 1);
  EXPECT_EQ(quarter.height, 0);
  EXPECT_FALSE(ResizeImage(b, quarter.width, quarter.height));
}

TEST(BatchSizes, LongSideAndQuarter) {
  struct Case {
    int longSide, w, h, newW, newH;
  };
  // The longer side becomes longSide and the other is scaled and truncated toward zero: 3 by 2 to
  // 100 gives 66 (from 66.67), 4000 by 3000 to 7 gives 5 (from 5.25), and 40 by 30 to -10 gives -7
  // (from -7.5).
  const Case cases[] = {
      {800, 1600, 1200, 800, 600}, {800, 1200, 1600, 600, 800},
      {640, 500, 500, 640, 640},   {100, 3, 2, 100, 66},
      {100, 2, 3, 66, 100},        {7, 4000, 3000, 7, 5},
      {-10, 40, 30, -10, -7},      {5, 0, 0, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vl" << c.longSide << " on " << c.w << "x" << c.h);
    const TargetSize t = LongSideSize(c.longSide, c.w, c.h);
    EXPECT_EQ(t.width, c.newW);
    EXPECT_EQ(t.height, c.newH);
  }
  // Each side is halved with the remainder dropped: 101 / 2 = 50 and 51 / 2 = 25.
  const TargetSize q = QuarterSize(101, 51);
  EXPECT_EQ(q.width, 50);
  EXPECT_EQ(q.height, 25);
  ImageBuffers b = RandomImage(101, 51, 5);
  ASSERT_TRUE(ResizeImage(b, q.width, q.height));
  EXPECT_EQ(b.imageWidth, 50);
  EXPECT_EQ(b.imageHeight, 25);
}

}  // namespace
}  // namespace kelvaro
