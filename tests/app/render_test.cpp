// The colour stages on the program state: order, what the view and the saved files show, the
// palette view of 8-bit screens, and the palette and colour-map commands.
#include "app/render.h"

#include <gtest/gtest.h>

#include "app/image_files.h"
#include "app/palette_files.h"
#include "pipeline/palette.h"
#include "platform/key_codes.h"
#include "support/app_fixture.h"
#include "ui/prompts.h"

namespace kelvaro {
namespace {

using test::AppRun;

// A small image of a few colours in a started program.
void MakeImage(App& app, int w, int h) {
  ASSERT_TRUE(AllocateImage(app.buffers, w, h));
  const uint32_t colors[4] = {0x204060, 0xC08040, 0x10F0A0, 0xFFFFFF};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) app.buffers.image.Row(r)[c] = colors[(r * 3 + c) % 4];
  app.requests.pipelineRequest = 1;
}

std::vector<uint8_t> SaveBmp(App& app, const std::string& path, int format) {
  app.saveFormat = format;
  app.enteredFileName = path;
  SaveEnteredFile(app);
  EXPECT_EQ(app.statusMessage, kStatusFileSaved);
  return test::ReadFileBytes(path);
}

// Pixel (c, r) of a 24-bit bottom-up BMP as 0xRRGGBB.
uint32_t BmpPixel(const std::vector<uint8_t>& f, int w, int h, int c, int r) {
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  const uint8_t* p = &f[54 + stride * static_cast<size_t>(h - 1 - r) + 3 * static_cast<size_t>(c)];
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

TEST(Pipeline, SavedFilesShowTheStagesThatAreOn) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  MakeImage(app, 5, 3);
  // All switches off: the image as it is.
  RenderView(app);
  std::vector<uint8_t> f = SaveBmp(app, run.Path("plain.bmp"), 24);
  EXPECT_EQ(BmpPixel(f, 5, 3, 1, 0), 0xC08040u);

  // Adjustment: brightness +10 everywhere (clamped at 255).
  app.optionFlags |= kAdjustColor;
  app.params.brightness = 10;
  app.requests.pipelineRequest = 1;
  RenderView(app);
  f = SaveBmp(app, run.Path("adjusted.bmp"), 24);
  EXPECT_EQ(BmpPixel(f, 5, 3, 1, 0), 0xCA8A4Au);
  EXPECT_EQ(BmpPixel(f, 5, 3, 3, 0), 0xFFFFFFu);
  EXPECT_EQ(app.buffers.image.Row(0)[1], 0xC08040u);  // the image itself is untouched

  // Stages rerun from a fresh copy: a second run does not add again.
  app.requests.pipelineRequest = 1;
  RenderView(app);
  EXPECT_EQ(app.buffers.workingImage.Row(0)[1], 0xCA8A4Au);

  // A custom palette of two entries alone: every pixel becomes the nearer entry.
  app.optionFlags = kUseCustomPalette;
  app.palettes.palette[0] = ColorKeyOf(0x000000);
  app.palettes.palette[1] = ColorKeyOf(0xFCFCFC);
  app.params.paletteSize = 2;
  app.requests.pipelineRequest = 1;
  RenderView(app);
  f = SaveBmp(app, run.Path("custom.bmp"), 24);
  EXPECT_EQ(BmpPixel(f, 5, 3, 0, 0), 0x000000u);  // 0x204060 is nearer black
  EXPECT_EQ(BmpPixel(f, 5, 3, 3, 0), 0xFCFCFCu);
}

TEST(Pipeline, AdjustmentRunsBeforeReductionBeforePalette) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  ASSERT_TRUE(AllocateImage(app.buffers, 2, 1));
  app.buffers.image.Row(0)[0] = 0x7A7A7A;  // 122
  app.buffers.image.Row(0)[1] = 0x000000;
  // +10 makes 132, which two levels put at 255; the other way round it would be 0 + 10.
  app.optionFlags = kAdjustColor | kAdjustDepth;
  app.params.brightness = 10;
  app.params.redLevels = app.params.greenLevels = app.params.blueLevels = 2;
  app.requests.pipelineRequest = 1;
  RenderView(app);
  EXPECT_EQ(app.buffers.workingImage.Row(0)[0], 0xFFFFFFu);
  EXPECT_EQ(app.buffers.workingImage.Row(0)[1], 0x000000u);
}

TEST(Pipeline, EightBitSaveOfAGeneratedPaletteRoundTrips) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  MakeImage(app, 7, 5);
  app.optionFlags |= kUsePalette;
  app.params.paletteSize = 16;
  app.requests.pipelineRequest = 1;
  RenderView(app);
  const std::string path = run.Path("pal8.bmp");
  std::vector<uint8_t> f = SaveBmp(app, path, 8);
  ASSERT_EQ(f.size(), 1078u + 8u * 5u);
  auto pillow = test::DecodeWithPillow({path});
  test::RgbImage magick;
  ASSERT_TRUE(test::DecodeWithImageMagick(path, magick));
  ASSERT_EQ(pillow.count(path), 1u);
  for (const test::RgbImage* got : {&pillow[path], &magick}) {
    ASSERT_EQ(got->width, 7);
    ASSERT_EQ(got->height, 5);
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 7; ++c) {
        const uint8_t* p = &got->rgb[(static_cast<size_t>(r) * 7 + static_cast<size_t>(c)) * 3];
        uint32_t v = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        EXPECT_EQ(v, app.buffers.workingImage.Row(r)[c]) << c << "," << r;
      }
    }
  }
}

