// Any bytes as a colour-map file, then the loaded map used by the colour-space reduction.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "formats/palette_file.h"
#include "pipeline/color_reduce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro;
  static std::vector<uint8_t> colorMap(3 * kColorMapCapacity, 0);
  int count = 0;
  if (ParseColorMapFile(data, size, colorMap, count) != PaletteFileError::kNone) return 0;
  if (count < 0 || count > kColorMapCapacity) std::abort();
  // A small image quantised to the map: every pixel must become a map colour.
  ImageBuffer image;
  if (!image.Allocate(4, 3)) return 0;
  for (size_t i = 0; i < 12; ++i) image.pixels[i] = size > i ? data[i] * 0x010203u : 0x808080u;
  ReduceColorSpace(image, 4, 3, {4, 4, 4, kUseCustomColorMap, colorMap.data(), count});
  if (count == 0) return 0;
  for (size_t i = 0; i < 12; ++i) {
    const uint32_t w = image.pixels[i];
    bool found = false;
    for (int e = 0; e < count && !found; ++e)
      found = colorMap[3 * e] == (w & 0xFF) && colorMap[3 * e + 1] == ((w >> 8) & 0xFF) &&
              colorMap[3 * e + 2] == ((w >> 16) & 0xFF);
    if (!found) std::abort();
  }
  return 0;
}
