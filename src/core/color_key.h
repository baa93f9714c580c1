// colorKey: an 18-bit colour with 6 bits per component, blue in bits 0-5, green 6-11, red 12-17.
// The entry format of the palette, shared by the palette stage, the palette files, the 8-bit BMP
// writer and the palette view.
#pragma once

#include <cstdint>

namespace kelvaro {

inline constexpr int kColorKeyCount = 1 << 18;

// The key of a pixel word red << 16 | green << 8 | blue: the top 6 bits of each component.
inline uint32_t ColorKeyOf(uint32_t pixel) {
  return ((pixel >> 2) & 0x3Fu) | ((pixel >> 4) & 0xFC0u) | ((pixel >> 6) & 0x3F000u);
}

// The 6-bit components of a key (bits above 17 are ignored).
struct ColorKeyParts {
  int red;
  int green;
  int blue;
};
inline ColorKeyParts SplitColorKey(uint32_t key) {
  return {static_cast<int>((key >> 12) & 63), static_cast<int>((key >> 6) & 63),
          static_cast<int>(key & 63)};
}

// The 8-bit colour of a key as a pixel word (red << 16 | green << 8 | blue, fourth byte 0): each
// component times 4.
inline uint32_t ExpandColorKey(uint32_t key) {
  return ((key & 0x3Fu) << 2) | ((key & 0xFC0u) << 4) | ((key & 0x3F000u) << 6);
}

// Squared distance of two colorKeys in 6-bit units.
inline int ColorKeyDistance(uint32_t a, uint32_t b) {
  const ColorKeyParts p = SplitColorKey(a), q = SplitColorKey(b);
  const int db = p.blue - q.blue, dg = p.green - q.green, dr = p.red - q.red;
  return db * db + dg * dg + dr * dr;
}

}  // namespace kelvaro
