// The shared screen half of the platforms: modes, pixel formats, the text grid and its glyphs,
// lines and console line input. Exercised through HeadlessPlatform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "platform/font.h"
#include "platform/headless_platform.h"
#include "platform/key_codes.h"

namespace kelvaro {
namespace {

struct ModeCase {
  int mode;
  int width;
  int height;
  int rows;        // default grid
  int cellHeight;  // default grid
};

TEST(FramebufferPlatformTest, NumberedModesHaveTheirSizeAndDefaultGrid) {
  const ModeCase cases[] = {
      {13, 320, 200, 25, 8},  {14, 320, 240, 30, 8},   {15, 400, 300, 37, 8},
      {16, 512, 384, 24, 16}, {17, 640, 400, 25, 16},  {18, 640, 480, 30, 16},
      {19, 800, 600, 37, 16}, {20, 1024, 768, 48, 16}, {21, 1280, 1024, 64, 16},
      {0, 640, 480, 30, 16},  {12, 640, 480, 30, 16},  {22, 640, 480, 30, 16},
      {-5, 640, 480, 30, 16},
  };
  HeadlessPlatform p;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    p.SetMode(c.mode, 32);
    EXPECT_EQ(p.ScreenWidth(), c.width);
    EXPECT_EQ(p.ScreenHeight(), c.height);
    EXPECT_EQ(p.TextColumns(), c.width / 8);
    EXPECT_EQ(p.TextRows(), c.rows);
    EXPECT_EQ(p.CellHeight(), c.cellHeight);
    EXPECT_EQ(p.GlyphHeight(), c.cellHeight);
  }
}

TEST(FramebufferPlatformTest, DepthsMapToSupportedFormats) {
  const std::pair<int, int> cases[] = {{8, 8},   {15, 15}, {16, 16}, {24, 24},
                                       {32, 32}, {0, 32},  {7, 32},  {12, 32}};
  HeadlessPlatform p;
  for (auto [asked, got] : cases) {
    SCOPED_TRACE(asked);
    p.SetMode(13, asked);
    EXPECT_EQ(p.ScreenDepth(), got);
    EXPECT_EQ(p.BytesPerPixel(), BytesPerPixelOf(got));
    EXPECT_EQ(p.Pitch(), 320 * BytesPerPixelOf(got));
    // The whole framebuffer is there and cleared (ASan guards the last byte).
    uint8_t* fb = p.Framebuffer();
    size_t size = static_cast<size_t>(p.Pitch()) * p.ScreenHeight();
    EXPECT_EQ(fb[0], 0);
    EXPECT_EQ(fb[size - 1], 0);
    fb[size - 1] = 0x55;
  }
}

TEST(FramebufferPlatformTest, SizeModesAreClamped) {
  struct Case {
    int width, height, gotWidth, gotHeight;
  };
  const Case cases[] = {{1152, 864, 1152, 864}, {10, 10, 64, 48},         {-3, 0, 64, 48},
                        {100000, 5, 4096, 48},  {9999, 9999, 4096, 4096}, {321, 203, 321, 203}};
  HeadlessPlatform p;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    p.SetModeSize(c.width, c.height, 16);
    EXPECT_EQ(p.ScreenWidth(), c.gotWidth);
    EXPECT_EQ(p.ScreenHeight(), c.gotHeight);
    EXPECT_EQ(p.ScreenDepth(), 16);
  }
}

TEST(FramebufferPlatformTest, TextGridChoosesCellAndGlyphHeight) {
  struct Case {
    int columns, rows, gotColumns, gotRows, cellHeight, glyphHeight;
  };
  // 800 x 600.
  const Case cases[] = {
      {100, 37, 100, 37, 16, 16},  // what start-up sets above 400 rows
      {100, 75, 100, 75, 8, 8},   {100, 50, 100, 50, 12, 8}, {100, 30, 100, 30, 20, 16},
      {200, 37, 100, 37, 16, 16},  // never more columns than 8-pixel cells fit
      {80, 600, 80, 600, 1, 8},   {80, 5000, 80, 600, 1, 8},
  };
  HeadlessPlatform p;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    p.SetMode(19, 32);
    p.SetTextGrid(c.columns, c.rows);
    EXPECT_EQ(p.TextColumns(), c.gotColumns);
    EXPECT_EQ(p.TextRows(), c.gotRows);
    EXPECT_EQ(p.CellHeight(), c.cellHeight);
    EXPECT_EQ(p.GlyphHeight(), c.glyphHeight);
  }
  // A grid without rows or columns is refused.
  p.SetTextGrid(0, 10);
  EXPECT_EQ(p.TextRows(), 600);
}

