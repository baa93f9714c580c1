// The screen: its size and pixel format, and how colours are packed for it.
#pragma once

#include <array>
#include <cstdint>

namespace kelvaro {

// Written after every mode set (SetUpScreen); read by every drawing path.
struct ScreenInfo {
  int screenWidth = 0;             // pixels
  int screenHeight = 0;            // pixels
  int screenDepth = 32;            // 8, 15, 16, 24 or 32
  int bytesPerPixel = 4;           // 1, 2, 2, 3, 4 for the depths above
  int pitch = 0;                   // bytesPerPixel * screenWidth
  uint8_t* framebuffer = nullptr;  // the platform's screen memory (null without a screen)
  int cellHeight = 16;             // screenHeight / text rows
};

// Bytes of one screen pixel at a colour depth: 2 for 15 and 16, 3 for 24, 4 for 32, 1 otherwise.
inline int BytesPerPixelOf(int depth) {
  switch (depth) {
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 1;
  }
}

// Whether the screen description can be drawn into safely: a positive size, bytesPerPixel that
// matches the depth, and a pitch that holds a row. Every drawing function draws nothing otherwise.
bool ScreenLayoutValid(const ScreenInfo& screen);

// A screen description of width x height at a depth: bytes per pixel and pitch derived from
// them, no framebuffer (for kernels that draw into a BackBuffer of that layout).
ScreenInfo MakeScreenInfo(int width, int height, int depth);

// Packs a colour in the screen's pixel format. red, green, blue are taken modulo 256 (& 0xFF).
//   8:  (R >> 6) << 6 | (G >> 4) << 2 | (B >> 6)
//   15: (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3)
//   16: (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3)
//   24, 32: R << 16 | G << 8 | B (memory order blue, green, red[, fourth byte 0])
uint32_t ToScreenColor(int depth, int red, int green, int blue);

// A colour as the drawing calls take it: at depth 8 the value is already a palette index (its low
// byte is used); at the other depths it is red << 16 | green << 8 | blue and is packed with
// ToScreenColor.
uint32_t DrawingColor(int depth, uint32_t color);

// Same packing for an image pixel word red << 16 | green << 8 | blue (fourth byte ignored
// except at depth 32, where the word is kept whole).
uint32_t PackPixel(int depth, uint32_t pixel);

// The fixed 8-bit hardware palette that matches the depth-8 packing: entry i has red
// (i >> 6) * 85, green ((i >> 2) & 15) * 17, blue (i & 3) * 85.
struct PaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};
PaletteEntry DefaultPaletteEntry(int index);

// An interface colour (red << 16 | green << 8 | blue) as its depth-8 palette index:
// (c & 0xC00000) >> 16 | (c & 0xF000) >> 10 | (c & 0xFF) >> 6.
uint32_t UiColorToDepth8(uint32_t color);
// The 16 interface colours for a screen depth: converted at depth 8, unchanged otherwise.
std::array<uint32_t, 16> ScreenUiColors(int depth, const std::array<uint32_t, 16>& colors);

}  // namespace kelvaro
