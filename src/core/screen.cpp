/*
 * Checks and builds screen descriptions and packs colours into the screen's pixel formats. It also
 * supplies the fixed depth-8 palette and the conversion of interface colours to it.
 */
#include "core/screen.h"

namespace kelvaro {

bool ScreenLayoutValid(const ScreenInfo& screen) {
  // Widening to int64 keeps bytesPerPixel * screenWidth from overflowing before it is compared
  // with the pitch.
  return screen.screenWidth > 0 && screen.screenHeight > 0 &&
         screen.bytesPerPixel == BytesPerPixelOf(screen.screenDepth) &&
         int64_t{screen.pitch} >= int64_t{screen.bytesPerPixel} * screen.screenWidth;
}

ScreenInfo MakeScreenInfo(int width, int height, int depth) {
  ScreenInfo s;
  s.screenWidth = width;
  s.screenHeight = height;
  s.screenDepth = depth;
  s.bytesPerPixel = BytesPerPixelOf(depth);
  s.pitch = s.bytesPerPixel * width;
  return s;
}

uint32_t ToScreenColor(int depth, int red, int green, int blue) {
  const uint32_t r = static_cast<uint32_t>(red) & 0xFF, g = static_cast<uint32_t>(green) & 0xFF,
                 b = static_cast<uint32_t>(blue) & 0xFF;
  return PackPixel(depth, r << 16 | g << 8 | b);
}

uint32_t DrawingColor(int depth, uint32_t color) {
  if (depth == 8) return color & 0xFF;
  return ToScreenColor(depth, static_cast<int>(color >> 16 & 0xFF),
                       static_cast<int>(color >> 8 & 0xFF), static_cast<int>(color & 0xFF));
}

uint32_t PackPixel(int depth, uint32_t pixel) {
  const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  switch (depth) {
    case 15:
      return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    case 16:
      return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    case 24:
      return pixel & 0xFFFFFF;
    case 32:
      return pixel;
    default:
      // Depth 8 and any depth not listed land here: white 0xFFFFFF packs to 3 << 6 | 15 << 2 | 3 =
      // 255.
      return (r >> 6) << 6 | (g >> 4) << 2 | (b >> 6);
  }
}

PaletteEntry DefaultPaletteEntry(int index) {
  const int i = index & 0xFF;
  // Multiplying by 85 and 17 stretches the 2-bit and 4-bit fields to 0..255 (3 * 85 = 255, 15 * 17
  // = 255), so index 255 is white.
  return {static_cast<uint8_t>((i >> 6) * 85), static_cast<uint8_t>(((i >> 2) & 15) * 17),
          static_cast<uint8_t>((i & 3) * 85)};
}

uint32_t UiColorToDepth8(uint32_t color) {
  // Produces the same layout as the depth-8 PackPixel: red's top 2 bits go to bits 6-7, green's
  // top 4 to bits 2-5, and blue's top 2 to bits 0-1.
  return (color & 0xC00000) >> 16 | (color & 0xF000) >> 10 | (color & 0xFF) >> 6;
}

std::array<uint32_t, 16> ScreenUiColors(int depth, const std::array<uint32_t, 16>& colors) {
  std::array<uint32_t, 16> out = colors;
  if (depth == 8) {
    for (uint32_t& c : out) c = UiColorToDepth8(c);
  }
  return out;
}

}  // namespace kelvaro
