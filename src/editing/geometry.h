// Geometric edits of the image: mirror left-right and top-bottom, quarter turns, crop.
//
// Each works on `image` and moves only the blue, green and red bytes of a pixel: the flips and
// the crop leave every fourth byte where it was, a turned image has fourth bytes of 0. None
// touches the view; the caller raises pipelineRequest after a change.
#pragma once

#include <cstdint>

#include "core/image_buffers.h"

namespace kelvaro {

// Mirrors the image left-right through lineBuffer: pixel c of a row receives the colour that
// pixel imageWidth - 1 - c held.
void FlipX(ImageBuffers& buffers);

// Mirrors the image top-bottom: row r receives the colours that row imageHeight - 1 - r held.
void FlipY(ImageBuffers& buffers);

// Quarter turn clockwise (new row r, column c takes old row H - 1 - c, column r) or
// anticlockwise (new row r, column c takes old row c, column W - 1 - r), with W x H the size
// before the turn. The image becomes H x W and the buffers are reallocated at exactly that
// size, so spare rows and columns (a JPEG load leaves 16 of each) are dropped; workingImage is
// left cleared at the new size. Returns false, with nothing changed, when the buffers cannot be
// had.
bool RotateRight(ImageBuffers& buffers);
bool RotateLeft(ImageBuffers& buffers);

// A rectangle of image pixels with inclusive corners.
struct PixelRect {
  int left;
  int top;
  int right;
  int bottom;
};

// The rectangle with the inclusive corners (x1, y1) and (x2, y2), given in any order, clamped
// into the image and ordered. False when the image holds no pixel or the rectangle is narrower
// or lower than 2 pixels (the least that crop and Copy act on).
bool ClampEditRect(const ImageBuffers& buffers, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                   PixelRect& rect);

// Cuts the image down to the rectangle with the inclusive corners (x1, y1) and (x2, y2), given
// in any order and clamped into the image. The pixels move to the top-left corner of the
// buffers, which keep their size (pixels outside the new image keep their old values). Returns
// false, with nothing changed, when the clamped rectangle is narrower or lower than 2 pixels.
bool CropImage(ImageBuffers& buffers, int64_t x1, int64_t y1, int64_t x2, int64_t y2);

}  // namespace kelvaro
