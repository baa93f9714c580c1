#include "pipeline/resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "pipeline/resample.h"

namespace kelvaro {

bool ResizeImage(ImageBuffers& buffers, int newWidth, int newHeight, ImageBuffer* oldImage) {
  // Sizes are checked in 64 bits before anything is allocated.
  if (!ImageSizeAllowed(newWidth, newHeight, buffers.pixelLimit)) return false;
  const int oldWidth = buffers.imageWidth, oldHeight = buffers.imageHeight;
  // The working image that replaces the source at the end is allocated first, so that a failure
  // can only happen while nothing has changed.
  ImageBuffer newWorking;
  if (!newWorking.Allocate(newWidth, newHeight)) return false;
  // The source goes to workingImage. Swapping the two buffers puts exactly the image there (what a
  // row-by-row copy would give, without the copy); the old working buffer is what ReallocateImage
  // then replaces, so it is gone before the new image is filled.
  std::swap(buffers.image, buffers.workingImage);
  if (!ReallocateImage(buffers, newWidth, newHeight, newWidth, newHeight)) {
    std::swap(buffers.image, buffers.workingImage);
    return false;
  }
  const ResampleRange all{0, newWidth - 1, 0, newHeight - 1};
  ResampleArea(buffers.workingImage, oldWidth, oldHeight, newWidth, newHeight, all,
               ImageTarget(buffers.image));
  std::swap(buffers.workingImage, newWorking);
  if (oldImage) std::swap(*oldImage, newWorking);
  return true;
}

TargetSize LongSideSize(int longSide, int imageWidth, int imageHeight) {
  // The side goes through single precision: above 2^24 it is rounded to a float, and the float
  // nearest to 2^31 - 1 (2^31 itself) is held at the largest int.
  const double length = static_cast<double>(static_cast<float>(longSide));
  longSide = length >= 0x1p31 ? std::numeric_limits<int>::max() : static_cast<int>(length);
  const bool portrait = imageHeight > imageWidth;
  const int64_t shortSide = portrait ? imageWidth : imageHeight;
  const int64_t longImageSide = portrait ? imageHeight : imageWidth;
  int other = 0;
  if (longImageSide > 0) {
    // |L| * side < 2^31 * 2^31: the product is exact in double only up to 2^53, which covers
    // every image side up to 2^22 with any L and every L up to 2^24 with any side.
    const double product = std::nearbyint(length * static_cast<double>(shortSide));
    const double limit = 0x1p62;
    const int64_t rounded = static_cast<int64_t>(std::clamp(product, -limit, limit));
    other = static_cast<int>(std::clamp<int64_t>(
        rounded / longImageSide, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  return portrait ? TargetSize{other, longSide} : TargetSize{longSide, other};
}

TargetSize QuarterSize(int imageWidth, int imageHeight) {
  return {imageWidth >> 1, imageHeight >> 1};
}

}  // namespace kelvaro
