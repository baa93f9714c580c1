#include "editing/geometry.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvaro {

namespace {

constexpr uint32_t kColorBits = 0x00FFFFFF;
constexpr uint32_t kFourthByte = 0xFF000000;

// The image's extent as far as the buffer really holds it (the main loop raises a size below
// 1 to 1 even when the buffers hold no pixel).
int UsableWidth(const ImageBuffers& b) { return std::min(b.imageWidth, b.image.width); }
int UsableHeight(const ImageBuffers& b) { return std::min(b.imageHeight, b.image.height); }

// Side of the square tiles in which a turn walks the image. Both the rows read and the rows
// written within a tile stay in the first-level cache: 32 rows of 32 pixels are 4 KiB on each
// side. 16 and 64 measured slower on the 12 MP photo.
constexpr int kTurnTile = 32;

// Writes the turned copy of the w x h image `from` into `to` (h columns, w rows).
void Turn(const ImageBuffer& from, int w, int h, ImageBuffer& to, bool clockwise) {
  for (int r0 = 0; r0 < w; r0 += kTurnTile) {
    const int rEnd = std::min(r0 + kTurnTile, w);
    for (int c0 = 0; c0 < h; c0 += kTurnTile) {
      const int cEnd = std::min(c0 + kTurnTile, h);
      for (int r = r0; r < rEnd; ++r) {
        uint32_t* out = to.Row(r);
        if (clockwise) {
          // New (r, c) takes old (h - 1 - c, r).
          for (int c = c0; c < cEnd; ++c) out[c] = from.Row(h - 1 - c)[r] & kColorBits;
        } else {
          // New (r, c) takes old (c, w - 1 - r).
          const int column = w - 1 - r;
          for (int c = c0; c < cEnd; ++c) out[c] = from.Row(c)[column] & kColorBits;
        }
      }
    }
  }
}

bool Rotate(ImageBuffers& b, bool clockwise) {
  const int w = b.imageWidth, h = b.imageHeight;
  if (w < 1 || h < 1 || w > b.image.width || h > b.image.height || !b.image.pixels.data())
    return false;
  if (!ImageSizeAllowed(h, w)) return false;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);

  // Everything is allocated before anything changes, so a failure keeps the old image. The
  // turned image writes every one of its pixels, so it may take the old working image's memory
  // when that holds exactly w x h pixels: no clearing is needed, and pages the colour pipeline
  // has already touched cost no page faults. The working image itself becomes a fresh cleared
  // buffer, which costs nothing until the next pipeline run fills it.
  ImageBuffer turned, working;
  ZeroBuffer<uint8_t> line, previous, column;
  const bool reuse =
      b.workingImage.pixels.data() != nullptr && b.workingImage.pixels.size() == count;
  if (!reuse && !turned.Allocate(h, w)) return false;
  const size_t lineBytes = (static_cast<size_t>(h) + 1) * 4;
  if (!working.Allocate(h, w) || !line.Allocate(lineBytes) || !previous.Allocate(lineBytes) ||
      !column.Allocate(3 * static_cast<size_t>(w) + 1)) {
    return false;
  }
  if (reuse) {
    turned.pixels.swap(b.workingImage.pixels);
    turned.width = h;
    turned.height = w;
  }

  Turn(b.image, w, h, turned, clockwise);

  std::swap(b.image, turned);
  std::swap(b.workingImage, working);
  b.lineBuffer.swap(line);
  b.previousLineBuffer.swap(previous);
  b.columnBuffer.swap(column);
  b.imageWidth = b.allocatedWidth = h;
  b.imageHeight = b.allocatedHeight = w;
  return true;
}

}  // namespace

void FlipX(ImageBuffers& b) {
  const int w = UsableWidth(b), h = UsableHeight(b);
  if (w < 2 || h < 1 || b.lineBuffer.size() < static_cast<size_t>(w) * 4) return;
  uint32_t* line = reinterpret_cast<uint32_t*>(b.lineBuffer.data());
  for (int r = 0; r < h; ++r) {
    uint32_t* row = b.image.Row(r);
    std::memcpy(line, row, static_cast<size_t>(w) * 4);
    const uint32_t* last = line + (w - 1);
    for (int c = 0; c < w; ++c) row[c] = (row[c] & kFourthByte) | (last[-c] & kColorBits);
  }
}

void FlipY(ImageBuffers& b) {
  // Rows are exchanged pairwise, whole rows at a time: the same result as reversing every
  // column, without walking the image down its columns (one cache miss per pixel).
  const int w = UsableWidth(b), h = UsableHeight(b);
  if (w < 1) return;
  for (int r = 0; r < h / 2; ++r) {
    uint32_t* top = b.image.Row(r);
    uint32_t* bottom = b.image.Row(h - 1 - r);
    for (int c = 0; c < w; ++c) {
      const uint32_t t = top[c], u = bottom[c];
      top[c] = (t & kFourthByte) | (u & kColorBits);
      bottom[c] = (u & kFourthByte) | (t & kColorBits);
    }
  }
}

bool RotateRight(ImageBuffers& buffers) { return Rotate(buffers, true); }
bool RotateLeft(ImageBuffers& buffers) { return Rotate(buffers, false); }

bool ClampEditRect(const ImageBuffers& b, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                   PixelRect& rect) {
  const int w = UsableWidth(b), h = UsableHeight(b);
  if (w < 1 || h < 1) return false;
  auto clampX = [&](int64_t x) { return static_cast<int>(std::clamp<int64_t>(x, 0, w - 1)); };
  auto clampY = [&](int64_t y) { return static_cast<int>(std::clamp<int64_t>(y, 0, h - 1)); };
  rect.left = std::min(clampX(x1), clampX(x2));
  rect.right = std::max(clampX(x1), clampX(x2));
  rect.top = std::min(clampY(y1), clampY(y2));
  rect.bottom = std::max(clampY(y1), clampY(y2));
  return rect.right - rect.left >= 1 && rect.bottom - rect.top >= 1;
}

bool CropImage(ImageBuffers& b, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  PixelRect rect;
  if (!ClampEditRect(b, x1, y1, x2, y2, rect)) return false;
  // Top row first and left to right: every source pixel lies at or after its destination in
  // memory, so none is overwritten before it has been read.
  const int columns = rect.right - rect.left + 1, rows = rect.bottom - rect.top + 1;
  for (int r = 0; r < rows; ++r) {
    const uint32_t* from = b.image.Row(rect.top + r) + rect.left;
    uint32_t* to = b.image.Row(r);
    for (int c = 0; c < columns; ++c) to[c] = (to[c] & kFourthByte) | (from[c] & kColorBits);
  }
  b.imageWidth = columns;
  b.imageHeight = rows;
  return true;
}

}  // namespace kelvaro
