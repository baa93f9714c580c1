// Colour adjustment: contrast around middle grey, a common brightness and per-channel offsets.
#pragma once

#include "core/image_buffers.h"

namespace kelvaro {

// The five menu values of the stage. Any int is accepted; the arithmetic is done in 64 bits, so
// no value can overflow, and the results equal the 32-bit formula for every value the menu
// field can hold.
struct ColorAdjustment {
  int contrast = 0;    // slope around 128 is (contrast + 128) / 128
  int brightness = 0;  // added to every channel
  int redAdd = 0;
  int greenAdd = 0;
  int blueAdd = 0;
};

// The new value of one channel byte v: (((v - 128) * (contrast + 128)) >> 7) + brightness + 128
// + add, with an arithmetic shift, clamped to 0..255.
uint8_t AdjustChannel(int v, int contrast, int brightness, int add);

// Applies the adjustment to the top-left width x height pixels of `image` in place; the fourth
// byte of each pixel is left alone. width/height are clamped to the allocated size.
void AdjustColors(ImageBuffer& image, int width, int height, const ColorAdjustment& p);

}  // namespace kelvaro
