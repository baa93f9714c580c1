/*
 * Checks pasting at two levels. BlendRow mixes one row of clipboard pixels into image pixels under
 * a PasteBlend, which holds an alpha and an optional transparent key colour. PasteClipboard reads
 * the run's clipboard file and places it at an image position. WriteClipboard produces that file,
 * so each PasteClipboard test writes it before pasting. test::AppRun supplies the App, the folder
 * and the platform whose error lines the refusal cases read.
 */
#include "app/paste.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editing/blend.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

// Each component becomes (s * (alpha + 1) + d * (255 - alpha)) >> 8. For example, at alpha 254,
// red 200 over 0 gives 51000 >> 8 = 199 (0xC7), and blue 0 over 100 gives 100 >> 8 = 0.
TEST(BlendRow, WeighsTheClipboardByAlphaPlusOne) {
  struct Case {
    const char* what;
    int alpha;
    uint32_t s, d, expected;
  } cases[] = {
      // (0 * 129 + 255 * 127) >> 8 = 126 in each component; the image's fourth byte stays.
      {"alpha 128, black on white", 128, 0x00000000, 0x77FFFFFF, 0x777E7E7E},
      {"alpha 0", 0, 0x00FFFFFF, 0x00000000, 0x00000000},
      {"alpha 0 keeps most of the image", 0, 0x00FF0000, 0x0000FF80, 0x0000FE7F},
      {"alpha 254", 254, 0x00C80000, 0x00000064, 0x00C70000},
      {"alpha 255 copies whole pixels", 255, 0x11223344, 0x99FFFFFF, 0x11223344},
      {"alpha above 255 is 255", 1000, 0x11223344, 0x99FFFFFF, 0x11223344},
      {"alpha below 0 is 0", -7, 0x00FFFFFF, 0x00000000, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t to = c.d;
    PasteBlend blend;
    blend.alpha = ClampAlpha(c.alpha);
    // One pixel per case. The image's fourth byte survives, except in the alpha-255 cases, where
    // the whole source pixel, 0x11 included, is copied.
    BlendRow(&to, &c.s, 1, blend);
    EXPECT_EQ(to, c.expected);
  }
}

TEST(BlendRow, TransparentColourLeavesTheImage) {
  const std::vector<uint32_t> from = {0xAA102030, 0x00102030, 0x00405060, 0xFF102031};
  std::vector<uint32_t> to = {0x01FFFFFF, 0x02FFFFFF, 0x03FFFFFF, 0x04FFFFFF};
  PasteBlend blend;
  blend.transparent = true;
  // The key is the low 24 bits of the first source pixel. Pixels 0 and 1 match it whatever their
  // fourth byte, while pixel 3 differs only in its lowest bit and is pasted.
  blend.key = from[0] & 0xFFFFFF;
  BlendRow(to.data(), from.data(), 4, blend);
  // With a transparent colour even alpha 255 blends pixel by pixel, so fourth bytes stay.
  EXPECT_EQ(to, (std::vector<uint32_t>{0x01FFFFFF, 0x02FFFFFF, 0x03405060, 0x04102031}));
}

// Clipboard file: W, H, then H rows of W 4-byte pixels.
void WriteClipboard(const std::string& path, int w, int h, const std::vector<uint32_t>& pixels) {
  // Sides and pixels go out little-endian, four bytes each, so a w x h file is 8 + 4 * w * h
  // bytes.
  std::vector<uint8_t> v;
  for (uint32_t x : {static_cast<uint32_t>(w), static_cast<uint32_t>(h)})
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  for (uint32_t p : pixels)
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(p >> (8 * i)));
  test::WriteFileBytes(path, v);
}

TEST(PasteClipboard, HundredSquareAt250IntoA300x280Image) {
  test::AppRun run;
  App& app = *run.app;
  ASSERT_TRUE(AllocateImage(app.buffers, 300, 280));
  std::vector<uint32_t> clip(100 * 100);
  // Every clipboard pixel is distinct (index + 1) and has fourth byte 0x01, so a shifted row, a
  // shifted column or a lost fourth byte all show up.
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<uint32_t>(0x01000000 | (i + 1));
  WriteClipboard(run.Path("KELVARO.TMP"), 100, 100, clip);
  PasteClipboard(app, 250, 250);
  EXPECT_EQ(app.requests.pipelineRequest, 1);
  // 50 columns of 30 rows, clipboard rows read 400 bytes apart; everything else stays black.
  for (int r = 0; r < 280; ++r) {
    for (int c = 0; c < 300; ++c) {
      const bool inside = r >= 250 && c >= 250;
      // For example, image pixel (279, 299) expects clipboard index 29 * 100 + 49 = 2949, whose
      // value is 0x01000B86.
      const uint32_t expected = inside ? clip[static_cast<size_t>((r - 250) * 100 + (c - 250))] : 0;
      ASSERT_EQ(app.buffers.image.Row(r)[c], expected) << r << "," << c;
    }
  }
}