// The cell's pixels are the font's bits in the two colours; the cells around stay untouched.
TEST(FramebufferPlatformTest, GlyphPixelsMatchTheFont) {
  for (int mode : {13, 18}) {
    SCOPED_TRACE(mode);
    HeadlessPlatform p;
    p.SetMode(mode, 32);
    const uint32_t fg = 0x00FF8040, bg = 0x00102030;
    p.PrintAt(2, 3, "A", fg, bg);
    const int cell = p.CellHeight();
    const unsigned char* glyph = cell == 16 ? &kFont8x16['A' * 16] : &kFont8x8['A' * 8];
    int fgCount = 0;
    for (int y = 0; y < 3 * cell; ++y) {
      for (int x = 0; x < 40; ++x) {
        bool inCell = x >= 16 && x < 24 && y >= cell && y < 2 * cell;
        uint32_t want = 0;
        if (inCell) {
          bool on = glyph[y - cell] & (0x80 >> (x - 16));
          want = on ? fg : bg;
          fgCount += on;
        }
        ASSERT_EQ(p.PixelAt(x, y), want) << x << "," << y;
      }
    }
    EXPECT_GT(fgCount, 10);  // the font really has an 'A'
    EXPECT_EQ(p.TextRow(2).substr(0, 4), "  A ");
  }
}

