// The area-averaging resampler and the scrolling of a scaled view.
//
// ResampleArea gives each output pixel the area-weighted mean of the source pixels that its span
// covers, in fixed point with 9 fraction bits (1/512 of a source pixel):
//   xStep = (W << 9) / outW, yStep = (H << 9) / outH   (source span of one output pixel)
//   xNorm = (outW << 9) / W, yNorm = (outH << 9) / H   (xStep * xNorm <= 2^18)
// Each source row's weighted sum over the column span is scaled by xNorm >> 18 to a row
// average; the row averages, weighted by their vertical share, are scaled by yNorm >> 18. Both
// divisions and both shifts discard remainders, so results are never brighter than the exact
// mean. All quantities are computed in 64 bits, which gives the same values as 32 bits wherever
// 32 bits suffice (sources up to 65535 pixels) and the correct values beyond.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image_buffers.h"
#include "pipeline/view.h"

namespace kelvaro {

// Where the resampler writes. Output pixel (c, r) goes to target pixel (originX + c, originY + r);
// output pixels that fall outside width x height are not written.
struct ResampleTarget {
  uint8_t* pixels = nullptr;  // byte of target pixel (0, 0)
  size_t pitch = 0;           // bytes per target row
  int depth = 32;             // 8, 15, 16, 24 or 32; an image target is 32 with fourth byte 0
  int width = 0;
  int height = 0;
  int originX = 0;
  int originY = 0;
};

// Output columns firstColumn..lastColumn and rows firstRow..lastRow, inclusive.
struct ResampleRange {
  int firstColumn = 0;
  int lastColumn = -1;
  int firstRow = 0;
  int lastRow = -1;
};

// The BackBuffer of `screen`, with output pixel (c, r) at screen pixel (originX + c, originY + r).
ResampleTarget ScreenTarget(const ScreenInfo& screen, uint8_t* backBuffer, int originX,
                            int originY);
// A 32-bit image: output pixel (c, r) at row r, column c; fourth byte 0.
ResampleTarget ImageTarget(ImageBuffer& image);

// Resamples the top-left sourceWidth x sourceHeight pixels of `source` (rows of source.width
// pixels) to an outWidth x outHeight image and writes the range of it into the target. Draws
// nothing when outWidth or outHeight is below 2, or when the source size is below 1 or larger than
// the buffer. The range is clipped to the output image and to the target.
void ResampleArea(const ImageBuffer& source, int sourceWidth, int sourceHeight, int outWidth,
                  int outHeight, const ResampleRange& range, const ResampleTarget& target);

// The portable separable form that ResampleArea uses where SSE2 is missing or the steps are too
// large for its 16-bit lanes (reductions beyond 256:1). Same results.
void ResampleAreaSeparable(const ImageBuffer& source, int sourceWidth, int sourceHeight,
                           int outWidth, int outHeight, const ResampleRange& range,
                           const ResampleTarget& target);

// The same resampler written out plainly, one output pixel at a time.
// Kept compiled as the reference that ResampleArea and ResampleAreaSeparable (row averages cached,
// SSE2 where available) must match bit for bit; tests compare them.
void ResampleAreaPlain(const ImageBuffer& source, int sourceWidth, int sourceHeight, int outWidth,
                       int outHeight, const ResampleRange& range, const ResampleTarget& target);

// Full redraw of a scaled view: ResampleArea of the visible range (view.firstColumn..lastColumn,
// firstRow..lastRow, from ComputeVisibleArea) at output size displayWidth x displayHeight into
// the BackBuffer at the drawn offsets.
void ResampleView(const ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                  const ImageBuffer& source, int imageWidth, int imageHeight);

// Scrolling a scaled view whose offsets changed since it was drawn: moves the drawn pixels inside
// the BackBuffer and resamples only the band that came into view. A jump larger than the screen
// size - 1 is cut to that (offsetX / offsetY are reduced). Updates drawnOffsetX (drawnOffsetY).
// Run ScrollViewX first, then ScrollViewY, then FillBorders. ScrollViewX draws its band at the
// rows last drawn and leaves drawnOffsetY alone, so ScrollViewY still moves everything vertically.
void ScrollViewX(ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                 const ImageBuffer& source, int imageWidth, int imageHeight);
void ScrollViewY(ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                 const ImageBuffer& source, int imageWidth, int imageHeight);

}  // namespace kelvaro
