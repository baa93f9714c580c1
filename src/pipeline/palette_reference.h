// The palette generation exactly as its steps are stated: insertion into the frequency list,
// merging with entries shifted out of the list, a scan from the front for every entry. Quadratic
// in the number of distinct keys; kept for the tests that prove GeneratePalette equal to it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image_buffers.h"

namespace kelvaro {

int GeneratePaletteReference(ImageBuffer& image, int width, int height, int paletteSize,
                             std::vector<uint32_t>& palette);

// What GeneratePaletteReference gives for one palette size: n, palette[0 .. n-1] and the
// top-left width x height pixels row by row.
struct ReferencePalette {
  int paletteSize = 0;
  int count = 0;
  std::vector<uint32_t> palette;
  std::vector<uint32_t> pixels;
};

// The reference for several sizes from one run of the merge: a run with a smaller size repeats
// every step of a run with a larger one and then goes on, so the state is recorded each time
// the list has shrunk to one of the sizes. `image` is not changed.
std::vector<ReferencePalette> GeneratePaletteReferenceForSizes(const ImageBuffer& image, int width,
                                                               int height, std::vector<int> sizes);

}  // namespace kelvaro