TEST(Pipeline, EightBitSaveNeedsAPaletteOf1To256) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  MakeImage(app, 3, 3);
  for (int size : {0, 257, 1000}) {
    app.optionFlags = kUseCustomPalette;
    app.params.paletteSize = size;
    app.saveFormat = 8;
    app.enteredFileName = run.Path("x.bmp");
    SaveEnteredFile(app);
    EXPECT_EQ(app.statusMessage, kStatusNeedPalette) << size;
    EXPECT_FALSE(std::filesystem::exists(run.Path("x.bmp")));
  }
}

// Keeps the hardware palette and the screen bytes seen while the palette view waits.
class PaletteViewPlatform : public test::RecordingPlatform {
 public:
  void WaitForKey(int timeoutMs) override {
    entries.clear();
    for (int i = 0; i < 4; ++i) entries.push_back(PaletteEntry(i));
    screen.assign(Framebuffer(), Framebuffer() + 16);
    test::RecordingPlatform::WaitForKey(timeoutMs);
  }
  std::vector<uint32_t> entries;
  std::vector<uint8_t> screen;
};

TEST(Pipeline, PaletteViewOnAnEightBitScreen) {
  PaletteViewPlatform platform;
  std::string folder = test::MakeTempFolder("palview");
  test::WriteFileBytes(folder + "/KELVARO.INI", {'m', 'o', 'd', 'e', '=', '1', '3', '\r', '\n', 'c',
                                                 'd', 'e', 'p', '=', '8', '\r', '\n'});
  App app;
  app.platform = &platform;
  app.programFolder = folder;
  app.arguments = {"kelvaro"};
  StartUp(app);
  ASSERT_EQ(app.screen.screenDepth, 8);
  MakeImage(app, 8, 2);
  app.optionFlags |= kUsePalette;
  app.params.paletteSize = 4;
  platform.PushKey(keys::kF11);  // F11 hides the menus and shows the palette view
  platform.PushKey("z");
  RunMainLoop(app);
  // The hardware palette held the generated palette while the view waited.
  ASSERT_EQ(platform.entries.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const uint32_t key = app.palettes.palette[static_cast<size_t>(i)];
    EXPECT_EQ(platform.entries[static_cast<size_t>(i)], ExpandColorKey(key)) << i;
  }
  // Screen pixel (c, 0) holds the index of the image pixel's colour in the palette.
  for (int c = 0; c < 8; ++c) {
    const uint32_t key = ColorKeyOf(app.buffers.workingImage.Row(0)[c]);
    EXPECT_EQ(app.palettes.palette[platform.screen[static_cast<size_t>(c)]], key) << c;
  }
  // Afterwards the fixed palette is back.
  EXPECT_EQ(platform.PaletteEntry(255), 0xFFFFFFu);
  EXPECT_EQ(platform.PaletteEntry(0xD8),
            static_cast<uint32_t>(3 * 85) << 16 | static_cast<uint32_t>(6 * 17) << 8);
  std::filesystem::remove_all(folder);
}

TEST(PaletteCommands, LoadingSetsTheSwitchesAndRequests) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  std::vector<uint8_t> pal = {0xFF, 0x80, 0x03};
  test::WriteFileBytes(run.Path("p.pal"), pal);
  test::WriteFileBytes(run.Path("empty.pal"), {});

  // A palette load with the generated palette on switches it off and reruns the pipeline.
  app.optionFlags = kUsePalette;
  app.requests.pipelineRequest = 0;
  app.enteredFileName = run.Path("p.pal");
  LoadEnteredPaletteFile(app);
  EXPECT_EQ(app.statusMessage, kStatusPaletteLoaded);
  EXPECT_EQ(app.params.paletteSize, 1);
  EXPECT_EQ(app.palettes.palette[0], (0xFFu >> 2) | (0x80u >> 2) << 6 | (0x03u >> 2) << 12);
  EXPECT_EQ(app.optionFlags, 0u);
  EXPECT_EQ(app.requests.pipelineRequest, 1);

  // A failed load changes nothing.
  app.enteredFileName = run.Path("empty.pal");
  LoadEnteredPaletteFile(app);
  EXPECT_EQ(app.statusMessage, kStatusUnrecognizedFile);
  EXPECT_EQ(app.params.paletteSize, 1);

  // A colour map reruns the pipeline only when both of its switches are on.
  struct Case {
    uint32_t flags;
    uint8_t expected;
  } cases[] = {
      {0, 0}, {kAdjustDepth, 0}, {kUseCustomColorMap, 0}, {kAdjustDepth | kUseCustomColorMap, 1}};
  for (const Case& c : cases) {
    app.optionFlags = c.flags;
    app.requests.pipelineRequest = 0;
    app.enteredFileName = run.Path("p.pal");
    LoadEnteredColorMapFile(app);
    EXPECT_EQ(app.statusMessage, kStatusColorMapLoaded);
    EXPECT_EQ(app.palettes.colorMapCount, 1);
    EXPECT_EQ(app.requests.pipelineRequest, c.expected) << c.flags;
  }

  // Saving writes the entries back at 8 bits with the low two bits cleared, through the prompt.
  run.platform.PushText(run.Path("out.pal"));
  run.platform.PushKey("\r");
  SavePaletteFile(app);
  EXPECT_EQ(app.statusMessage, kStatusPaletteSaved);
  EXPECT_EQ(test::ReadFileBytes(run.Path("out.pal")), (std::vector<uint8_t>{0xFC, 0x80, 0x00}));

  // An empty name cancels.
  run.platform.PushKey("\r");
  LoadPaletteFile(app);
  EXPECT_EQ(app.statusMessage, kStatusCanceled);
}

}  // namespace
}  // namespace kelvaro
