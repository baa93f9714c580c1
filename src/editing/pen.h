// The pen: discs and lines of discs painted into the image, and picking a colour from it.
#pragma once

#include <cstdint>

#include "core/image_buffers.h"

namespace kelvaro {

// The pen colour as a pixel word red << 16 | green << 8 | blue, each component taken modulo
// 256 as the menu fields hold it.
uint32_t PenColor(int red, int green, int blue);

// Paints the disc of radius `penSize` centred on image point (x, y): every pixel (x + dx,
// y + dy) with dx^2 + dy^2 <= penSize^2 that lies inside the imageWidth x imageHeight image
// gets the blue, green and red of `color`; its fourth byte is kept. Only the part of the disc
// inside the image is visited, so the work is bounded by the image whatever the radius. A
// radius below 0 paints nothing; 0 paints one pixel, 1 five, 2 thirteen.
void StampPen(ImageBuffer& image, int imageWidth, int imageHeight, int x, int y, int penSize,
              uint32_t color);

// The line tool: discs from image point (x0, y0) towards (x1, y1). With n = max(|dx|, |dy|),
// a position starts at (x0, y0) and moves by (dx / n, dy / n) in single precision; n discs are
// stamped, each at the position rounded to the nearest integer (halves to even), so the last
// lies one step short of (x1, y1). A line of length 0 paints nothing. Once a disc covers the
// whole image the rest of the line would repaint the same pixels and is left out.
void StampLine(ImageBuffer& image, int imageWidth, int imageHeight, int x0, int y0, int x1, int y1,
               int penSize, uint32_t color);

struct RgbColor {
  int red;
  int green;
  int blue;
};

// The colour of image point (x, y), clamped into the image (black for an image holding no
// pixel).
RgbColor PickColor(const ImageBuffer& image, int imageWidth, int imageHeight, int x, int y);

}  // namespace kelvaro
