// Palette stage: a palette built from the image (GeneratePalette) or a loaded one
// (ApplyCustomPalette), and the index lookup of the 8-bit palette view.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/color_key.h"
#include "core/image_buffers.h"

namespace kelvaro {

// Scratch of GeneratePalette, kept between runs so that the 3 MiB of tables are allocated once.
struct PaletteWorkspace {
  std::vector<uint32_t> counters;   // per key: pixel count, then the remap table
  std::vector<uint32_t> frequency;  // parallel to the palette list
  std::vector<uint64_t> tagOfKey;   // per key: its place in the list order while merging
  std::vector<uint32_t> colors;     // per key: the expanded colour of its final palette entry
};

// Builds the palette of the top-left width x height pixels and maps them to it: keys counted,
// listed by falling frequency (ascending key among equals), the rarest merged into the first
// entry within a squared 6-bit distance below T, T = 2, 3, .. until at most paletteSize remain.
// Writes palette[0 .. n-1] (palette is grown to kPaletteCapacity if it is smaller) and returns
// n; with paletteSize <= 0 nothing changes and 0 is returned. paletteSize above the capacity is
// used as the capacity.
//
// The result equals GeneratePaletteReference bit for bit. The list is an ordered set of
// (frequency, arrival) tags, so that an entry moves without shifting the others; the first
// entry within the threshold is found either by scanning the list front or by probing the keys
// of the threshold ball through a key -> tag table (whichever is fewer steps); sweeps that
// cannot merge anything are skipped.
int GeneratePalette(ImageBuffer& image, int width, int height, int paletteSize,
                    std::vector<uint32_t>& palette, PaletteWorkspace& ws);

// Maps every pixel to palette entry 0..paletteSize-1 (paletteSize clamped to the vector's size):
// the entry of the smallest squared distance, earliest on ties, the search stopping as soon as
// the best distance is below 16. The fourth byte is left alone.
void ApplyCustomPalette(ImageBuffer& image, int width, int height, int paletteSize,
                        const std::vector<uint32_t>& palette);

// The 8-bit palette view's hardware palette: entry i (0..255) gets red, green, blue =
// ((e >> 12) & 63) * 4, ((e >> 6) & 63) * 4, (e & 63) * 4 for e = palette[i], also past the
// palette in use (stale colours no pixel uses); entries past the vector's end are black.
struct PaletteViewColor {
  uint8_t red, green, blue;
};
std::array<PaletteViewColor, 256> PaletteViewColors(const std::vector<uint32_t>& palette);

// The 8-bit palette view: index of each pixel of the rectangle [firstColumn..lastColumn] x
// [firstRow..lastRow] (clamped to width x height) as the first i < min(paletteSize, 256) with
// palette[i] equal to the pixel's key, or that count when none is; the low 8 bits go to
// dst[(offsetY + r) * pitch + offsetX + c]. Pixels whose screen position falls outside
// screenWidth x screenHeight are skipped.
void ComputePaletteIndices(const ImageBuffer& image, int width, int height, int firstColumn,
                           int lastColumn, int firstRow, int lastRow, int paletteSize,
                           const std::vector<uint32_t>& palette, uint8_t* dst, int pitch,
                           int screenWidth, int screenHeight, int offsetX, int offsetY);

}  // namespace kelvaro
