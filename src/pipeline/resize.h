// Resizing the image itself by area averaging, and the target sizes of batch mode's "vl" and "4".
#pragma once

#include "core/image_buffers.h"

namespace kelvaro {

// Resamples the imageWidth x imageHeight image to newWidth x newHeight with ResampleArea.
// The current image becomes the source in workingImage; image is reallocated (cleared) at the new
// size through ReallocateImage and filled with the area averages (fourth byte 0); workingImage is
// then a cleared newWidth x newHeight buffer, and imageWidth/imageHeight are the new size.
// A new width or height of 1 gives an all-black image (the resampler needs 2 x 2).
// Returns false and changes nothing when a side is below 1, the size is beyond ImageSizeAllowed,
// or the buffers cannot be had. The caller raises pipelineRequest = 1 after a true result.
// With `oldImage`, the old image's buffer (untouched, at its allocated size) goes there instead
// of being freed: the undo history keeps it without a copy.
bool ResizeImage(ImageBuffers& buffers, int newWidth, int newHeight,
                 ImageBuffer* oldImage = nullptr);

struct TargetSize {
  int width;
  int height;
};

// Batch "vl": the longer side gets float(longSide) (exact up to 2^24; held in the int range), the
// other keeps the proportion: round(float(longSide) * shortSide) / longSideOfImage, the product in
// double, rounded half to even, the quotient truncated. A square image counts as landscape. The
// result is held in the int range; a non-positive image side gives {longSide, 0}.
TargetSize LongSideSize(int longSide, int imageWidth, int imageHeight);

// Batch "4": half of each side, rounded down (101 x 51 gives 50 x 25).
TargetSize QuarterSize(int imageWidth, int imageHeight);

}  // namespace kelvaro
