/*
 * Tests the viewer's screen-side code: colour packing per screen depth, copying an image into a
 * back buffer, and painting the borders around it. It also covers the ViewState geometry (display
 * size, fit, centering, scrolling, zoom and clamping) and the mapping from screen points back to
 * image pixels. Drawing tests build a ScreenInfo with MakeScreenInfo and a byte vector as the back
 * buffer. They prepare a ViewState with ComputeDisplaySize then ComputeVisibleArea, and compare
 * every screen pixel with a per-pixel model. View-changing calls report through a request byte
 * that the tests check alongside the state.
 */
#include "pipeline/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace kelvaro {
namespace {

// The packed value stored at screen pixel (x, y), read byte by byte in memory order.
uint32_t ScreenPixel(const std::vector<uint8_t>& bb, const ScreenInfo& s, int x, int y) {
  // Bytes are assembled little-endian by hand so the expected value does not depend on host byte
  // order or on a pixel being 3 bytes wide.
  const uint8_t* p =
      bb.data() + static_cast<size_t>(y) * s.pitch + static_cast<size_t>(x) * s.bytesPerPixel;
  uint32_t v = 0;
  for (int i = 0; i < s.bytesPerPixel; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Each drawing test runs at all five depths, covering pixels of 1, 2, 3 and 4 bytes.
constexpr int kDepths[] = {8, 15, 16, 24, 32};

TEST(ScreenColor, PacksEachDepth) {
  struct Case {
    int depth;
    int r, g, b;
    uint32_t packed;
  };
  // At depth 15, 200, 100, 50 keeps the top 5 bits of each channel: 25 << 10 | 12 << 5 | 6 =
  // 0x6586. At depth 16 green keeps 6 bits: 25 << 11 | 25 << 5 | 6 = 0xCB26. The 7, 3, 7 case
  // shows the dropped low bits truncate to 0, and 8, 8, 8 at depth 15 sets the lowest kept bit of
  // each field, 0x0421.
  const Case cases[] = {
      {8, 200, 100, 50, 0xD8},      {15, 200, 100, 50, 0x6586},   {16, 200, 100, 50, 0xCB26},
      {24, 200, 100, 50, 0xC86432}, {32, 200, 100, 50, 0xC86432}, {8, 255, 255, 255, 0xFF},
      {15, 255, 255, 255, 0x7FFF},  {16, 255, 255, 255, 0xFFFF},  {16, 7, 3, 7, 0},
      {8, 63, 15, 63, 0},           {8, 64, 16, 64, 0x45},        {15, 8, 8, 8, 0x0421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "depth " << c.depth << " rgb " << c.r << "," << c.g << "," << c.b);
    EXPECT_EQ(ToScreenColor(c.depth, c.r, c.g, c.b), c.packed);
  }
  // Out-of-range channels are taken modulo 256 and never spill into a neighbour's bits.
  EXPECT_EQ(ToScreenColor(8, 256 + 200, -156, 50), 0xD8u);
}

TEST(ScreenColor, DefaultPaletteShowsEachIndexAsItsOwnColour) {
  // Packing a palette colour for depth 8 gives back its index, so the palette and the packing
  // agree.
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry e = DefaultPaletteEntry(i);
    // Packing a palette colour for depth 8 must give back its index for all 256 entries.
    EXPECT_EQ(ToScreenColor(8, e.red, e.green, e.blue), static_cast<uint32_t>(i)) << i;
  }
  const PaletteEntry d8 = DefaultPaletteEntry(0xD8);
  EXPECT_EQ(d8.red, 255);
  EXPECT_EQ(d8.green, 102);
  EXPECT_EQ(d8.blue, 0);
}

TEST(ScreenColor, UiColoursAtDepth8MatchThePacking) {
  const std::array<uint32_t, 16> ui = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                       0xAAAA00, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                       0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  const auto at8 = ScreenUiColors(8, ui);
  const auto at16 = ScreenUiColors(16, ui);
  for (int i = 0; i < 16; ++i) {
    // At depth 8 each UI colour must match PackPixel; at depth 16 the table comes back unchanged.
    EXPECT_EQ(at8[i], PackPixel(8, ui[i])) << i;
    EXPECT_EQ(at16[i], ui[i]) << i;
  }
}

// CopyUnscaled at every depth against a pixel-by-pixel model: inside the displayed image each
// screen pixel is the packed source pixel; outside it the BackBuffer is untouched.
TEST(CopyUnscaled, MatchesPackedSourceAtEveryDepthAndOffset) {
  std::mt19937 rng(7);
  ImageBuffer source;
  // The 23 pixel stride against a 19 pixel image catches a copy that steps rows by the image
  // width.
  ASSERT_TRUE(source.Allocate(23, 17));  // allocated wider and higher than the image
  for (size_t i = 0; i < 23 * 17; ++i) source.pixels[i] = rng();  // fourth byte set on purpose
  const int imageWidth = 19, imageHeight = 13;
  // The offsets cover fully inside, partly off each edge, and nearly off-screen: at -17 only image
  // columns 17 and 18 land on screen columns 0 and 1.
  const std::pair<int, int> offsets[] = {{0, 0}, {5, 3}, {-4, -6}, {14, 10}, {-17, 2}, {3, -11}};
  for (int depth : kDepths) {
    const ScreenInfo s = MakeScreenInfo(16, 12, depth);
    for (auto [ox, oy] : offsets) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << " offset " << ox << "," << oy);
      ViewState v;
      v.offsetX = ox;
      v.offsetY = oy;
      ComputeDisplaySize(v, imageWidth, imageHeight);
      ComputeVisibleArea(v, s);
      // 0xA5 filler makes any stray write outside the displayed image show up as a changed byte.
      std::vector<uint8_t> bb(static_cast<size_t>(s.pitch) * s.screenHeight, 0xA5);
      const std::vector<uint8_t> untouched = bb;
      CopyUnscaled(v, s, bb.data(), source);
      for (int y = 0; y < s.screenHeight; ++y) {
        for (int x = 0; x < s.screenWidth; ++x) {
          const int c = x - ox, r = y - oy;
          const bool inside = c >= 0 && c < imageWidth && r >= 0 && r < imageHeight;
          const uint32_t expected =
              inside ? PackPixel(depth, source.Row(r)[c]) : ScreenPixel(untouched, s, x, y);
          ASSERT_EQ(ScreenPixel(bb, s, x, y), expected) << x << "," << y;
        }
      }
    }
  }
}

