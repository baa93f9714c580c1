#include "pipeline/palette_reference.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "core/color_params.h"
#include "core/options.h"
#include "pipeline/palette.h"

namespace kelvaro {

namespace {

// The palette generation written out plainly, one pass per rule. Merge can be called again with a
// smaller target: it goes on from where the previous call stopped, as a single run with the smaller
// size would.
class ReferenceGenerator {
 public:
  ReferenceGenerator(std::vector<uint32_t>& palette) : palette_(palette) {}

  // Counts the keys of the image, replaces every pixel by its key and builds the frequency list
  // by insertion (most frequent first).
  void Count(ImageBuffer& image, int width, int height) {
    std::vector<uint32_t>& counter = remap_;
    counter.assign(kColorKeyCount, 0);
    for (int r = 0; r < height; ++r) {
      uint32_t* row = image.Row(r);
      for (int c = 0; c < width; ++c) {
        const uint32_t k = ColorKeyOf(row[c]);
        ++counter[k];
        row[c] = k;
      }
    }
    frequency_.assign(kColorKeyCount, 0);
    n_ = 0;
    for (uint32_t k = 0; k < static_cast<uint32_t>(kColorKeyCount); ++k) {
      if (counter[k] == 0) continue;
      palette_[n_] = k;
      frequency_[n_] = counter[k];
      for (int p = n_; p > 0 && frequency_[p] > frequency_[p - 1]; --p) {
        std::swap(palette_[p], palette_[p - 1]);
        std::swap(frequency_[p], frequency_[p - 1]);
      }
      ++n_;
    }
    for (uint32_t k = 0; k < static_cast<uint32_t>(kColorKeyCount); ++k) remap_[k] = k;
    threshold_ = 2;
    i_ = n_ - 1;
  }

  // Merges the closest entries until at most paletteSize remain, raising the distance
  // threshold after each full sweep.
  void Merge(int paletteSize) {
    if (n_ <= paletteSize) return;
    while (true) {
      for (; i_ >= 1; --i_) {
        int j = 0;
        while (j < i_ && ColorKeyDistance(palette_[j], palette_[i_]) >= threshold_) ++j;
        if (j == i_) continue;
        frequency_[j] += frequency_[i_];
        remap_[palette_[i_]] = palette_[j];
        for (int p = j; p > 0 && frequency_[p] > frequency_[p - 1]; --p) {
          std::swap(palette_[p], palette_[p - 1]);
          std::swap(frequency_[p], frequency_[p - 1]);
        }
        for (int p = i_; p + 1 < n_; ++p) {
          palette_[p] = palette_[p + 1];
          frequency_[p] = frequency_[p + 1];
        }
        --n_;
        if (n_ <= paletteSize) {
          --i_;  // a later call goes on with the next smaller i
          return;
        }
      }
      ++threshold_;
      i_ = n_ - 1;
    }
  }

  // The palette colour a pixel key ends as: the key it was merged into, followed to the end.
  uint32_t Map(uint32_t k) const {
    while (remap_[k] != k) k = remap_[k];
    return ExpandColorKey(k);
  }

  int Count() const { return n_; }

 private:
  std::vector<uint32_t>& palette_;
  std::vector<uint32_t> frequency_;
  std::vector<uint32_t> remap_;  // the counters until the list is built
  int n_ = 0;
  int threshold_ = 2;
  int i_ = 0;
};

}  // namespace

int GeneratePaletteReference(ImageBuffer& image, int width, int height, int paletteSize,
                             std::vector<uint32_t>& palette) {
  if (paletteSize <= 0) return 0;
  if (palette.size() < static_cast<size_t>(kPaletteCapacity)) palette.resize(kPaletteCapacity, 0);
  paletteSize = std::min(paletteSize, kPaletteCapacity);
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  ReferenceGenerator generator(palette);
  generator.Count(image, width, height);
  generator.Merge(paletteSize);
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) row[c] = generator.Map(row[c]);
  }
  return generator.Count();
}

std::vector<ReferencePalette> GeneratePaletteReferenceForSizes(const ImageBuffer& image, int width,
                                                               int height, std::vector<int> sizes) {
  width = std::max(0, std::min(width, image.width));
  height = std::max(0, std::min(height, image.height));
  std::sort(sizes.begin(), sizes.end(), std::greater<int>());
  std::vector<ReferencePalette> results;
  ImageBuffer keys;
  if (!keys.Allocate(std::max(width, 1), std::max(height, 1))) return results;
  for (int r = 0; r < height; ++r) std::copy_n(image.Row(r), width, keys.Row(r));
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  ReferenceGenerator generator(palette);
  generator.Count(keys, width, height);
  for (int size : sizes) {
    if (size <= 0) continue;
    generator.Merge(std::min(size, kPaletteCapacity));
    ReferencePalette result;
    result.paletteSize = size;
    result.count = generator.Count();
    result.palette.assign(palette.begin(), palette.begin() + result.count);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) result.pixels.push_back(generator.Map(keys.Row(r)[c]));
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace kelvaro
