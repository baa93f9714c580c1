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

}  // namespace kelvaro