// FillBorders paints exactly the screen outside the displayed rectangle.
TEST(FillBorders, PaintsEverythingOutsideTheImage) {
  struct Case {
    int ox, oy, dw, dh;
  };
  // Cases include a rectangle covering the whole screen, which leaves no border, and ones hanging
  // off each edge. For -20, 4, 22, 3 only screen columns 0 and 1 of rows 4 to 6 count as inside.
  const Case cases[] = {{3, 2, 5, 4},    {0, 0, 16, 12}, {-5, -5, 30, 30}, {14, 10, 2, 2},
                        {-20, 4, 22, 3}, {6, -8, 3, 10}, {2, 2, 20, 20},   {0, 11, 16, 1}};
  for (int depth : kDepths) {
    const ScreenInfo s = MakeScreenInfo(16, 12, depth);
    const uint32_t background = ToScreenColor(depth, 200, 100, 50);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << " rect " << c.ox << "," << c.oy << " "
                                      << c.dw << "x" << c.dh);
      ViewState v;
      // FillBorders reads the drawn offsets and display size, so only those fields are set here.
      v.drawnOffsetX = c.ox;
      v.drawnOffsetY = c.oy;
      v.displayWidth = c.dw;
      v.displayHeight = c.dh;
      std::vector<uint8_t> bb(static_cast<size_t>(s.pitch) * s.screenHeight, 0);
      FillBorders(v, s, bb.data(), background);
      for (int y = 0; y < s.screenHeight; ++y) {
        for (int x = 0; x < s.screenWidth; ++x) {
          const bool inside = x >= c.ox && x < c.ox + c.dw && y >= c.oy && y < c.oy + c.dh;
          ASSERT_EQ(ScreenPixel(bb, s, x, y), inside ? 0u : background) << x << "," << y;
        }
      }
    }
  }
}

