/*
 * Checks flips, turns and crops against pixels computed by formula. MakeImage puts each w x h
 * image in buffers two columns and one row larger, and Pixels reads the whole buffer, margin
 * included. A stray write into the margin, or a change of buffer size, therefore fails the
 * comparison. The flip and crop tests expect colours to move while each position keeps its own
 * fourth byte. The turn tests expect exactly sized buffers afterwards, with fourth bytes cleared.
 */
#include "editing/geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/image_files.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

// A w x h image in buffers 2 columns and 1 row larger, each pixel distinct, fourth bytes set so
// that moving them would show; the margin holds a marker that no edit may touch.
constexpr uint32_t kMargin = 0x5A5A5A5A;
// Rows sit from bit 12 up and the column in the low bits, so pixels stay distinct while c < 4096.
// The fourth byte varies with c + 7r + 1: Pixel(2, 1) is 0x0A001002.
uint32_t Pixel(int c, int r) {
  return static_cast<uint32_t>(r << 12 | c | ((c + 7 * r + 1) & 0xFF) << 24);
}

// For a 5 x 4 image this gives a 7 x 5 buffer, with every cell outside the image set to kMargin.
ImageBuffers MakeImage(int w, int h) {
  ImageBuffers b;
  EXPECT_TRUE(ReallocateBuffers(b, w, h, w + 2, h + 1));
  for (int r = 0; r < h + 1; ++r)
    for (int c = 0; c < w + 2; ++c) b.image.Row(r)[c] = (r < h && c < w) ? Pixel(c, r) : kMargin;
  return b;
}

// Reads image.width x image.height, the buffer's size rather than imageWidth x imageHeight, so
// margin cells and size changes both show in comparisons.
std::vector<uint32_t> Pixels(const ImageBuffers& b) {
  std::vector<uint32_t> v;
  for (int r = 0; r < b.image.height; ++r)
    for (int c = 0; c < b.image.width; ++c) v.push_back(b.image.Row(r)[c]);
  return v;
}

TEST(Flip, MovesColoursAndKeepsFourthBytesAndMargin) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 5}, {5, 1}, {4, 3}, {3, 4}, {2, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    for (bool horizontal : {true, false}) {
      ImageBuffers b = MakeImage(w, h);
      const std::vector<uint32_t> before = Pixels(b);
      horizontal ? FlipX(b) : FlipY(b);
      for (int r = 0; r < h + 1; ++r) {
        for (int c = 0; c < w + 2; ++c) {
          const uint32_t got = b.image.Row(r)[c];
          if (r >= h || c >= w) {
            EXPECT_EQ(got, kMargin);
            continue;
          }
          const uint32_t from = horizontal ? Pixel(w - 1 - c, r) : Pixel(c, h - 1 - r);
          // Only the low three bytes come from the mirrored pixel. With w = 4 and a horizontal
          // flip, column 0 takes Pixel(3, r)'s colour and keeps Pixel(0, r)'s fourth byte.
          EXPECT_EQ(got, (Pixel(c, r) & 0xFF000000u) | (from & 0xFFFFFF)) << r << "," << c;
        }
      }
      // A one-pixel-wide image mirrored left-right, or a one-high one top-bottom, is unchanged.
      if ((horizontal && w == 1) || (!horizontal && h == 1)) {
        EXPECT_EQ(Pixels(b), before);
      }
      // A second flip of the same kind must restore the buffer exactly, fourth bytes and margin
      // included, because the fourth bytes never moved.
      horizontal ? FlipX(b) : FlipY(b);
      EXPECT_EQ(Pixels(b), before);
      EXPECT_EQ(b.imageWidth, w);
      EXPECT_EQ(b.allocatedWidth, w + 2);
    }
  }
}

TEST(Rotate, ThreeByTwoExactly) {
  // a b c        right: d a    left: c f
  // d e f               e b          b e
  //                     f c          a d
  const uint32_t a = 0xAA000001, bb = 0x02, c = 0x03, d = 0x04, e = 0x05, f = 0x06;
  for (bool clockwise : {true, false}) {
    ImageBuffers b;
    ASSERT_TRUE(AllocateImage(b, 3, 2));
    const uint32_t in[] = {a, bb, c, d, e, f};
    for (int i = 0; i < 6; ++i) b.image.Row(i / 3)[i % 3] = in[i];
    // Whatever the working image holds must not show through.
    for (int i = 0; i < 6; ++i) b.workingImage.pixels[static_cast<size_t>(i)] = 0xDEADBEEF;
    ASSERT_TRUE(clockwise ? RotateRight(b) : RotateLeft(b));
    EXPECT_EQ(b.imageWidth, 2);
    EXPECT_EQ(b.imageHeight, 3);
    EXPECT_EQ(b.allocatedWidth, 2);
    EXPECT_EQ(b.allocatedHeight, 3);
    EXPECT_EQ(b.image.width, 2);
    EXPECT_EQ(b.image.height, 3);
    const std::vector<uint32_t> expected =
        clockwise ? std::vector<uint32_t>{d, a & 0xFFFFFF, e, bb, f, c}
                  : std::vector<uint32_t>{c, f, bb, e, a & 0xFFFFFF, d};
    EXPECT_EQ(Pixels(b), expected);
    // The working image is cleared at the new size; the scratch buffers fit the new shape.
    EXPECT_EQ(b.workingImage.width, 2);
    EXPECT_EQ(b.workingImage.height, 3);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(b.workingImage.pixels[i], 0u);
    EXPECT_EQ(b.lineBuffer.size(), 12u);
    EXPECT_EQ(b.previousLineBuffer.size(), 12u);
    EXPECT_EQ(b.columnBuffer.size(), 10u);
  }
}

