#include "core/image_buffers.h"

#include <algorithm>
#include <atomic>

namespace kelvaro {

namespace {

// Set at start-up, read by every allocation; atomic because "each" starts up one App per input
// on worker threads.
std::atomic<int64_t> maxImagePixels{kMaxImagePixels};
// The last refusal, for the loader of the same thread to read back.
thread_local bool limitRefused = false;
thread_local int64_t refusedWidth = 0, refusedHeight = 0;

}  // namespace

int64_t MaxImagePixels() { return maxImagePixels.load(std::memory_order_relaxed); }

void SetMaxImagePixels(int64_t pixels) {
  maxImagePixels.store(std::clamp<int64_t>(pixels, 1, kMaxImagePixels), std::memory_order_relaxed);
}

bool ParsePixelLimit(const char* text, int64_t& pixels) {
  if (!text) return false;
  int64_t value = 0;
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > (int64_t{1} << 40)) return false;
  }
  int shift = 0;
  if (*p == 'K' || *p == 'k') shift = 10;
  if (*p == 'M' || *p == 'm') shift = 20;
  if (*p == 'G' || *p == 'g') shift = 30;
  if (shift != 0) ++p;
  if (*p != '\0') return false;
  // Anything beyond 2^40 is far past the ceiling and is held there.
  pixels = value >= (int64_t{1} << (40 - shift)) ? int64_t{1} << 40 : value << shift;
  return true;
}

bool ImageSizeAllowed(int64_t w, int64_t h) {
  if (w < 1 || h < 1) return false;
  // Each side is checked first, so that the product cannot overflow.
  if (w <= maxImagePixels && h <= maxImagePixels && w * h <= maxImagePixels) return true;
  limitRefused = true;
  refusedWidth = w;
  refusedHeight = h;
  return false;
}

std::string SizeRefusalReason(int64_t w, int64_t h) {
  const std::string size = std::to_string(w) + " x " + std::to_string(h);
  if (w < 1 || h < 1) return size + " pixels: a side is below 1";
  if (w <= maxImagePixels && h <= maxImagePixels && w * h <= maxImagePixels) return "";
  const bool exact = w <= kMaxImagePixels && h <= kMaxImagePixels;
  return size + " pixels" + (exact ? " (" + std::to_string(w * h) + ")" : "") +
         " exceeds the pixel limit of " + std::to_string(maxImagePixels) + " (" +
         kMaxPixelsVariable + ")";
}

bool TakePixelLimitRefusal(int64_t& w, int64_t& h) {
  if (!limitRefused) return false;
  limitRefused = false;
  w = refusedWidth;
  h = refusedHeight;
  return true;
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