TEST(CopyToWorkingImage, CopiesTheImageRowsWithEachStride) {
  ImageBuffers b;
  // A 5 by 3 image in an 8 by 4 allocation: the working image must get the image rows at its own
  // stride and zeros outside the image.
  ASSERT_TRUE(ReallocateBuffers(b, 5, 3, 8, 4));
  for (size_t i = 0; i < b.image.pixels.size(); ++i)
    b.image.pixels[i] = static_cast<uint32_t>(i + 1);
  CopyToWorkingImage(b);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(b.workingImage.Row(r)[c], r < 3 && c < 5 ? b.image.Row(r)[c] : 0u) << r << "," << c;
    }
  }
  // After a reallocation of image alone (rotate, resize) the working image may be smaller.
  ASSERT_TRUE(ReallocateImage(b, 9, 2, 9, 2));
  b.image.Row(1)[7] = 77;
  CopyToWorkingImage(b);
  // After the image alone is reallocated to 9 by 2, the copy must still reach column 7 of row 1.
  EXPECT_EQ(b.workingImage.Row(1)[7], 77u);
}

// A screen description whose bytes per pixel or pitch does not fit its depth is never drawn into.
TEST(CopyUnscaled, InconsistentScreenDrawsNothing) {
  ImageBuffer source;
  ASSERT_TRUE(source.Allocate(8, 8));
  for (size_t i = 0; i < 64; ++i) source.pixels[i] = 0xFFFFFF;
  ScreenInfo bad = MakeScreenInfo(8, 8, 32);
  // A depth of 32 with 1 byte per pixel, and a depth-16 screen whose 15-byte pitch cannot hold 8
  // two-byte pixels, are both inconsistent.
  bad.bytesPerPixel = 1;
  bad.pitch = 8;
  ScreenInfo narrow = MakeScreenInfo(8, 8, 16);
  narrow.pitch = 15;
  for (const ScreenInfo& s : {bad, narrow}) {
    ViewState v;
    ComputeDisplaySize(v, 8, 8);
    ComputeVisibleArea(v, s);
    std::vector<uint8_t> bb(static_cast<size_t>(s.pitch) * s.screenHeight, 0);
    CopyUnscaled(v, s, bb.data(), source);
    v.drawnOffsetX = 3;
    // An offset of 3 would otherwise make FillBorders paint columns 0 to 2, so a buffer still all
    // zero shows neither call wrote.
    FillBorders(v, s, bb.data(), 0xFFFFFFFF);
    EXPECT_EQ(std::count(bb.begin(), bb.end(), 0), static_cast<long>(bb.size()));
  }
}

TEST(ViewClamps, ScaleAspectAndOffsets) {
  const ScreenInfo s = MakeScreenInfo(640, 480, 32);
  ViewState v;
  uint8_t request = 0;
  // Two hundred steps each way push scale and aspect to their limits, which the checks show are
  // 0.0625 and 8.
  for (int i = 0; i < 200; ++i) ZoomView(v, kShrinkFactor, request);
  for (int i = 0; i < 200; ++i) StretchView(v, kGrowFactor, request);
  v.offsetX = 100000;
  v.offsetY = 100000;
  ClampView(v, s);
  EXPECT_EQ(v.scale, 0.0625f);
  EXPECT_EQ(v.aspect, 8.0f);
  // The offsets stop at screen size minus 2, so at least two columns and rows of the image stay on
  // screen.
  EXPECT_EQ(v.offsetX, 638);
  EXPECT_EQ(v.offsetY, 478);
  v.scale = 1000;
  v.aspect = 0.001f;
  ClampView(v, s);
  // Clamping from the other side gives a scale of at most 16 and an aspect of at least 0.125.
  EXPECT_EQ(v.scale, 16.0f);
  EXPECT_EQ(v.aspect, 0.125f);

  // Dragged far to the left and up: the last two columns and rows stay at screen 0 and 1.
  ViewState w;
  w.offsetX = -100000;
  w.offsetY = -100000;
  ComputeDisplaySize(w, 300, 200);
  ClampOffsetsBelow(w);
  // The lower clamp is 2 minus the display size: 2 - 300 = -298 and 2 - 200 = -198.
  EXPECT_EQ(w.offsetX, -298);
  EXPECT_EQ(w.offsetY, -198);
  // A 1-pixel-wide image at scale 1 cannot have offsetX below 1.
  ViewState one;
  one.offsetX = -5;
  ComputeDisplaySize(one, 1, 10);
  ClampOffsetsBelow(one);
  // For a display width of 1 that bound is 2 - 1 = 1, above 0.
  EXPECT_EQ(one.offsetX, 1);
}

