/*
 * Checks the pen. StampPen paints a filled disc of ink, StampLine stamps such discs along a line,
 * PenColor packs components, and PickColor reads a colour back. Canvas fills an image with kPaper,
 * reports which pixels changed, and checks that each pixel keeps kPaper's fourth byte. Disc is the
 * reference: every pixel within distance s of the centre, clipped to the image.
 */
#include "editing/pen.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/view.h"

namespace kelvaro {
namespace {

constexpr uint32_t kInk = 0x123456;
constexpr uint32_t kPaper = 0xAB000000;  // black, with a fourth byte the pen must keep

struct Canvas {
  ImageBuffer image;
  int w, h;
  Canvas(int width, int height) : w(width), h(height) {
    EXPECT_TRUE(image.Allocate(w, h));
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = kPaper;
  }
  // Pairs are (column, row), and ink is told from paper only by inequality.
  std::set<std::pair<int, int>> Painted() const {
    std::set<std::pair<int, int>> s;
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        const uint32_t p = image.Row(r)[c];
        EXPECT_EQ(p >> 24, kPaper >> 24);
        if (p != kPaper) s.insert({c, r});
      }
    }
    return s;
  }
};

// Every pixel of the disc inside the image, by the definition.
std::set<std::pair<int, int>> Disc(int x, int y, int s, int w, int h) {
  std::set<std::pair<int, int>> d;
  // The integer test dx² + dy² <= s² keeps 1 pixel at size 0, 5 at size 1 and 13 at size 2 (the
  // four diagonals and the four points two away are added).
  for (int dy = -s; dy <= s; ++dy)
    for (int dx = -s; dx <= s; ++dx)
      if (dx * dx + dy * dy <= s * s && x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
        d.insert({x + dx, y + dy});
  return d;
}

TEST(StampPen, SizesZeroOneTwoPaintOneFiveThirteen) {
  // Negative sizes, INT_MIN included, paint nothing.
  for (auto [size, count] : {std::pair{0, 1u}, {1, 5u}, {2, 13u}, {-1, 0u}, {INT_MIN, 0u}}) {
    SCOPED_TRACE(size);
    Canvas canvas(11, 11);
    StampPen(canvas.image, 11, 11, 5, 5, size, kInk);
    EXPECT_EQ(canvas.Painted().size(), count);
    if (size == 1) {
      EXPECT_EQ(canvas.Painted(),
                (std::set<std::pair<int, int>>{{5, 4}, {4, 5}, {5, 5}, {6, 5}, {5, 6}}));
    }
    if (count) {
      // The ink replaces the low 24 bits while the paper's fourth byte 0xAB stays.
      EXPECT_EQ(canvas.image.Row(5)[5], kPaper | kInk);
    }
  }
}

// Centres sit on, beyond and far outside each edge, and some radii exceed the 10 x 7 image, yet
// each must paint exactly the clipped disc.
TEST(StampPen, MatchesTheDiscDefinitionAtAndBeyondTheEdges) {
  struct Case {
    int x, y, s;
  } cases[] = {{0, 0, 3},   {8, 5, 4},   {-2, 3, 5},   {12, -4, 6}, {4, 3, 7},
               {20, 20, 3}, {-9, 3, 10}, {3, 100, 50}, {4, 3, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " r" + std::to_string(c.s));
    Canvas canvas(10, 7);
    StampPen(canvas.image, 10, 7, c.x, c.y, c.s, kInk);
    EXPECT_EQ(canvas.Painted(), Disc(c.x, c.y, c.s, 10, 7));
  }
}

TEST(StampPen, BeyondTheRightEdgePaintsOnTheLastColumn) {
  // The tools map the pointer through ScreenToImage, which clamps it onto the last column.
  Canvas canvas(20, 10);
  ViewState view;  // scale 1, no offset: screen and image pixels coincide
  const ImagePoint p = ScreenToImage(view, 500, 4, 20, 10);
  ASSERT_EQ(p.column, 19);
  StampPen(canvas.image, 20, 10, p.column, p.row, 2, kInk);
  EXPECT_EQ(canvas.Painted(), Disc(19, 4, 2, 20, 10));
  EXPECT_EQ(canvas.Painted().size(), 9u);  // the left half of the 13-pixel disc with its middle
}

TEST(StampPen, HugeSizeCoversTheImage) {
  // Sizes whose square does not fit in an int must still cover all 60000 pixels.
  for (int size : {9999999, INT_MAX}) {
    SCOPED_TRACE(size);
    Canvas canvas(300, 200);
    StampPen(canvas.image, 300, 200, 150, 100, size, kInk);
    EXPECT_EQ(canvas.Painted().size(), 300u * 200u);
    // A line with that pen: every disc covers the whole image.
    Canvas lined(300, 200);
    StampLine(lined.image, 300, 200, 0, 0, 299, 199, size, kInk);
    EXPECT_EQ(lined.Painted().size(), 300u * 200u);
  }
}

TEST(StampPen, OnlyTheImageIsPaintedInALargerBuffer) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(8, 6));
  // The image is 5 x 4 inside an 8 x 6 buffer. A radius-3 disc at (4, 3) reaches past both, so the
  // extra columns and rows must keep their allocated 0.
  StampPen(image, 5, 4, 4, 3, 3, kInk);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 8; ++c)
      if (r >= 4 || c >= 5) {
        EXPECT_EQ(image.Row(r)[c], 0u) << r << "," << c;
      }
}

