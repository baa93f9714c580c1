#include "pipeline/color_adjust.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelvaro {

uint8_t AdjustChannel(int v, int contrast, int brightness, int add) {
  const int64_t c = int64_t{contrast} + 128;
  const int64_t b = int64_t{brightness} + 128;
  // >> on a negative int64 is an arithmetic shift in C++20: division by 128 rounded down.
  const int64_t adjusted = (((int64_t{v} - 128) * c) >> 7) + b + add;
  return static_cast<uint8_t>(std::clamp<int64_t>(adjusted, 0, 255));
}

void AdjustColors(ImageBuffer& image, int width, int height, const ColorAdjustment& p) {
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  if (width <= 0 || height <= 0) return;

  // The new value of a channel depends only on its old byte, so one 256-entry table per channel
  // replaces the arithmetic. The tables are laid out as the shifted word parts they produce so
  // that the inner loop is three loads and two ors.
  std::array<uint32_t, 256> blueTable, greenTable, redTable;
  for (int v = 0; v < 256; ++v) {
    blueTable[v] = AdjustChannel(v, p.contrast, p.brightness, p.blueAdd);
    greenTable[v] = uint32_t{AdjustChannel(v, p.contrast, p.brightness, p.greenAdd)} << 8;
    redTable[v] = uint32_t{AdjustChannel(v, p.contrast, p.brightness, p.redAdd)} << 16;
  }
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      const uint32_t w = row[c];
      row[c] = (w & 0xFF000000u) | redTable[(w >> 16) & 0xFF] | greenTable[(w >> 8) & 0xFF] |
               blueTable[w & 0xFF];
    }
  }
}

}  // namespace kelvaro