TEST(ViewClamps, HomeThenEndStaysScaled) {
  ViewState v;
  uint8_t request = 0;
  ZoomView(v, kShrinkFactor, request);
  ZoomView(v, kGrowFactor, request);
  // One shrink followed by one grow does not return exactly to 1, so IsUnscaled is false until
  // ShowOriginalSize resets the view.
  EXPECT_EQ(v.scale, 0.9975f);
  EXPECT_FALSE(IsUnscaled(v));
  EXPECT_EQ(request, 1);
  ShowOriginalSize(v, request);
  EXPECT_TRUE(IsUnscaled(v));
}

TEST(ViewGeometry, DisplaySizeRoundsHalfToEven) {
  struct Case {
    int w, h;
    float scale, aspect;
    int dw, dh;
  };
  // Rounding half to even: 5 * 0.5 = 2.5 gives 2, 7 * 0.5 = 3.5 gives 4, and 3 * 0.5 * 3 = 4.5
  // gives 4. The last case shrinks a 1 by 1 image to a 0 by 0 display.
  const Case cases[] = {{5, 3, 0.5f, 1, 2, 2},
                        {7, 5, 0.5f, 1, 4, 2},
                        {3, 3, 0.5f, 3, 4, 2},
                        {640, 480, 1.5f, 1, 960, 720},
                        {1, 1, 0.0625f, 0.125f, 0, 0}};
  for (const Case& c : cases) {
    ViewState v;
    v.scale = c.scale;
    v.aspect = c.aspect;
    ComputeDisplaySize(v, c.w, c.h);
    EXPECT_EQ(v.displayWidth, c.dw) << c.w;
    EXPECT_EQ(v.displayHeight, c.dh) << c.h;
  }
}

TEST(ViewGeometry, FitToScreenAndCenter) {
  const ScreenInfo s = MakeScreenInfo(640, 480, 16);
  ViewState v;
  uint8_t request = 0;
  // 640 / 1600 and 480 / 1200 both give 0.4, and request gets 1 for a scale change.
  FitToScreen(v, s, 1600, 1200, request);
  EXPECT_EQ(v.scale, 0.4f);
  EXPECT_EQ(request, 1);
  v.aspect = 2;
  FitToScreen(v, s, 100, 50, request);  // sx 6.4, sy 9.6: the smaller wins, aspect resets
  EXPECT_EQ(v.scale, 6.4f);
  EXPECT_EQ(v.aspect, 1.0f);
  FitToScreen(v, s, 3, 7, request);  // 480 / 7 = 68.5714285... is below 640 / 3
  EXPECT_EQ(v.scale, 68.5714264f);   // the float nearest to 480 / 7
  request = 0;
  FitToScreen(v, s, 1, 0, request);  // no image: nothing changes
  EXPECT_EQ(request, 0);

  // An image wider than the screen gets a negative offset, halved towards minus infinity.
  v.scale = 1;
  v.aspect = 1;
  request = 1;
  CenterView(v, s, 1001, 479, request);
  EXPECT_EQ(v.offsetX, -181);  // (640 - 1001) >> 1
  EXPECT_EQ(v.offsetY, 0);
  // CenterView adds 2 to a request of 1, giving 3.
  EXPECT_EQ(request, 3);
  ComputeDisplaySize(v, 1001, 479);
  ComputeVisibleArea(v, s);
  EXPECT_EQ(v.firstColumn, 181);
  // Visible columns start where the negative offset cuts the image and are inclusive: 181 + 639 is
  // the 640th column.
  EXPECT_EQ(v.lastColumn, 181 + 639);
  EXPECT_EQ(v.firstRow, 0);
  EXPECT_EQ(v.lastRow, 478);
  // Scaled and stretched: 640 - 100 * 1.5 * 2 = 340, >> 1 = 170; 480 - 75 = 405 >> 1 = 202.
  v.scale = 1.5f;
  v.aspect = 2;
  CenterView(v, s, 100, 50, request);
  EXPECT_EQ(v.offsetX, 170);
  EXPECT_EQ(v.offsetY, 202);
}

