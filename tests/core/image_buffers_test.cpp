/*
 * Checks allocation and reallocation of the pixel buffers: a fresh allocation sets the sizes and
 * clears the image, a refused size leaves the old image untouched, and a reallocation resizes the
 * image but keeps the working image's contents.
 */
#include "core/image_buffers.h"

#include <gtest/gtest.h>

namespace kelvaro {
namespace {

TEST(ImageBuffers, AllocateSetsSizesAndClears) {
  ImageBuffers b;
  ASSERT_TRUE(AllocateImage(b, 5, 3));
  EXPECT_EQ(b.imageWidth, 5);
  EXPECT_EQ(b.allocatedHeight, 3);
  EXPECT_EQ(b.lineBuffer.size(), 24u);
  EXPECT_EQ(b.columnBuffer.size(), 10u);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(b.image.Row(r)[c], 0u);
}

TEST(ImageBuffers, RefusedSizeKeepsOldImage) {
  ImageBuffers b;
  ASSERT_TRUE(AllocateImage(b, 4, 4));
  b.image.Row(1)[2] = 0x123456;
  // Zero, negative and over-large sizes are each refused, and after every refusal the 4 x 4 image
  // and its marked pixel are still there.
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {1 << 20, 1 << 20}}) {
    EXPECT_FALSE(AllocateImage(b, w, h));
    EXPECT_EQ(b.imageWidth, 4);
    EXPECT_EQ(b.image.Row(1)[2], 0x123456u);
  }
}

TEST(ImageBuffers, ReallocateImageKeepsWorkingImage) {
  ImageBuffers b;
  ASSERT_TRUE(AllocateImage(b, 4, 4));
  b.workingImage.Row(0)[0] = 7;
  ASSERT_TRUE(ReallocateImage(b, 2, 8, 2, 8));
  EXPECT_EQ(b.workingImage.Row(0)[0], 7u);
  EXPECT_EQ(b.image.width, 2);
  EXPECT_EQ(b.image.height, 8);
}

}  // namespace
}  // namespace kelvaro
