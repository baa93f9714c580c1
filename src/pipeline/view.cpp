/*
 * Places, scales and draws the image on the screen, and maps screen points back to image pixels.
 * Every function works only on the ViewState, ScreenInfo and buffers passed to it. Changes to
 * scale or aspect set renderRequest to kRenderAll; changes that move the image or recolour the
 * borders OR in kRenderOffsetsOnly, so a full request already pending is kept. A redraw runs
 * ComputeDisplaySize, ClampOffsetsBelow and ComputeVisibleArea, whose drawn offsets and visible
 * ranges CopyUnscaled and FillBorders then read. ScreenToImage inverts the same offset, scale and
 * aspect mapping.
 */
#include "pipeline/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvaro {

namespace {

// Nearest integer, halves to the even neighbour (the default rounding mode), held within
// +-kMaxViewExtent so that offsets and sizes derived from it stay far from 32-bit overflow.
int RoundToView(double value) {
  const double limit = static_cast<double>(kMaxViewExtent);
  if (!(value > -limit)) return static_cast<int>(-kMaxViewExtent);  // also NaN
  if (value > limit) return static_cast<int>(kMaxViewExtent);
  return static_cast<int>(std::nearbyint(value));
}

int ClampInt(int64_t value, int low, int high) {
  // Callers form sums and products in 64 bits and saturate them here; for example, offsetX =
  // INT32_MAX plus 8 stays INT32_MAX instead of wrapping.
  return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

// Writes `count` copies of the packed colour at depth `depth` starting at `out`.
void FillPixels(uint8_t* out, int count, int depth, uint32_t color) {
  // The default case writes one byte per pixel, the low byte of color, so it covers the 8-bit
  // depth.
  switch (depth) {
    case 15:
    case 16: {
      const uint16_t v = static_cast<uint16_t>(color);
      // memcpy stores the value in native byte order without needing out to be 2-byte aligned.
      for (int i = 0; i < count; ++i) std::memcpy(out + 2 * i, &v, 2);
      break;
    }
    case 24: {
      // Bytes go to memory as blue, green, red, taken from the low, middle and high bytes of
      // color.
      const uint8_t b = static_cast<uint8_t>(color), g = static_cast<uint8_t>(color >> 8),
                    r = static_cast<uint8_t>(color >> 16);
      for (int i = 0; i < count; ++i) {
        out[3 * i] = b;
        out[3 * i + 1] = g;
        out[3 * i + 2] = r;
      }
      break;
    }
    case 32:
      for (int i = 0; i < count; ++i) std::memcpy(out + 4 * i, &color, 4);
      break;
    default:
      std::memset(out, static_cast<uint8_t>(color), static_cast<size_t>(count));
      break;
  }
}

// Fills columns [x0, x1] of rows [y0, y1], both clipped to the screen.
void FillRect(const ScreenInfo& screen, uint8_t* backBuffer, int x0, int x1, int y0, int y1,
              uint32_t color) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, screen.screenWidth - 1);
  y1 = std::min(y1, screen.screenHeight - 1);
  // An empty or fully off-screen band draws nothing; for example, y1 = -1 gives y0 > y1.
  if (x0 > x1 || y0 > y1) return;
  const int bpp = screen.bytesPerPixel;
  for (int y = y0; y <= y1; ++y) {
    // The byte offset is built in size_t, so y * pitch cannot overflow int on large screens.
    FillPixels(backBuffer + static_cast<size_t>(y) * static_cast<size_t>(screen.pitch) +
                   static_cast<size_t>(x0) * static_cast<size_t>(bpp),
               x1 - x0 + 1, screen.screenDepth, color);
  }
}

}  // namespace

void CopyToWorkingImage(ImageBuffers& buffers) {
  const ImageBuffer& from = buffers.image;
  ImageBuffer& to = buffers.workingImage;
  // An unallocated buffer has no data, and the copy is skipped.
  if (from.pixels.data() == nullptr || to.pixels.data() == nullptr) return;
  // Taking the smallest of the three extents keeps the copy inside both buffers; with imageWidth
  // 800 and to.width 640, only 640 columns are copied.
  const int rows = std::min({buffers.imageHeight, from.height, to.height});
  const int columns = std::min({buffers.imageWidth, from.width, to.width});
  if (columns < 1) return;
  for (int r = 0; r < rows; ++r) {
    std::memcpy(to.Row(r), from.Row(r), static_cast<size_t>(columns) * 4);
  }
}