TEST(ViewGeometry, ScrollDragAndMouseZoom) {
  ViewState v;
  uint8_t request = 0;
  // The steps land the offsets at 8 and -64.
  ScrollView(v, kScrollStep, -kFastScrollStep, request);
  EXPECT_EQ(v.offsetX, 8);
  EXPECT_EQ(v.offsetY, -64);
  EXPECT_EQ(request, 2);
  DragView(v, 3, -4, request);
  // A drag moves the offsets by twice its distance: 8 + 2 * 3 = 14 and -64 + 2 * -4 = -72.
  EXPECT_EQ(v.offsetX, 14);
  EXPECT_EQ(v.offsetY, -72);
  v.previousScale = 1;
  v.scale = 3;  // the mouse zoom starts from the previous iteration's value
  MouseZoomView(v, 64, 640, request);
  // 1 + 64 / 640 = 1.1; the stretch below follows the same form, 2 - 320 / 640 = 1.5.
  EXPECT_EQ(v.scale, 1.1f);
  EXPECT_EQ(request, 1);
  v.previousAspect = 2;
  MouseStretchView(v, -320, 640, request);
  EXPECT_EQ(v.aspect, 1.5f);
  uint32_t background = 0;
  request = 0;
  SetBackgroundColor(MakeScreenInfo(8, 8, 15), 200, 100, 50, background, request);
  // The background is packed as ToScreenColor packs depth 15, and request gets 2.
  EXPECT_EQ(background, 0x6586u);
  EXPECT_EQ(request, 2);
}

TEST(ScreenToImage, RoundsHalfToEvenAndClamps) {
  ViewState v;
  v.scale = 2;
  v.offsetX = 10;
  v.offsetY = 20;
  // Screen x minus offsetX is divided by scale and rounded half to even: (11 - 10) / 2 = 0.5 gives
  // 0, 1.5 gives 2, 2.5 gives 2.
  EXPECT_EQ(ScreenToImage(v, 11, 20, 100, 100).column, 0);  // 0.5 -> 0
  EXPECT_EQ(ScreenToImage(v, 13, 20, 100, 100).column, 2);  // 1.5 -> 2
  EXPECT_EQ(ScreenToImage(v, 15, 25, 100, 100).column, 2);  // 2.5 -> 2
  EXPECT_EQ(ScreenToImage(v, 15, 25, 100, 100).row, 2);
  // Points left of or above the image clamp to 0, and points past it clamp to width - 1 and height
  // - 1.
  EXPECT_EQ(ScreenToImage(v, 0, 0, 100, 100).column, 0);
  EXPECT_EQ(ScreenToImage(v, 0, 0, 100, 100).row, 0);
  EXPECT_EQ(ScreenToImage(v, 5000, 9000, 100, 50).column, 99);
  EXPECT_EQ(ScreenToImage(v, 5000, 9000, 100, 50).row, 49);
  v.aspect = 1.5f;  // column divides by aspect * scale = 3
  EXPECT_EQ(ScreenToImage(v, 10 + 30, 20, 100, 100).column, 10);
  v.scale = 0.0625f;  // far zoomed out: the quotient leaves the int range before the clamp
  v.aspect = 0.125f;
  v.offsetX = -2000000000;
  // (2e9 + 2e9) / (0.0625 * 0.125) is far beyond the int range, yet the column still clamps to 6.
  EXPECT_EQ(ScreenToImage(v, 2000000000, 0, 7, 7).column, 6);

  v.scale = 1;
  v.aspect = 1;
  v.offsetX = v.offsetY = 0;
  // The two corners come in any order; the rectangle sorts them, and width is right minus left, 30
  // - 10 = 20.
  const ImageRect rect = SelectionToImage(v, 30, 5, 10, 25, 100, 100);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.right, 30);
  EXPECT_EQ(rect.top, 5);
  EXPECT_EQ(rect.bottom, 25);
  EXPECT_EQ(rect.width, 20);
  EXPECT_EQ(rect.height, 20);
}

}  // namespace
}  // namespace kelvaro
