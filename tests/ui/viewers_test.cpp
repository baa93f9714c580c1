// The palette and colour-map viewers on the headless screen (800 x 600, 32 bits): the frame, the
// 4096 strips of 8 pixels in 32 columns of 128, the entry of each strip, and the key that ends
// the viewer.
#include "ui/viewers.h"

#include <gtest/gtest.h>

#include "core/color_params.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

// The strip of column c (0..31), row r (0..127) starts at pixel (32 + 8c, 36 + r).
uint32_t StripPixel(const AppRun& run, int column, int row, int dx = 0) {
  return run.platform.PixelRgb(32 + 8 * column + dx, 36 + row);
}

class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    run.Start();
    run.platform.PushText("x");  // the key that closes the viewer
  }
  App& app() { return *run.app; }
  void ExpectFrameAndClosedByTheKey() {
    for (auto [x, y] : {std::pair{31, 35}, {288, 35}, {31, 164}, {288, 164}, {160, 35}, {31, 100},
                        {288, 100}, {160, 164}}) {
      EXPECT_EQ(run.platform.PixelRgb(x, y), 0xFFFFFFu) << x << "," << y;
    }
    EXPECT_EQ(run.platform.PixelRgb(30, 100), 0u);  // outside the frame: untouched
    EXPECT_EQ(run.platform.PendingEvents(), 0u);
    EXPECT_EQ(app().requests.presentRequest, 1);
  }
  AppRun run{"mode = 19\r\ncdep = 32\r\n"};
};

TEST_F(Viewer, PaletteOfFourEntriesFillsEightColumnsEach) {
  // colorKeys (6 bits per component): red, green, blue, mid grey; shown times 4.
  const uint32_t keys[4] = {63u << 12, 63u << 6, 63u, 32u << 12 | 32u << 6 | 32u};
  const uint32_t shown[4] = {0xFC0000, 0x00FC00, 0x0000FC, 0x808080};
  for (int i = 0; i < 4; ++i) app().palettes.palette[static_cast<size_t>(i)] = keys[i];
  app().params.paletteSize = 4;
  ShowPaletteViewer(app());
  // Strip k = 128c + r shows entry (4k) >> 12, which is c / 8 for every row of column c.
  for (int column = 0; column < 32; ++column) {
    SCOPED_TRACE(column);
    for (int row : {0, 64, 127}) {
      EXPECT_EQ(StripPixel(run, column, row), shown[column / 8]);
      EXPECT_EQ(StripPixel(run, column, row, 7), shown[column / 8]);
    }
  }
  ExpectFrameAndClosedByTheKey();
}

TEST_F(Viewer, PaletteSizesOutsideTheTableAreClamped) {
  // A size beyond the table reads it as if it held exactly kPaletteCapacity entries: strip k
  // shows entry 64k (2^18 k >> 12), so column 1, row 0 (k = 128) shows entry 8192.
  app().palettes.palette[0] = 63u << 12;
  app().palettes.palette[8192] = 63u << 6;
  app().params.paletteSize = 1 << 30;
  ShowPaletteViewer(app());
  EXPECT_EQ(StripPixel(run, 0, 0), 0xFC0000u);
  EXPECT_EQ(StripPixel(run, 1, 0), 0x00FC00u);
  ExpectFrameAndClosedByTheKey();

  // A negative size shows entry 0 everywhere.
  AppRun negative{"mode = 19\r\ncdep = 32\r\n"};
  negative.Start();
  negative.platform.PushText("x");
  negative.app->palettes.palette[0] = 63u;
  negative.app->palettes.palette[1] = 63u << 12;
  negative.app->params.paletteSize = -5;
  ShowPaletteViewer(*negative.app);
  EXPECT_EQ(StripPixel(negative, 0, 0), 0x0000FCu);
  EXPECT_EQ(StripPixel(negative, 31, 127), 0x0000FCu);
}

TEST_F(Viewer, ColorMapEntriesAreBlueGreenRedBytes) {
  const uint8_t map[6] = {0x10, 0x20, 0x30, 0xFF, 0x00, 0x00};
  std::copy(map, map + 6, app().palettes.colorMap.begin());
  app().palettes.colorMapCount = 2;
  ShowColorMapViewer(app());
  // Two entries: (2k) >> 12 is c / 16, the first half of the columns entry 0.
  EXPECT_EQ(StripPixel(run, 0, 0), 0x302010u);
  EXPECT_EQ(StripPixel(run, 15, 127), 0x302010u);
  EXPECT_EQ(StripPixel(run, 16, 0), 0x0000FFu);
  EXPECT_EQ(StripPixel(run, 31, 127, 7), 0x0000FFu);
  ExpectFrameAndClosedByTheKey();
}

TEST_F(Viewer, ColorMapCountBeyondTheTableIsClamped) {
  // kColorMapCapacity entries: strip k shows entry 16k; column 1, row 0 (k = 128) entry 2048.
  app().palettes.colorMap[3 * 2048 + 2] = 0xFF;
  app().palettes.colorMapCount = kColorMapCapacity * 4;
  ShowColorMapViewer(app());
  EXPECT_EQ(StripPixel(run, 0, 0), 0u);
  EXPECT_EQ(StripPixel(run, 1, 0), 0xFF0000u);
  ExpectFrameAndClosedByTheKey();
}

}  // namespace
}  // namespace kelvaro
