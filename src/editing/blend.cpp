/*
 * Blends clipboard pixels into the image. ClampAlpha bounds the opacity. BlendRow copies a row
 * whole when nothing is to be mixed, and otherwise mixes each colour byte and skips pixels of the
 * key colour.
 */
#include "editing/blend.h"

#include <algorithm>
#include <cstring>

namespace kelvaro {

uint32_t ClampAlpha(int alpha) { return static_cast<uint32_t>(std::clamp(alpha, 0, 255)); }

void BlendRow(uint32_t* to, const uint32_t* from, size_t count, const PasteBlend& blend) {
  const uint32_t alpha = std::min<uint32_t>(blend.alpha, 255);
  if (alpha == 255 && !blend.transparent) {
    std::memcpy(to, from, count * 4);
    return;
  }
  // Only the low 24 bits are compared, so a clipboard pixel's fourth byte never stops a match.
  const uint32_t key = blend.key & 0xFFFFFF;
  for (size_t j = 0; j < count; ++j) {
    const uint32_t s = from[j];
    if (blend.transparent && (s & 0xFFFFFF) == key) continue;
    const uint32_t d = to[j];
    uint32_t out = d & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
      // Alpha 128, s 200, d 100: (200 * 129 + 100 * 127) >> 8 = 38500 >> 8 = 150.
      out |= ((sc * (alpha + 1) + dc * (255 - alpha)) >> 8) << shift;
    }
    to[j] = out;
  }
}

}  // namespace kelvaro
