// View geometry and the unscaled drawing path: zoom, stretch and position of the image on the
// screen, the screen pixel packings, the unscaled copy into the BackBuffer, the border fill, the
// mapping of screen points back to image pixels, and the fixed 8-bit palette.
//
// Every function takes the state it works on as arguments (ViewState, ScreenInfo, the BackBuffer
// bytes, an ImageBuffer); none reads the App. RenderView composes them:
//   after a load: FitToScreen (autoResize), CenterView (autoCenter); ClampView;
//   the colour pipeline if requested (CopyToWorkingImage, the stages; then renderRequest = 1);
//   if renderRequest: ComputeDisplaySize, ClampOffsetsBelow, then
//     IsUnscaled:          ComputeVisibleArea, CopyUnscaled
//     renderRequest == kRenderOffsetsOnly:  ScrollViewX if offsetX != drawnOffsetX, ScrollViewY if
//     offsetY !=
//                          drawnOffsetY (resample.h)
//     otherwise:           ComputeVisibleArea, ResampleView (resample.h)
//   then FillBorders; renderRequest = 0, presentRequest = 1.
#pragma once

#include <array>
#include <cstdint>

#include "core/image_buffers.h"
#include "core/options.h"
#include "core/screen.h"

namespace kelvaro {

// Zoom, stretch and position of the image on the screen. Written by the view operations and
// RenderView; read by rendering, the overlay and the mouse tools.
struct ViewState {
  float scale = 1;
  float aspect = 1;
  int offsetX = 0;
  int offsetY = 0;
  int drawnOffsetX = 0;
  int drawnOffsetY = 0;
  int displayWidth = 0;
  int displayHeight = 0;
  int firstColumn = 0;
  int lastColumn = 0;
  int firstRow = 0;
  int lastRow = 0;
  float previousScale = 1;   // scale at the end of the previous iteration (mouse zoom)
  float previousAspect = 1;  // aspect at the end of the previous iteration (mouse stretch)
};

// View limits: zoom and horizontal stretch are clamped to these before every redraw.
inline constexpr float kMinScale = 0.0625f;
inline constexpr float kMaxScale = 16.0f;
inline constexpr float kMinAspect = 0.125f;
inline constexpr float kMaxAspect = 8.0f;

// Keyboard zoom (Home/End) and stretch (PgUp/PgDn) factors. Double constants: the product is
// formed in double and rounded once to float, so Home then End gives 0.9975 exactly as a float.
inline constexpr double kShrinkFactor = 0.95;
inline constexpr double kGrowFactor = 1.05;

// One wheel notch, and one press of + or -, scales the view by this factor (the inverse for the
// other direction). 1.25 is a visible step yet fine enough to stop near any size: three notches
// nearly double the view, and the whole range 1/16..16 takes about 25 notches. It is exact in
// binary, so a notch forward and one back return to the same float scale.
inline constexpr double kWheelZoomFactor = 1.25;

// Keyboard scroll steps in pixels, without and with Shift held.
inline constexpr int kScrollStep = 8;
inline constexpr int kFastScrollStep = 64;

// Screen sizes derived from image sizes are held within +-kMaxViewExtent so that the offset
// arithmetic (offset + displayed size, screen size - offset) never overflows 32 bits. The bound
// is 2^30: a 2^28-pixel-wide image at the largest zoom and stretch would be 2^35 wide.
inline constexpr int64_t kMaxViewExtent = int64_t{1} << 30;

// Copies the imageWidth x imageHeight image from image to workingImage, one block per row (each
// buffer with its own row length); the colour stages then work on workingImage. Rows and columns
// that either buffer lacks are not copied.
void CopyToWorkingImage(ImageBuffers& buffers);

// True when the view draws without the resampler (scale and aspect exactly 1).
bool IsUnscaled(const ViewState& view);

// Clamps aspect to 0.125..8 and scale to 0.0625..16, then the offsets from above to
// screenWidth - 2 and screenHeight - 2 (two columns and rows stay visible at the right and
// bottom edges).
void ClampView(ViewState& view, const ScreenInfo& screen);

// displayWidth = round(imageWidth * scale * aspect), displayHeight = round(imageHeight * scale),
// products in double, rounded half to even (bounded by kMaxViewExtent).
void ComputeDisplaySize(ViewState& view, int imageWidth, int imageHeight);

// Clamps the offsets from below so that at least two columns and rows of the displayed image
// stay on the screen at the left and top edges: offsetX >= 2 - displayWidth and likewise for y.
void ClampOffsetsBelow(ViewState& view);

// drawnOffset = offset; visible range of the displayed image:
// first = max(0, -drawnOffset), last = min(screen - 1 - drawnOffset, display - 1).
void ComputeVisibleArea(ViewState& view, const ScreenInfo& screen);

// Draws the visible range of an unscaled image (source is workingImage or image) into the
// BackBuffer (screenHeight rows of pitch bytes) at the drawn offsets, packed for the depth.
// Depth 32 copies each row as one block, fourth byte included.
void CopyUnscaled(const ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                  const ImageBuffer& source);

// Fills the screen outside the displayed image (at the drawn offsets, current display size) with
// backgroundColor, already packed for the screen's depth.
void FillBorders(const ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                 uint32_t backgroundColor);

// Fits the image to the screen: scale = min(screenWidth / imageWidth, screenHeight /
// imageHeight) (each divided in double, stored as float; sy when equal), aspect = 1,
// renderRequest = 1. Does nothing when imageWidth + imageHeight < 2.
void FitToScreen(ViewState& view, const ScreenInfo& screen, int imageWidth, int imageHeight,
                 uint8_t& renderRequest);

// Centres the image: offsetX = round(screenWidth - imageWidth * scale * aspect) >> 1,
// offsetY = round(screenHeight - imageHeight * scale) >> 1 (double, half to even, arithmetic
// shift). Adds bit 2 to renderRequest.
void CenterView(ViewState& view, const ScreenInfo& screen, int imageWidth, int imageHeight,
                uint8_t& renderRequest);

// scale = aspect = 1, renderRequest = 1.
void ShowOriginalSize(ViewState& view, uint8_t& renderRequest);

// Keyboard scrolling: offsetX += dx, offsetY += dy; adds bit 2 to renderRequest. The caller
// passes +-kScrollStep or +-kFastScrollStep (Up: dy = +step, Left: dx = +step).
void ScrollView(ViewState& view, int dx, int dy, uint8_t& renderRequest);
// Mouse drag with the left button: offsets move by twice the pointer movement.
void DragView(ViewState& view, int dx, int dy, uint8_t& renderRequest);

// Keyboard zoom and stretch: scale (aspect) = float(double(scale) * factor), renderRequest = 1.
// Home: ZoomView(kShrinkFactor), End: ZoomView(kGrowFactor); PgUp/PgDn: StretchView.
void ZoomView(ViewState& view, double factor, uint8_t& renderRequest);
void StretchView(ViewState& view, double factor, uint8_t& renderRequest);

// Zoom (stretch) about a screen point: scale (aspect) = float(double(scale) * factor), held to
// the limits of ClampView, and the offsets move so that the image point under (x, y) stays
// under it (within the half pixel of rounding the offsets). renderRequest = 1.
void ZoomViewAt(ViewState& view, double factor, int x, int y, uint8_t& renderRequest);
void StretchViewAt(ViewState& view, double factor, int x, uint8_t& renderRequest);

// Mouse zoom (right button) and stretch (both buttons): scale (aspect) =
// float(previousScale (previousAspect) + double(dx) / screenWidth), renderRequest = 1.
void MouseZoomView(ViewState& view, int dx, int screenWidth, uint8_t& renderRequest);
void MouseStretchView(ViewState& view, int dx, int screenWidth, uint8_t& renderRequest);

// "set bacKground": backgroundColor = ToScreenColor(depth, red, green, blue); adds bit 2 to
// renderRequest (the borders are redrawn, nothing is resampled).
void SetBackgroundColor(const ScreenInfo& screen, int red, int green, int blue,
                        uint32_t& backgroundColor, uint8_t& renderRequest);

struct ImagePoint {
  int column;
  int row;
};

// The image pixel under screen point (x, y): column = (x - offsetX) / (aspect * scale),
// row = (y - offsetY) / scale, in double, rounded half to even, clamped to the image.
ImagePoint ScreenToImage(const ViewState& view, int x, int y, int imageWidth, int imageHeight);

struct ImageRect {
  int left;
  int top;
  int right;   // inclusive
  int bottom;  // inclusive
  int width;   // right - left
  int height;  // bottom - top
};

// Both corners through ScreenToImage, then ordered so that left <= right and top <= bottom.
ImageRect SelectionToImage(const ViewState& view, int x1, int y1, int x2, int y2, int imageWidth,
                           int imageHeight);

}  // namespace kelvaro