// A line paints max(|dx|, |dy|) points from the start, leaving out the end point. In the first
// case y advances 0.4 a step, so step 4 gives 1.6, which rounds to 2.
TEST(StampLine, SteppedInSinglePrecisionRoundedHalfToEven) {
  using Points = std::set<std::pair<int, int>>;
  struct Case {
    const char* what;
    int x0, y0, x1, y1;
    Points expected;
  } cases[] = {
      {"(0,0) to (10,4)",
       0,
       0,
       10,
       4,
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 3}, {8, 3}, {9, 4}}},
      // y steps by 0.5: 0.5 goes to 0, 1.5 to 2.
      {"halves to even", 0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 2}}},
      {"backwards", 4, 2, 0, 0, {{4, 2}, {3, 2}, {2, 1}, {1, 0}}},
      {"vertical", 3, 5, 3, 1, {{3, 5}, {3, 4}, {3, 3}, {3, 2}}},
      {"zero length", 6, 6, 6, 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas canvas(12, 8);
    StampLine(canvas.image, 12, 8, c.x0, c.y0, c.x1, c.y1, 0, kInk);
    EXPECT_EQ(canvas.Painted(), c.expected);
  }
  Canvas none(12, 8);
  // A negative size paints nothing along a line either.
  StampLine(none.image, 12, 8, 0, 0, 10, 4, -1, kInk);
  EXPECT_TRUE(none.Painted().empty());
}

TEST(PenColor, ComponentsAndPicking) {
  EXPECT_EQ(PenColor(0x12, 0x34, 0x56), 0x123456u);
  EXPECT_EQ(PenColor(256 + 1, -1, 0), 0x01FF00u);  // the fields' low bytes
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(3, 2));
  image.Row(1)[2] = 0xFF102030;
  image.Row(0)[0] = 0x00405060;
  struct Case {
    int x, y;
    RgbColor expected;
  } cases[] = {
      {2, 1, {0x10, 0x20, 0x30}}, {9, 9, {0x10, 0x20, 0x30}}, {-4, -1, {0x40, 0x50, 0x60}}};
  // Positions outside the image clamp to the nearest pixel: (9, 9) reads (2, 1) and (-4, -1) reads
  // (0, 0). The fourth byte plays no part in the result.
  for (const Case& c : cases) {
    const RgbColor got = PickColor(image, 3, 2, c.x, c.y);
    EXPECT_EQ(got.red, c.expected.red);
    EXPECT_EQ(got.green, c.expected.green);
    EXPECT_EQ(got.blue, c.expected.blue);
  }
}

}  // namespace
}  // namespace kelvaro