// The comparison is exact: Home then End leaves scale at 0.9975, so that view goes through the
// resampler.
bool IsUnscaled(const ViewState& view) { return view.scale == 1.0f && view.aspect == 1.0f; }

void ClampView(ViewState& view, const ScreenInfo& screen) {
  if (view.aspect < kMinAspect) view.aspect = kMinAspect;
  if (view.aspect > kMaxAspect) view.aspect = kMaxAspect;
  if (view.scale < kMinScale) view.scale = kMinScale;
  if (view.scale > kMaxScale) view.scale = kMaxScale;
  // A NaN (which no input produces) would pass every comparison; fall back to 1.
  if (std::isnan(view.aspect)) view.aspect = 1;
  if (std::isnan(view.scale)) view.scale = 1;
  // Only upper bounds are applied here. The lower bound depends on displayWidth, which exists only
  // after ComputeDisplaySize; ClampOffsetsBelow sets it. With screenWidth 1280, offsetX is at most
  // 1278.
  view.offsetX = std::min(view.offsetX, screen.screenWidth - 2);
  view.offsetY = std::min(view.offsetY, screen.screenHeight - 2);
}

void ComputeDisplaySize(ViewState& view, int imageWidth, int imageHeight) {
  // Aspect stretches only horizontally; for example, 1000 * 0.5 * 1.25 gives displayWidth 625.
  view.displayWidth = RoundToView(static_cast<double>(imageWidth) * view.scale * view.aspect);
  view.displayHeight = RoundToView(static_cast<double>(imageHeight) * view.scale);
}

void ClampOffsetsBelow(ViewState& view) {
  // The sum is formed in 64 bits so that an offset near INT32_MIN cannot wrap. For example,
  // displayWidth 625 and offsetX -700 give offsetX -623, leaving columns 623 and 624 at screen
  // columns 0 and 1.
  if (int64_t{view.displayWidth} + view.offsetX < 2) view.offsetX = 2 - view.displayWidth;
  if (int64_t{view.displayHeight} + view.offsetY < 2) view.offsetY = 2 - view.displayHeight;
}

void ComputeVisibleArea(ViewState& view, const ScreenInfo& screen) {
  view.drawnOffsetX = view.offsetX;
  view.drawnOffsetY = view.offsetY;
  const int64_t ox = view.drawnOffsetX, oy = view.drawnOffsetY;
  // A negative offset hides its magnitude in columns; offsetX -100 gives firstColumn 100.
  view.firstColumn = ClampInt(std::max<int64_t>(0, -ox), 0, INT32_MAX);
  view.firstRow = ClampInt(std::max<int64_t>(0, -oy), 0, INT32_MAX);
  // For example, screenWidth 1280, offset 300 and displayWidth 625 give min(979, 624) = 624. When
  // nothing is visible, last can fall below first, and the drawing code then skips.
  view.lastColumn =
      ClampInt(std::min<int64_t>(screen.screenWidth - 1 - ox, int64_t{view.displayWidth} - 1),
               INT32_MIN, INT32_MAX);
  view.lastRow =
      ClampInt(std::min<int64_t>(screen.screenHeight - 1 - oy, int64_t{view.displayHeight} - 1),
               INT32_MIN, INT32_MAX);
}

