/*
 * Moves pixel rectangles between the image and flat word arrays, and exchanges the whole image
 * with a StoredImage. CopyPatch takes a snapshot. SwapPatch exchanges in place, so a second call
 * restores the first state. ExchangeImage allocates every new scratch buffer first and only then
 * swaps. After the exchange, the allocated size comes from the stored image's own buffer size, not
 * from its image size.
 */
#include "editing/pixel_patch.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvaro {

// Both loops assume the rectangle lies inside the image and `out`/`patch` hold width * height
// words; the callers clip first.
void CopyPatch(const ImageBuffer& image, const PatchRect& rect, uint32_t* out) {
  // A constant row size lets the move be a fixed-size copy.
  if (rect.width == kPatchFastWidth) {
    for (int r = 0; r < rect.height; ++r) {
      std::memcpy(out, image.Row(rect.y + r) + rect.x, kPatchFastWidth * sizeof(uint32_t));
      out += kPatchFastWidth;
    }
    return;
  }
  const size_t rowBytes = static_cast<size_t>(rect.width) * sizeof(uint32_t);
  for (int r = 0; r < rect.height; ++r) {
    std::memcpy(out, image.Row(rect.y + r) + rect.x, rowBytes);
    out += rect.width;
  }
}

void SwapPatch(ImageBuffer& image, const PatchRect& rect, uint32_t* patch) {
  for (int r = 0; r < rect.height; ++r) {
    uint32_t* row = image.Row(rect.y + r) + rect.x;
    // Exchanges the row's words one by one with the next width words of the patch.
    std::swap_ranges(row, row + rect.width, patch);
    patch += rect.width;
  }
}

bool ExchangeImage(ImageBuffers& b, StoredImage& stored) {
  const int width = stored.pixels.width, height = stored.pixels.height;
  if (width < 1 || height < 1 || stored.empty()) return false;
  // Everything is allocated before anything is exchanged, so a failure changes nothing.
  ImageBuffer working;
  ZeroBuffer<uint8_t> line, previous, column;
  const size_t lineBytes = (static_cast<size_t>(width) + 1) * 4;
  if (!working.Allocate(width, height) || !line.Allocate(lineBytes) ||
      !previous.Allocate(lineBytes) || !column.Allocate(3 * static_cast<size_t>(height) + 1)) {
    return false;
  }
  std::swap(b.image, stored.pixels);
  std::swap(b.workingImage, working);
  b.lineBuffer.swap(line);
  b.previousLineBuffer.swap(previous);
  b.columnBuffer.swap(column);
  // Stored now keeps the old image's size, alongside its pixels.
  std::swap(b.imageWidth, stored.imageWidth);
  std::swap(b.imageHeight, stored.imageHeight);
  b.allocatedWidth = width;
  b.allocatedHeight = height;
  return true;
}

}  // namespace kelvaro
