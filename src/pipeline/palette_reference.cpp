#include "pipeline/palette_reference.h"

#include <algorithm>
#include <utility>

#include "core/app.h"
#include "pipeline/palette.h"

namespace kelvaro {

namespace {

int KeyDistance(uint32_t a, uint32_t b) {
  const int db = static_cast<int>(a & 63) - static_cast<int>(b & 63);
  const int dg = static_cast<int>((a >> 6) & 63) - static_cast<int>((b >> 6) & 63);
  const int dr = static_cast<int>((a >> 12) & 63) - static_cast<int>((b >> 12) & 63);
  return db * db + dg * dg + dr * dr;
}

}  // namespace

int GeneratePaletteReference(ImageBuffer& image, int width, int height, int paletteSize,
                             std::vector<uint32_t>& palette) {
  if (paletteSize <= 0) return 0;
  if (palette.size() < static_cast<size_t>(kPaletteCapacity)) palette.resize(kPaletteCapacity, 0);
  paletteSize = std::min(paletteSize, kPaletteCapacity);
  width = std::min(width, image.width);
  height = std::min(height, image.height);

  std::vector<uint32_t> counter(kColorKeyCount, 0);
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      const uint32_t k = ColorKeyOf(row[c]);
      ++counter[k];
      row[c] = k;
    }
  }

  std::vector<uint32_t> frequency(kColorKeyCount, 0);
  int n = 0;
  for (uint32_t k = 0; k < static_cast<uint32_t>(kColorKeyCount); ++k) {
    if (counter[k] == 0) continue;
    palette[n] = k;
    frequency[n] = counter[k];
    for (int p = n; p > 0 && frequency[p] > frequency[p - 1]; --p) {
      std::swap(palette[p], palette[p - 1]);
      std::swap(frequency[p], frequency[p - 1]);
    }
    ++n;
  }

  std::vector<uint32_t>& remap = counter;
  for (uint32_t k = 0; k < static_cast<uint32_t>(kColorKeyCount); ++k) remap[k] = k;

  if (n > paletteSize) {
    for (int threshold = 2;; ++threshold) {
      bool done = false;
      for (int i = n - 1; i >= 1 && !done; --i) {
        int j = 0;
        while (j < i && KeyDistance(palette[j], palette[i]) >= threshold) ++j;
        if (j == i) continue;
        frequency[j] += frequency[i];
        remap[palette[i]] = palette[j];
        for (int p = j; p > 0 && frequency[p] > frequency[p - 1]; --p) {
          std::swap(palette[p], palette[p - 1]);
          std::swap(frequency[p], frequency[p - 1]);
        }
        for (int p = i; p + 1 < n; ++p) {
          palette[p] = palette[p + 1];
          frequency[p] = frequency[p + 1];
        }
        --n;
        done = n <= paletteSize;
      }
      if (done) break;
    }
  }

  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      uint32_t k = row[c];
      while (remap[k] != k) k = remap[k];
      row[c] = ExpandColorKey(k);
    }
  }
  return n;
}

}  // namespace kelvaro
