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
//     renderRequest == 2:  ScrollViewX if offsetX != drawnOffsetX, ScrollViewY if offsetY !=
//                          drawnOffsetY (resample.h)
//     otherwise:           ComputeVisibleArea, ResampleView (resample.h)
//   then FillBorders; renderRequest = 0, presentRequest = 1.
#pragma once

#include <array>
#include <cstdint>

#include "core/app.h"
#include "core/image_buffers.h"
#include "platform/platform.h"

namespace kelvaro {

class Platform;

// View limits: zoom and horizontal stretch are clamped to these before every redraw.
inline constexpr float kMinScale = 0.0625f;
inline constexpr float kMaxScale = 16.0f;
inline constexpr float kMinAspect = 0.125f;
inline constexpr float kMaxAspect = 8.0f;

// Keyboard zoom (Home/End) and stretch (PgUp/PgDn) factors. Double constants: the product is
// formed in double and rounded once to float, so Home then End gives 0.9975 exactly as a float.
inline constexpr double kShrinkFactor = 0.95;
inline constexpr double kGrowFactor = 1.05;

// Keyboard scroll steps in pixels, without and with Shift held.
inline constexpr int kScrollStep = 8;
inline constexpr int kFastScrollStep = 64;

// Screen sizes derived from image sizes are held within +-kMaxViewExtent so that the offset
// arithmetic (offset + displayed size, screen size - offset) never overflows 32 bits. The bound
// is 2^30: a 2^28-pixel-wide image at the largest zoom and stretch would be 2^35 wide.
inline constexpr int64_t kMaxViewExtent = int64_t{1} << 30;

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
// Sets the platform's 256 palette entries to the fixed palette.
void SetDefaultPalette(Platform& platform);

// An interface colour (red << 16 | green << 8 | blue) as its depth-8 palette index:
// (c & 0xC00000) >> 16 | (c & 0xF000) >> 10 | (c & 0xFF) >> 6.
uint32_t UiColorToDepth8(uint32_t color);
// The 16 interface colours for a screen depth: converted at depth 8, unchanged otherwise.
std::array<uint32_t, 16> ScreenUiColors(int depth, const std::array<uint32_t, 16>& colors);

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
