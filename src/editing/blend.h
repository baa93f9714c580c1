// Blending clipboard pixels into the image: the paste's opacity and transparent colour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvaro {

// The opacity the blend uses: alpha limited to 0..255 (the menu field and batch mode accept any
// number).
uint32_t ClampAlpha(int alpha);

struct PasteBlend {
  uint32_t alpha = 255;      // 0..255, from ClampAlpha
  bool transparent = false;  // leave out the clipboard pixels whose colour is `key`
  uint32_t key = 0;          // blue, green, red of the clipboard's top-left pixel
};

// Blends `count` clipboard pixels `from` over the image pixels `to`. With alpha 255 and no
// transparent colour the pixels are copied whole, fourth byte included. Otherwise a pixel of the
// transparent colour is skipped, and for every other one each of blue, green and red becomes
// (s * (alpha + 1) + d * (255 - alpha)) >> 8, with s the clipboard's and d the image's value;
// the image's fourth byte is kept. The blend weighs the clipboard by alpha + 1 and the image by
// 255 - alpha in 1/256 units, so alpha 255 gives the clipboard's value exactly.
void BlendRow(uint32_t* to, const uint32_t* from, size_t count, const PasteBlend& blend);

}  // namespace kelvaro
