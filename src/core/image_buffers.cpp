/*
 * Reads the user's pixel limit, checks buffer sizes against a limit and words a refusal, and
 * allocates the image buffers. Size checks come before any allocation: Reallocate tests the
 * allocated size with ImageSizeAllowed against b.pixelLimit, then builds every new buffer into
 * locals and swaps them in only when all succeeded. ZeroBuffer::Allocate calls AdviseHugePages for
 * large blocks.
 */
#include "core/image_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace kelvaro {

bool ParsePixelLimit(const char* text, int64_t& pixels) {
  if (!text) return false;
  int64_t value = 0;
  const char* p = text;
  // An empty string or a leading sign or blank is refused here, before any digit is read.
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Stopping at 2^40 while accumulating keeps value * 10 far below the int64 range, however long
    // the digit string.
    if (value > (int64_t{1} << 40)) return false;
  }
  int shift = 0;
  if (*p == 'K' || *p == 'k') shift = 10;
  if (*p == 'M' || *p == 'm') shift = 20;
  if (*p == 'G' || *p == 'g') shift = 30;
  if (shift != 0) ++p;
  // A suffix must end the text: "3M" reads as 3 << 20 = 3145728 pixels, while "3MB" or "3 M" is
  // refused.
  if (*p != '\0') return false;
  // Anything beyond 2^40 is far past the ceiling and is held there.
  pixels = value >= (int64_t{1} << (40 - shift)) ? int64_t{1} << 40 : value << shift;
  return true;
}

bool ImageSizeAllowed(int64_t w, int64_t h, int64_t limit) {
  if (w < 1 || h < 1) return false;
  // Each side is checked first, so that the product cannot overflow.
  return w <= limit && h <= limit && w * h <= limit;
}

SizeRefusal RefuseSize(int64_t w, int64_t h, int64_t limit, int64_t pixels) {
  // The product is formed only when both sides are at most 2^28, so it stays within 2^56.
  // Otherwise pixels stays 0 and SizeRefusalText leaves out the parenthesised count.
  const bool exact = w <= kMaxImagePixels && h <= kMaxImagePixels;
  return {w, h, pixels > 0 ? pixels : exact ? w * h : 0, limit};
}

std::string SizeRefusalText(const SizeRefusal& r) {
  return std::to_string(r.width) + " x " + std::to_string(r.height) + " pixels" +
         (r.pixels > 0 ? " (" + std::to_string(r.pixels) + ")" : "") +
         " exceeds the pixel limit of " + std::to_string(r.limit) + " (" + kMaxPixelsVariable +
         ")";
}

std::string SizeRefusalReason(int64_t w, int64_t h, int64_t limit) {
  // Tested before ImageSizeAllowed, so a zero or negative side gets its own wording rather than
  // the pixel-limit text.
  if (w < 1 || h < 1) {
    return std::to_string(w) + " x " + std::to_string(h) + " pixels: a side is below 1";
  }
  if (ImageSizeAllowed(w, h, limit)) return "";
  return SizeRefusalText(RefuseSize(w, h, limit));
}

void AdviseHugePages(void* p, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The start rounds up and the end rounds down to the page size, so only whole pages inside the
  // block are advised. With 4096-byte pages, p = 0x1010 and bytes = 0x3000 give from 0x2000 and to
  // 0x4000.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  // A block spanning no whole page leaves to <= from and nothing is advised; madvise's result is
  // not looked at.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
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
  // The limit is checked on the allocated size, which may exceed the image size passed alongside
  // it.
  if (!ImageSizeAllowed(allocatedWidth, allocatedHeight, b.pixelLimit)) return false;
  ImageBuffer image, working;
  ZeroBuffer<uint8_t> line, previous, column;
  // One pixel more than a row, at 4 bytes each.
  const size_t lineBytes = (static_cast<size_t>(allocatedWidth) + 1) * 4;
  if (!image.Allocate(allocatedWidth, allocatedHeight)) return false;
  if (withWorkingImage && !working.Allocate(allocatedWidth, allocatedHeight)) return false;
  if (!line.Allocate(lineBytes) || !previous.Allocate(lineBytes) ||
      !column.Allocate(3 * static_cast<size_t>(allocatedHeight) + 1)) {
    return false;
  }
  std::swap(b.image, image);
  // Without a working image the old workingImage is kept at whatever size it had.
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
