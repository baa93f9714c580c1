#include "core/image_buffers.h"

namespace kelvaro {

bool ImageSizeAllowed(int64_t w, int64_t h) {
  return w >= 1 && h >= 1 && w <= kMaxImagePixels && h <= kMaxImagePixels &&
         w * h <= kMaxImagePixels;
}

bool ImageBuffer::Allocate(int w, int h) {
  if (!pixels.Allocate(static_cast<size_t>(w) * static_cast<size_t>(h))) return false;
  width = w;
  height = h;
  return true;
}

namespace {

// Allocates everything into fresh objects first and only then swaps them in, so a failure
// leaves the old buffers complete.
bool Reallocate(ImageBuffers& b, int imageWidth, int imageHeight, int allocatedWidth,
                int allocatedHeight, bool withWorkingImage) {
  if (!ImageSizeAllowed(allocatedWidth, allocatedHeight)) return false;
  ImageBuffer image, working;
  ZeroBuffer<uint8_t> line, previous, column;
  const size_t lineBytes = (static_cast<size_t>(allocatedWidth) + 1) * 4;
  if (!image.Allocate(allocatedWidth, allocatedHeight)) return false;
  if (withWorkingImage && !working.Allocate(allocatedWidth, allocatedHeight)) return false;
  if (!line.Allocate(lineBytes) || !previous.Allocate(lineBytes) ||
      !column.Allocate(3 * static_cast<size_t>(allocatedHeight) + 1)) {
    return false;
  }
  std::swap(b.image, image);
  if (withWorkingImage) std::swap(b.workingImage, working);
  b.lineBuffer.swap(line);
  b.previousLineBuffer.swap(previous);
  b.columnBuffer.swap(column);
  b.imageWidth = imageWidth;
  b.imageHeight = imageHeight;
  b.allocatedWidth = allocatedWidth;
  b.allocatedHeight = allocatedHeight;
  return true;
}

}  // namespace

bool AllocateImage(ImageBuffers& b, int width, int height) {
  return Reallocate(b, width, height, width, height, true);
}

bool ReallocateBuffers(ImageBuffers& b, int imageWidth, int imageHeight, int allocatedWidth,
                       int allocatedHeight) {
  return Reallocate(b, imageWidth, imageHeight, allocatedWidth, allocatedHeight, true);
}

bool ReallocateImage(ImageBuffers& b, int imageWidth, int imageHeight, int allocatedWidth,
                     int allocatedHeight) {
  return Reallocate(b, imageWidth, imageHeight, allocatedWidth, allocatedHeight, false);
}

}  // namespace kelvaro