void CopyUnscaled(const ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                  const ImageBuffer& source) {
  // The visible range comes from ComputeVisibleArea; it is clipped again here against the
  // screen and the source buffer so that no state can make the copy leave either buffer.
  const int x0 = view.drawnOffsetX;
  const int y0 = view.drawnOffsetY;
  const int firstColumn = std::max({view.firstColumn, 0, -x0});
  const int firstRow = std::max({view.firstRow, 0, -y0});
  // source.width - 1 keeps every read inside the source row, whatever the view state says.
  const int lastColumn = static_cast<int>(std::min<int64_t>(
      {view.lastColumn, int64_t{source.width} - 1, int64_t{screen.screenWidth} - 1 - x0}));
  const int lastRow = static_cast<int>(std::min<int64_t>(
      {view.lastRow, int64_t{source.height} - 1, int64_t{screen.screenHeight} - 1 - y0}));
  // Any empty range, a missing BackBuffer or an invalid layout draws nothing.
  if (firstColumn > lastColumn || firstRow > lastRow || backBuffer == nullptr ||
      !ScreenLayoutValid(screen)) {
    return;
  }
  const int count = lastColumn - firstColumn + 1;
  const int bpp = screen.bytesPerPixel;
  const int depth = screen.screenDepth;
  // Bottom row first: the present that follows copies the BackBuffer from the top, and the rows
  // written last are the ones still in the core's cache (ratio to a BackBuffer memcpy of redraw +
  // present 2.04 against 2.11 top-down, 1280 x 1024 x 32).
  for (int r = lastRow; r >= firstRow; --r) {
    const uint32_t* in = source.Row(r) + firstColumn;
    // Image row r lands on screen row y0 + r; firstRow >= -y0 keeps that row non-negative.
    uint8_t* out = backBuffer + static_cast<size_t>(y0 + r) * static_cast<size_t>(screen.pitch) +
                   static_cast<size_t>(x0 + firstColumn) * static_cast<size_t>(bpp);
    switch (depth) {
      case 32:
        // The image's 4-byte pixel matches the 32-bit screen layout, so each row is one block
        // copy.
        std::memcpy(out, in, static_cast<size_t>(count) * 4);
        break;
      case 24:
        for (int i = 0; i < count; ++i) {
          const uint32_t p = in[i];
          out[3 * i] = static_cast<uint8_t>(p);
          out[3 * i + 1] = static_cast<uint8_t>(p >> 8);
          out[3 * i + 2] = static_cast<uint8_t>(p >> 16);
        }
        break;
      case 16:
        for (int i = 0; i < count; ++i) {
          const uint32_t p = in[i];
          // This keeps the top 5 bits of red (bits 23..19 to 15..11), the top 6 bits of green
          // (15..10 to 10..5) and the top 5 bits of blue (7..3 to 4..0).
          const uint16_t v =
              static_cast<uint16_t>((p >> 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 3 & 0x001F));
          std::memcpy(out + 2 * i, &v, 2);
        }
        break;
      case 15:
        for (int i = 0; i < count; ++i) {
          const uint32_t p = in[i];
          const uint16_t v =
              static_cast<uint16_t>((p >> 9 & 0x7C00) | (p >> 6 & 0x03E0) | (p >> 3 & 0x001F));
          std::memcpy(out + 2 * i, &v, 2);
        }
        break;
      default:
        for (int i = 0; i < count; ++i) {
          const uint32_t p = in[i];
          // This keeps the top 2 bits of red in bits 7..6, the top 4 bits of green in 5..2 and the
          // top 2 bits of blue in 1..0.
          out[i] = static_cast<uint8_t>((p >> 16 & 0xC0) | (p >> 10 & 0x3C) | (p >> 6 & 0x03));
        }
        break;
    }
  }
}

void FillBorders(const ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                 uint32_t backgroundColor) {
  if (backBuffer == nullptr || !ScreenLayoutValid(screen)) return;
  const int64_t ox = view.drawnOffsetX, oy = view.drawnOffsetY;
  // The edges are computed in 64 bits, so an offset plus a display size cannot overflow.
  const int64_t imageRight = ox + view.displayWidth;    // first column right of the image
  const int64_t imageBottom = oy + view.displayHeight;  // first row below the image
  const int w = screen.screenWidth, h = screen.screenHeight;
  // Top and bottom bands, whole rows.
  if (oy > 0)
    FillRect(screen, backBuffer, 0, w - 1, 0, ClampInt(oy - 1, -1, h - 1), backgroundColor);
  if (imageBottom < h) {
    FillRect(screen, backBuffer, 0, w - 1, ClampInt(imageBottom, 0, h), h - 1, backgroundColor);
  }
  // Side bands over the image's rows, including the row just below it when that is on the screen.
  const int top = ClampInt(std::max<int64_t>(oy, 0), 0, h);
  const int bottom = ClampInt(std::min<int64_t>(imageBottom, h - 1), -1, h - 1);
  // A left band appears only when the image starts right of column 0; offsetX 100 fills columns
  // 0..99 over the image rows.
  if (ox > 0)
    FillRect(screen, backBuffer, 0, ClampInt(ox - 1, -1, w - 1), top, bottom, backgroundColor);
  if (imageRight < w) {
    FillRect(screen, backBuffer, ClampInt(imageRight, 0, w), w - 1, top, bottom, backgroundColor);
  }
}