TEST(Rotate, TurnsUndoEachOther) {
  // Sizes that are not multiples of the tile, and ones that span several tiles.
  for (auto [w, h] : {std::pair{5, 3}, {1, 7}, {70, 33}, {33, 70}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    ImageBuffers b = MakeImage(w, h);
    std::vector<uint32_t> colours;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) colours.push_back(Pixel(c, r) & 0xFFFFFF);
    struct Sequence {
      const char* name;
      std::vector<bool> clockwise;
    } sequences[] = {{"left then right", {false, true}},
                     {"right then left", {true, false}},
                     {"four right", {true, true, true, true}},
                     {"four left", {false, false, false, false}}};
    for (const Sequence& s : sequences) {
      SCOPED_TRACE(s.name);
      // The turns in each sequence add up to a full circle, so every sequence must bring back the
      // w x h colours. The sequences run one after another on the same buffers, so only the first
      // sequence starts from the margin and the fourth bytes.
      for (bool cw : s.clockwise) ASSERT_TRUE(cw ? RotateRight(b) : RotateLeft(b));
      EXPECT_EQ(b.imageWidth, w);
      EXPECT_EQ(b.allocatedHeight, h);
      EXPECT_EQ(Pixels(b), colours);  // exact size now: no margin, fourth bytes 0
    }
  }
}

TEST(Rotate, JpegLoadLosesItsSpareRowsAndColumns) {
  KELVARO_REQUIRE_CORPUS();
  test::AppRun run;
  run.Start({"batch"});
  App& app = *run.app;
  app.enteredFileName = test::CorpusPath("jpeg/libjpeg-turbo/testorig.jpg");
  LoadImageFile(app);
  ASSERT_EQ(app.statusMessage, kStatusFileLoaded);
  ImageBuffers& b = app.buffers;
  const int w = b.imageWidth, h = b.imageHeight;
  // The JPEG load leaves 16 spare columns and rows beyond the image, and the turn must shrink the
  // buffers to exactly h x w.
  ASSERT_EQ(b.allocatedWidth, w + 16);
  ASSERT_EQ(b.allocatedHeight, h + 16);
  std::vector<uint32_t> before(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) before[static_cast<size_t>(r) * w + c] = b.image.Row(r)[c];
  ASSERT_TRUE(RotateRight(b));
  EXPECT_EQ(b.allocatedWidth, h);
  EXPECT_EQ(b.allocatedHeight, w);
  EXPECT_EQ(b.image.pixels.size(), static_cast<size_t>(w) * h);
  EXPECT_EQ(b.workingImage.pixels.size(), static_cast<size_t>(w) * h);
  for (int r = 0; r < w; ++r)
    for (int c = 0; c < h; ++c)
      ASSERT_EQ(b.image.Row(r)[c], before[static_cast<size_t>(h - 1 - c) * w + r]) << r << "," << c;
}

TEST(Crop, RectanglesInAnyOrderClippedAtTheEdge) {
  struct Case {
    const char* what;
    // The corners are 64-bit so that INT64_MIN and INT64_MAX test clamping at the image edges.
    int64_t x1, y1, x2, y2;
    bool cropped;
    int left, top, w, h;
  } cases[] = {
      {"top-left to bottom-right", 1, 1, 3, 2, true, 1, 1, 3, 2},
      {"bottom-right to top-left", 3, 2, 1, 1, true, 1, 1, 3, 2},
      {"other diagonal", 3, 1, 1, 2, true, 1, 1, 3, 2},
      {"reaching outside", -5, -9, 100, 1, true, 0, 0, 5, 2},
      {"far outside on every side", INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, true, 0, 0, 5, 4},
      {"exactly 2 x 2", 3, 2, 4, 3, true, 3, 2, 2, 2},
      {"one pixel wide", 2, 0, 2, 3, false, 0, 0, 5, 4},
      {"one pixel high", 0, 3, 4, 3, false, 0, 0, 5, 4},
      {"outside the image: clamps to one corner pixel", 10, 10, 20, 20, false, 0, 0, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBuffers b = MakeImage(5, 4);
    // A rectangle that clamps to less than 2 pixels in either direction is refused: 10..20 clamps
    // to the single corner pixel (4, 3), and the image keeps its 5 x 4 size.
    EXPECT_EQ(CropImage(b, c.x1, c.y1, c.x2, c.y2), c.cropped);
    EXPECT_EQ(b.imageWidth, c.w);
    EXPECT_EQ(b.imageHeight, c.h);
    // The buffers keep their 7 x 5 allocation.
    EXPECT_EQ(b.allocatedWidth, 7);  // the buffers keep their size
    for (int r = 0; r < 5; ++r) {
      for (int col = 0; col < 7; ++col) {
        uint32_t expected = (r < 4 && col < 5) ? Pixel(col, r) : kMargin;
        // The crop shifts the kept rectangle's colours to the top-left, and each position keeps
        // its own fourth byte. Cells outside the new w x h keep their old pixels or kMargin.
        if (c.cropped && r < c.h && col < c.w)
          expected = (Pixel(col, r) & 0xFF000000u) | (Pixel(c.left + col, c.top + r) & 0xFFFFFF);
        EXPECT_EQ(b.image.Row(r)[col], expected) << r << "," << col;
      }
    }
  }
}

}  // namespace
}  // namespace kelvaro