TEST(FramebufferPlatformTest, PrintAtPacksColoursForEachDepth) {
  struct Case {
    int depth;
    uint32_t fg, bg;
    std::vector<uint8_t> fgBytes, bgBytes;
  };
  const Case cases[] = {
      {8, 0xD8, 0x25, {0xD8}, {0x25}},
      {15, 0x6586, 0x0421, {0x86, 0x65}, {0x21, 0x04}},
      {16, 0xCB26, 0xF800, {0x26, 0xCB}, {0x00, 0xF8}},
      {24, 0x123456, 0xABCDEF, {0x56, 0x34, 0x12}, {0xEF, 0xCD, 0xAB}},
      {32, 0x00123456, 0x00ABCDEF, {0x56, 0x34, 0x12, 0x00}, {0xEF, 0xCD, 0xAB, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    HeadlessPlatform p;
    p.SetMode(18, c.depth);
    // 0xDB is the full block: every pixel of the cell in the foreground.
    p.PrintAt(1, 1, "\xDB ", c.fg, c.bg);
    const uint8_t* fb = p.Framebuffer();
    const int bpp = p.BytesPerPixel();
    for (int y : {0, p.CellHeight() - 1}) {
      const uint8_t* row = fb + static_cast<size_t>(y) * p.Pitch();
      EXPECT_EQ(std::vector<uint8_t>(row, row + bpp), c.fgBytes);
      EXPECT_EQ(std::vector<uint8_t>(row + 7 * bpp, row + 8 * bpp), c.fgBytes);
      EXPECT_EQ(std::vector<uint8_t>(row + 8 * bpp, row + 9 * bpp), c.bgBytes);
      EXPECT_EQ(std::vector<uint8_t>(row + 16 * bpp, row + 17 * bpp), std::vector<uint8_t>(bpp, 0));
    }
  }
}

TEST(FramebufferPlatformTest, PixelsConvertToRgb) {
  HeadlessPlatform p;
  struct Case {
    int depth;
    uint32_t packed, rgb;
  };
  const Case cases[] = {
      {8, 0xD8, 0xFF6600},        {8, 0xFF, 0xFFFFFF},    {15, 0x7FFF, 0xFFFFFF},
      {15, 0x7C00, 0xFF0000},     {15, 0x0010, 0x000084}, {16, 0x07E0, 0x00FF00},
      {16, 0xF81F, 0xFF00FF},     {16, 0x0020, 0x000400}, {24, 0x123456, 0x123456},
      {32, 0xAB123456, 0x123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " " << std::hex << c.packed);
    p.SetMode(13, c.depth);
    p.DrawLine(5, 7, 5, 7, c.packed);
    EXPECT_EQ(p.PixelRgb(5, 7), c.rgb);
    std::vector<uint32_t> xrgb(320 * 200, 1);
    p.ConvertToXrgb(xrgb.data(), 320);
    EXPECT_EQ(xrgb[7 * 320 + 5], c.rgb);
    EXPECT_EQ(xrgb[0], p.PixelRgb(0, 0));
  }
  // The hardware palette drives depth 8 and survives a mode set.
  p.SetMode(13, 8);
  p.SetPaletteEntry(0xD8, 1, 2, 3);
  p.SetMode(14, 8);
  p.DrawLine(0, 0, 0, 0, 0xD8);
  EXPECT_EQ(p.PixelRgb(0, 0), 0x010203u);
  EXPECT_EQ(p.PaletteEntry(0xD8), 0x010203u);
  p.SetPaletteEntry(256, 9, 9, 9);  // ignored
  p.SetPaletteEntry(-1, 9, 9, 9);
}

TEST(FramebufferPlatformTest, ScreenshotsAreBinaryPpm) {
  HeadlessPlatform p;
  p.SetMode(13, 16);
  p.DrawLine(2, 1, 2, 1, 0xF800);  // red in 5-6-5
  std::string path =
      testing::TempDir() + "kelvaro_" + std::to_string(::getpid()) + "_screenshot_test.ppm";
  ASSERT_TRUE(p.WriteScreenshotPpm(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string data(64 * 1024 * 4, '\0');
  data.resize(std::fread(data.data(), 1, data.size(), f));
  std::fclose(f);
  std::remove(path.c_str());
  const std::string header = "P6\n320 200\n255\n";
  ASSERT_EQ(data.size(), header.size() + 320 * 200 * 3);
  EXPECT_EQ(data.substr(0, header.size()), header);
  EXPECT_EQ(data.substr(header.size() + (320 + 2) * 3, 6),
            std::string("\xFF\x00\x00\x00\x00\x00", 6));
  EXPECT_FALSE(p.WriteScreenshotPpm("/no/such/folder/x.ppm"));
}

TEST(FramebufferPlatformTest, PrintAtClipsToTheGrid) {
  HeadlessPlatform p;
  p.SetMode(13, 8);  // 40 x 25
  p.PrintAt(1, 39, "abcd", 0xFF, 0);
  EXPECT_EQ(p.TextRow(1).substr(36), "  ab");
  p.PrintAt(2, -1, "wxyz", 0xFF, 0);
  EXPECT_EQ(p.TextRow(2).substr(0, 3), "yz ");
  // Rows outside the grid draw nothing at all.
  p.PrintAt(0, 1, "qq", 0xFF, 0);
  p.PrintAt(26, 1, "qq", 0xFF, 0);
  p.PrintAt(INT_MAX, INT_MAX, "qq", 0xFF, 0);
  p.PrintAt(3, INT_MAX, "qq", 0xFF, 0);
  p.PrintAt(3, INT_MIN, "qq", 0xFF, 0);
  for (int y = 16; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(p.PixelAt(x, y), 0u) << x << "," << y;
  }
  EXPECT_EQ(p.TextRow(0), "");
  EXPECT_EQ(p.TextRow(26), "");
  EXPECT_EQ(p.TextRow(25), std::string(40, ' '));
}

TEST(FramebufferPlatformTest, PrintFollowsTheCursor) {
  HeadlessPlatform p;
  p.SetMode(13, 32);
  p.ClearScreen();
  p.Print("screen test:\nattempted");
  p.Print(" 640,");
  EXPECT_EQ(p.TextRow(1).substr(0, 13), "screen test: ");
  EXPECT_EQ(p.TextRow(2).substr(0, 15), "attempted 640, ");
  EXPECT_EQ(p.CursorRow(), 2);
  EXPECT_EQ(p.CursorColumn(), 15);
  // A PrintAt leaves the cursor after its text, in its colours.
  p.PrintAt(5, 10, "ab", 0x00FF0000, 0x0000FF00);
  p.Print("c");
  EXPECT_EQ(p.TextRow(5).substr(9, 4), "abc ");
  EXPECT_EQ(p.PixelAt(8 * 11, 4 * 8 + 7), 0x0000FF00u);  // bottom row of 'c' is background
  // Cursors at the limits of int neither overflow nor draw.
  p.SetTextCursor(INT_MAX, INT_MAX);
  p.Print("a\nb\n");
  p.PrintAt(3, INT_MAX, "qq", 0xFF, 0);
  EXPECT_EQ(p.CursorColumn(), INT_MAX);
  EXPECT_EQ(p.TextRow(1).substr(0, 13), "screen test: ");
  // Past the right edge the text goes on at the next line.
  p.SetTextCursor(7, 39);
  p.Print("xyz");
  EXPECT_EQ(p.TextRow(7).substr(38), "xy");
  EXPECT_EQ(p.TextRow(8).substr(0, 2), "z ");
  // Clearing blanks the screen and the record and homes the cursor.
  p.ClearScreen();
  EXPECT_EQ(p.TextRow(1), std::string(40, ' '));
  EXPECT_EQ(p.PixelAt(8 * 11, 4 * 8 + 7), 0u);
  p.Print("k");
  EXPECT_EQ(p.TextRow(1)[0], 'k');
}

TEST(FramebufferPlatformTest, LockBlanksTheTextRecordAndUnlockPresents) {
  HeadlessPlatform p;
  p.PrintAt(23, 1, "File loaded.", 0xFFFFFF, 0);
  EXPECT_EQ(p.TextRow(23).substr(0, 12), "File loaded.");
  EXPECT_EQ(p.PresentCount(), 0);
  p.Lock();
  EXPECT_EQ(p.TextRow(23).substr(0, 12), std::string(12, ' '));
  p.Lock();  // nested: only the outermost unlock shows the frame
  p.Unlock();
  EXPECT_EQ(p.PresentCount(), 0);
  p.Unlock();
  EXPECT_EQ(p.PresentCount(), 1);
}

// Every pixel a line sets, as a set of points.
std::set<std::pair<int, int>> LinePixels(HeadlessPlatform& p) {
  std::set<std::pair<int, int>> points;
  for (int y = 0; y < p.ScreenHeight(); ++y) {
    for (int x = 0; x < p.ScreenWidth(); ++x) {
      if (p.PixelAt(x, y)) points.insert({x, y});
    }
  }
  return points;
}

TEST(FramebufferPlatformTest, LinesAreConnectedAndFollowTheExactLine) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case cases[] = {{0, 0, 0, 0},   {3, 5, 40, 5},  {40, 5, 3, 5},    {7, 2, 7, 90},
                        {0, 0, 50, 50}, {50, 0, 0, 50}, {10, 10, 60, 25}, {60, 25, 10, 10},
                        {5, 80, 17, 3}, {100, 3, 2, 9}, {1, 1, 2, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    HeadlessPlatform p;
    p.SetMode(13, 32);
    p.DrawLine(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF);
    auto points = LinePixels(p);
    int dx = c.x2 - c.x1, dy = c.y2 - c.y1;
    int n = std::max(std::abs(dx), std::abs(dy));
    EXPECT_EQ(static_cast<int>(points.size()), n + 1);
    EXPECT_TRUE(points.count({c.x1, c.y1}));
    EXPECT_TRUE(points.count({c.x2, c.y2}));
    for (auto [x, y] : points) {
      // One pixel per step of the major axis, within half a pixel of the exact line.
      if (std::abs(dx) >= std::abs(dy)) {
        double exact = c.y1 + (n ? static_cast<double>(dy) * (x - c.x1) / dx : 0.0);
        EXPECT_LE(std::abs(y - exact), 0.5) << x << "," << y;
      } else {
        double exact = c.x1 + static_cast<double>(dx) * (y - c.y1) / dy;
        EXPECT_LE(std::abs(x - exact), 0.5) << x << "," << y;
      }
    }
  }
}

TEST(FramebufferPlatformTest, ClippedLinesKeepTheirPixels) {
  // The same line drawn 50 pixels further right on a bigger screen gives the reference for
  // the part of the line that lies inside 320 x 200.
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case cases[] = {
      {-50, 10, 700, 300}, {-7, -90, 400, 260}, {330, 250, -40, -3}, {-30, 150, 1000, 149}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    HeadlessPlatform clipped, reference;
    clipped.SetMode(13, 32);
    reference.SetModeSize(1200, 600, 32);
    clipped.DrawLine(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF);
    reference.DrawLine(c.x1 + 100, c.y1 + 100, c.x2 + 100, c.y2 + 100, 0xFFFFFF);
    std::set<std::pair<int, int>> want;
    for (auto [x, y] : LinePixels(reference)) {
      if (x >= 100 && x < 420 && y >= 100 && y < 300) want.insert({x - 100, y - 100});
    }
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(LinePixels(clipped), want);
  }
  // End points at the limits of int: only the visible steps are visited.
  HeadlessPlatform p;
  p.SetMode(13, 24);
  p.DrawLine(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0xFFFFFF);
  p.DrawLine(-1000, -1000, 2000, 2000, 0xFFFFFF);
  auto points = LinePixels(p);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(points.count({i, i})) << i;
  p.DrawLine(INT_MAX, 0, INT_MIN, 5, 0x0000FF);
  EXPECT_EQ(p.PixelAt(319, 2), 0x0000FFu);
}

TEST(FramebufferPlatformTest, InputLineEchoesAndEditsUntilEnter) {
  HeadlessPlatform p;
  p.SetMode(19, 32);
  p.PushText("ab");
  p.PushKey(keys::kBackspace);
  p.PushKey(keys::kF1);  // extended keys are not text
  p.PushText("c.BMP");
  p.PushKey(keys::kEnter);
  p.PushText("z");
  p.PrintAt(8, 6, std::string(28, ' '), 0xFFFFFF, 0x0000AA);
  p.SetTextCursor(8, 6);
  EXPECT_EQ(p.InputLine(), "ac.BMP");
  EXPECT_EQ(p.TextRow(8).substr(5, 10), "? ac.BMP  ");
  // The echo uses the colours of the PrintAt before it.
  EXPECT_EQ(p.PixelAt(5 * 8, 7 * 16), 0x0000AAu);
  EXPECT_EQ(p.ReadKey(), "z");  // the key after Enter is left alone
}

TEST(FramebufferPlatformTest, InputLineBackspaceStopsAtThePrompt) {
  HeadlessPlatform p;
  p.SetMode(13, 8);
  p.PushKey(keys::kBackspace);
  p.PushKey(keys::kBackspace);
  p.PushText("q");
  p.PushKey(keys::kEnter);
  p.ClearScreen();
  EXPECT_EQ(p.InputLine(), "q");
  EXPECT_EQ(p.TextRow(1).substr(0, 4), "? q ");
  EXPECT_EQ(p.CursorRow(), 2);
}

TEST(FramebufferPlatformTest, InputLineEndsOnTheCloseRequest) {
  HeadlessPlatform p;
  p.PushText("abc");
  // The script ends without Enter: the close request ends the input and stays pending.
  EXPECT_EQ(p.InputLine(), "");
  EXPECT_EQ(p.ReadKey(), keys::kClose);
}

TEST(FramebufferPlatformTest, InputLineStopsAtTheRightEdge) {
  HeadlessPlatform p;
  p.SetMode(13, 32);  // 40 columns
  p.SetTextCursor(1, 35);
  p.PushText("0123456789");
  p.PushKey(keys::kEnter);
  // "? " takes columns 35 and 36; columns 37..40 hold the text.
  EXPECT_EQ(p.InputLine(), "0123");
  EXPECT_EQ(p.TextRow(1).substr(34), "? 0123");
}

}  // namespace
}  // namespace kelvaro
