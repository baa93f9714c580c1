#include "editing/pen.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

// The largest h with h * h <= v, for 0 <= v < 2^63.
int64_t IntegerSquareRoot(int64_t v) {
  int64_t h = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (h > 0 && h * h > v) --h;
  while ((h + 1) * (h + 1) <= v) ++h;
  return h;
}

// Whether the disc covers every pixel of the image: a disc is convex, so covering the four
// corner pixels is enough.
bool DiscCoversImage(int64_t x, int64_t y, int64_t penSize, int w, int h) {
  const int64_t s2 = penSize * penSize;
  for (int64_t cx : {int64_t{0}, int64_t{w} - 1}) {
    for (int64_t cy : {int64_t{0}, int64_t{h} - 1}) {
      // Each distance is checked first, so the squares stay below 2^62.
      if (std::abs(cx - x) > penSize || std::abs(cy - y) > penSize) return false;
      if ((cx - x) * (cx - x) + (cy - y) * (cy - y) > s2) return false;
    }
  }
  return true;
}

}  // namespace

uint32_t PenColor(int red, int green, int blue) {
  return static_cast<uint32_t>((red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
}

void StampPen(ImageBuffer& image, int imageWidth, int imageHeight, int x, int y, int penSize,
              uint32_t color) {
  const int w = std::min(imageWidth, image.width), h = std::min(imageHeight, image.height);
  if (penSize < 0 || w < 1 || h < 1) return;
  // All in 64 bits: penSize^2 reaches 2^62, and a centre may lie far outside the image.
  const int64_t s = penSize, s2 = s * s;
  const int64_t first = std::max<int64_t>(-s, -int64_t{y});
  const int64_t last = std::min<int64_t>(s, int64_t{h} - 1 - y);
  color &= 0x00FFFFFF;
  for (int64_t dy = first; dy <= last; ++dy) {
    // The row's span: |dx| <= floor(sqrt(s^2 - dy^2)), cut to the image.
    const int64_t half = IntegerSquareRoot(s2 - dy * dy);
    const int64_t left = std::max<int64_t>(int64_t{x} - half, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + half, int64_t{w} - 1);
    uint32_t* row = image.Row(static_cast<int>(y + dy));
    for (int64_t c = left; c <= right; ++c) row[c] = (row[c] & 0xFF000000u) | color;
  }
}

void StampLine(ImageBuffer& image, int imageWidth, int imageHeight, int x0, int y0, int x1, int y1,
               int penSize, uint32_t color) {
  const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  const int64_t n = std::max(std::abs(dx), std::abs(dy));
  if (n == 0 || penSize < 0) return;
  const int w = std::min(imageWidth, image.width), h = std::min(imageHeight, image.height);
  const float stepX = static_cast<float>(dx) / static_cast<float>(n);
  const float stepY = static_cast<float>(dy) / static_cast<float>(n);
  float px = static_cast<float>(x0), py = static_cast<float>(y0);
  for (int64_t i = 0; i < n; ++i) {
    // nearbyint rounds in the current mode, which is to nearest with halves to even.
    const int64_t x = static_cast<int64_t>(std::nearbyint(px));
    const int64_t y = static_cast<int64_t>(std::nearbyint(py));
    const int xi = static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    const int yi = static_cast<int>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    StampPen(image, imageWidth, imageHeight, xi, yi, penSize, color);
    if (w >= 1 && h >= 1 && DiscCoversImage(xi, yi, penSize, w, h)) return;
    px += stepX;
    py += stepY;
  }
}

RgbColor PickColor(const ImageBuffer& image, int imageWidth, int imageHeight, int x, int y) {
  const int w = std::min(imageWidth, image.width), h = std::min(imageHeight, image.height);
  if (w < 1 || h < 1) return {0, 0, 0};
  const uint32_t p = image.Row(std::clamp(y, 0, h - 1))[std::clamp(x, 0, w - 1)];
  return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF),
          static_cast<int>(p & 0xFF)};
}

}  // namespace kelvaro