TEST(PasteClipboard, AlphaOutsideTheRangeIsClampedThroughTheProgramState) {
  // Black is pasted over white. At 128 this gives (255 * 127) >> 8 = 126. The value -50 clamps to
  // 0, giving (255 * 255) >> 8 = 254. The value 999 clamps to 255 and copies the black.
  for (auto [alpha, expected] : {std::pair{128, 0x7E7E7Eu}, {-50, 0xFEFEFEu}, {999, 0x000000u}}) {
    SCOPED_TRACE(alpha);
    test::AppRun run;
    App& app = *run.app;
    ASSERT_TRUE(AllocateImage(app.buffers, 4, 4));
    for (size_t i = 0; i < 16; ++i) app.buffers.image.pixels[i] = 0xFFFFFF;
    WriteClipboard(run.Path("KELVARO.TMP"), 2, 1, {0, 0});
    // Here the alpha comes from the pen state, not a PasteBlend, so the clamping is checked on the
    // program's own path.
    app.pen.alpha = alpha;
    PasteClipboard(app, 1, 1);
    EXPECT_EQ(app.buffers.image.Row(1)[1], expected);
    EXPECT_EQ(app.buffers.image.Row(1)[2], expected);
    EXPECT_EQ(app.buffers.image.Row(1)[3], 0xFFFFFFu);
  }
}

TEST(PasteClipboard, TransparencyLeavesTheTopLeftColourOut) {
  test::AppRun run;
  App& app = *run.app;
  ASSERT_TRUE(AllocateImage(app.buffers, 3, 2));
  for (size_t i = 0; i < 6; ++i) app.buffers.image.pixels[i] = 0x777777;
  // The top-left colour 0x10 appears three times, and each of those pixels leaves the grey
  // beneath.
  WriteClipboard(run.Path("KELVARO.TMP"), 3, 2, {0x10, 0x20, 0x10, 0x30, 0x10, 0x40});
  app.optionFlags |= kTransparency;
  PasteClipboard(app, 0, 0);
  std::vector<uint32_t> got(app.buffers.image.pixels.data(), app.buffers.image.pixels.data() + 6);
  EXPECT_EQ(got, (std::vector<uint32_t>{0x777777, 0x20, 0x777777, 0x30, 0x777777, 0x40}));
}

// Clipboard files whose header claims what the data do not hold: sides beyond the pixel limit
// are refused before any offset is computed (a paste far above the image used to overflow),
// and a short file says how many of the pixel bytes it holds.
TEST(PasteClipboard, HostileHeadersAreRefusedOrCountedInBytes) {
  // The five-byte file reads its lone fifth byte as height 2, giving a 1 x 2 image with no pixel
  // bytes. Three bytes do not hold even the width, so that file is refused.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int x, y;
    bool pasted;
    std::string reason;
  } cases[] = {
      {"sides of 2^31 - 1 pasted far above the image",
       {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 0},
       0,
       -1073741825,
       false,
       "the clipboard image of 2147483647 x 2147483647 pixels exceeds the pixel limit of "
       "268435456 (KELVARO_MAX_PIXELS)"},
      {"a side beyond the limit",
       {0x01, 0x00, 0x00, 0x10, 0x01, 0, 0, 0},
       0,
       0,
       false,
       "the clipboard image of 268435457 x 1 pixels exceeds the pixel limit of "
       "268435456 (KELVARO_MAX_PIXELS)"},
      {"five bytes",
       {1, 0, 0, 0, 2},
       0,
       0,
       true,
       "the file holds 0 of the 8 pixel bytes of the 1 x 2 image; the rest is pasted as black"},
      {"half a pixel",
       {1, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB},
       0,
       0,
       true,
       "the file holds 2 of the 4 pixel bytes of the 1 x 1 image; the rest is pasted as black"},
      {"three bytes", {1, 2, 3}, 0, 0, false, "the clipboard file holds no image (3 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::AppRun run;
    App& app = *run.app;
    ASSERT_TRUE(AllocateImage(app.buffers, 4, 4));
    for (size_t i = 0; i < 16; ++i) app.buffers.image.pixels[i] = 0x777777;
    test::WriteFileBytes(run.Path("KELVARO.TMP"), c.bytes);
    // Refused headers return false, and short data still paste and return true. Either way, each
    // case writes exactly one error line of the form "kelvaro: <path>: <reason>".
    EXPECT_EQ(PasteClipboard(app, c.x, c.y), c.pasted);
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    EXPECT_EQ(run.platform.ErrorLines()[0], "kelvaro: " + run.Path("KELVARO.TMP") + ": " + c.reason);
    if (!c.pasted) {
      // A refused paste leaves even the last image pixel as it was.
      EXPECT_EQ(app.buffers.image.Row(3)[3], 0x777777u);
    }
  }
}

// The batch reproduction: the same header and row through "vv-1073741825 p".
TEST(PasteClipboard, BatchPasteOfHugeSidesEndsTheRunWithItsReason) {
  test::AppRun run;
  test::WriteFileBytes(run.Path("KELVARO.TMP"),
                       {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 0});
  // Here the paste runs through batch command processing, and the run must end with status 1.
  run.Start({"batch", "vv-1073741825", "p"});
  EXPECT_EQ(run.Run(), 1);
  ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
  EXPECT_NE(run.platform.ErrorLines()[0].find("exceeds the pixel limit"), std::string::npos);
}

}  // namespace
}  // namespace kelvaro