void FitToScreen(ViewState& view, const ScreenInfo& screen, int imageWidth, int imageHeight,
                 uint8_t& renderRequest) {
  // Either side below 1 returns with nothing changed, so neither division below sees zero.
  if (int64_t{imageWidth} + imageHeight < 2 || imageWidth < 1 || imageHeight < 1) return;
  const float sx = static_cast<float>(static_cast<double>(screen.screenWidth) / imageWidth);
  const float sy = static_cast<float>(static_cast<double>(screen.screenHeight) / imageHeight);
  // For example, a 1280 x 1024 screen and a 2560 x 1024 image give sx 0.5 and sy 1, so scale is
  // 0.5.
  view.scale = sx < sy ? sx : sy;
  view.aspect = 1;
  renderRequest = kRenderAll;
}

void CenterView(ViewState& view, const ScreenInfo& screen, int imageWidth, int imageHeight,
                uint8_t& renderRequest) {
  const double width = static_cast<double>(imageWidth) * view.scale * view.aspect;
  const double height = static_cast<double>(imageHeight) * view.scale;
  // For example, screen width 1280 and image width 625 give 655 >> 1 = 327. An image wider than
  // the screen gives a negative offset: 1280 - 2000 = -720, which shifts to -360.
  view.offsetX = RoundToView(screen.screenWidth - width) >> 1;
  view.offsetY = RoundToView(screen.screenHeight - height) >> 1;
  renderRequest |= kRenderOffsetsOnly;
}

void ShowOriginalSize(ViewState& view, uint8_t& renderRequest) {
  view.scale = 1;
  view.aspect = 1;
  renderRequest = kRenderAll;
}

void ScrollView(ViewState& view, int dx, int dy, uint8_t& renderRequest) {
  // The sum is formed in 64 bits and saturates at the int limits instead of wrapping.
  view.offsetX = ClampInt(int64_t{view.offsetX} + dx, INT32_MIN, INT32_MAX);
  view.offsetY = ClampInt(int64_t{view.offsetY} + dy, INT32_MIN, INT32_MAX);
  renderRequest |= kRenderOffsetsOnly;
}

void DragView(ViewState& view, int dx, int dy, uint8_t& renderRequest) {
  // The doubling is done in 64 bits, so a huge drag saturates rather than overflowing.
  ScrollView(view, ClampInt(2 * int64_t{dx}, INT32_MIN, INT32_MAX),
             ClampInt(2 * int64_t{dy}, INT32_MIN, INT32_MAX), renderRequest);
}

void ZoomView(ViewState& view, double factor, uint8_t& renderRequest) {
  // No clamp is applied here; ClampView brings scale back into 1/16..16 before the next redraw.
  view.scale = static_cast<float>(static_cast<double>(view.scale) * factor);
  renderRequest = kRenderAll;
}

void StretchView(ViewState& view, double factor, uint8_t& renderRequest) {
  view.aspect = static_cast<float>(static_cast<double>(view.aspect) * factor);
  renderRequest = kRenderAll;
}

void ZoomViewAt(ViewState& view, double factor, int x, int y, uint8_t& renderRequest) {
  const float before = view.scale;
  const float after =
      std::clamp(static_cast<float>(static_cast<double>(before) * factor), kMinScale, kMaxScale);
  // A zero, negative or NaN scale would make the ratio meaningless, so nothing changes.
  if (!(before > 0)) return;  // a view that ClampView has not yet seen
  const double ratio = static_cast<double>(after) / static_cast<double>(before);
  // This solves for the offset that keeps the image point under x fixed. For example, x 640 and
  // offsetX 0 with scale going from 1 to 1.25 give 640 - 640 * 1.25 = -160, and screen x 640 still
  // shows image column (640 + 160) / 1.25 = 640.
  view.offsetX = RoundToView(x - (static_cast<double>(x) - view.offsetX) * ratio);
  view.offsetY = RoundToView(y - (static_cast<double>(y) - view.offsetY) * ratio);
  view.scale = after;
  renderRequest = kRenderAll;
}

