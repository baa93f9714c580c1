// Rectangles of image pixels copied out and exchanged back, and a whole image exchanged with one
// kept outside the buffers: the pieces the undo history keeps and puts back.
#pragma once

#include <cstdint>

#include "core/image_buffers.h"

namespace kelvaro {

// A rectangle of image pixels: left, top, width and height, all inside the image.
struct PatchRect {
  int x;
  int y;
  int width;
  int height;
};

// The rectangle width that CopyPatch copies with a fixed-size move per row (the undo history's
// tiles): a call to memcpy per 128-byte row cost more than the move itself.
inline constexpr int kPatchFastWidth = 32;

// Copies the rectangle's pixels (all four bytes) into `out`, width * height words row after row.
void CopyPatch(const ImageBuffer& image, const PatchRect& rect, uint32_t* out);

// Exchanges the rectangle's pixels with the width * height words of `patch`: afterwards the
// image holds what the patch held and the patch what the image held. Doing it twice changes
// nothing, so one call undoes and the next redoes.
void SwapPatch(ImageBuffer& image, const PatchRect& rect, uint32_t* patch);

// An image kept outside the buffers: its pixels, allocated at exactly pixels.width x
// pixels.height, and the size of the image within them.
struct StoredImage {
  ImageBuffer pixels;
  int imageWidth = 0;
  int imageHeight = 0;

  bool empty() const { return pixels.pixels.data() == nullptr; }
  size_t Bytes() const { return pixels.pixels.size() * sizeof(uint32_t); }
};

// Puts `stored` in the place of `image` and the image (with its allocated size) in the place of
// `stored`. workingImage and the scratch buffers are reallocated, cleared, at the stored
// image's allocated size. Returns false, with nothing changed, when they cannot be had.
bool ExchangeImage(ImageBuffers& buffers, StoredImage& stored);

}  // namespace kelvaro