void StretchViewAt(ViewState& view, double factor, int x, uint8_t& renderRequest) {
  const float before = view.aspect;
  const float after =
      std::clamp(static_cast<float>(static_cast<double>(before) * factor), kMinAspect, kMaxAspect);
  if (!(before > 0)) return;
  const double ratio = static_cast<double>(after) / static_cast<double>(before);
  // Aspect scales only horizontally, so offsetY is left as it is.
  view.offsetX = RoundToView(x - (static_cast<double>(x) - view.offsetX) * ratio);
  view.aspect = after;
  renderRequest = kRenderAll;
}

void MouseZoomView(ViewState& view, int dx, int screenWidth, uint8_t& renderRequest) {
  // A zero screen width would divide by zero, so nothing changes.
  if (screenWidth < 1) return;
  // The result is measured from previousScale, not from the current scale, so a drag sets an
  // absolute value. With screenWidth 1280, dx 640 adds 0.5.
  view.scale = static_cast<float>(static_cast<double>(view.previousScale) +
                                  static_cast<double>(dx) / screenWidth);
  renderRequest = kRenderAll;
}

void MouseStretchView(ViewState& view, int dx, int screenWidth, uint8_t& renderRequest) {
  if (screenWidth < 1) return;
  view.aspect = static_cast<float>(static_cast<double>(view.previousAspect) +
                                   static_cast<double>(dx) / screenWidth);
  renderRequest = kRenderAll;
}

void SetBackgroundColor(const ScreenInfo& screen, int red, int green, int blue,
                        uint32_t& backgroundColor, uint8_t& renderRequest) {
  // The colour is packed once here; FillBorders writes it unchanged.
  backgroundColor = ToScreenColor(screen.screenDepth, red, green, blue);
  renderRequest |= kRenderOffsetsOnly;
}

ImagePoint ScreenToImage(const ViewState& view, int x, int y, int imageWidth, int imageHeight) {
  // This inverts the drawing mapping. For example, offsetX 100, scale 0.5 and aspect 2 map x 300
  // to column 200.
  const double column = (static_cast<double>(x) - view.offsetX) /
                        (static_cast<double>(view.aspect) * static_cast<double>(view.scale));
  const double row = (static_cast<double>(y) - view.offsetY) / static_cast<double>(view.scale);
  // Clamp in double first: a tiny scale can put the quotient beyond the int range.
  auto toPixel = [](double v, int size) {
    // An image side of 0 gives high 0, so the result is pixel 0.
    const int high = std::max(size - 1, 0);
    if (!(v > 0)) return 0;  // also NaN
    // The value is clamped while still a double, so the int conversion never sees an out-of-range
    // value.
    if (v >= high) return high;
    return static_cast<int>(std::nearbyint(v));
  };
  return {toPixel(column, imageWidth), toPixel(row, imageHeight)};
}

ImageRect SelectionToImage(const ViewState& view, int x1, int y1, int x2, int y2, int imageWidth,
                           int imageHeight) {
  const ImagePoint a = ScreenToImage(view, x1, y1, imageWidth, imageHeight);
  const ImagePoint b = ScreenToImage(view, x2, y2, imageWidth, imageHeight);
  ImageRect rect;
  // The corners may come in any order, for example from a drag up and to the left.
  rect.left = std::min(a.column, b.column);
  rect.right = std::max(a.column, b.column);
  rect.top = std::min(a.row, b.row);
  rect.bottom = std::max(a.row, b.row);
  // The bounds are inclusive, so a selection within one pixel has width 0.
  rect.width = rect.right - rect.left;
  rect.height = rect.bottom - rect.top;
  return rect;
}

}  // namespace kelvaro
