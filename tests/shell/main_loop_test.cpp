#include "shell/main_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/render.h"
#include "formats/bmp.h"
#include "platform/file.h"
#include "platform/key_codes.h"
#include "shell/commands.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

using namespace keys;

using test::WriteBmp;

TEST(MainLoop, StartUpToTheFirstPresentAtEveryDepth) {
  struct Case {
    int mode, depth, width, height;
    uint32_t expectedCorner;  // the empty image is black; the screen pixel as 0xRRGGBB
  } cases[] = {{13, 8, 320, 200, 0},
               {14, 15, 320, 240, 0},
               {18, 16, 640, 480, 0},
               {15, 24, 400, 300, 0},
               {19, 32, 800, 600, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    AppRun run("mode = " + std::to_string(c.mode) + "\r\ncdep = " + std::to_string(c.depth) +
               "\r\n");
    run.Start();
    EXPECT_EQ(run.Run(), 0);  // the close request ends the run
    EXPECT_EQ(run.platform.ScreenWidth(), c.width);
    EXPECT_EQ(run.platform.ScreenHeight(), c.height);
    EXPECT_EQ(run.platform.PresentCount(), 1);
    ASSERT_EQ(run.platform.presentedStatus.size(), 1u);
    EXPECT_EQ(run.platform.presentedStatus[0], "Bitmap cleared!          ");
    EXPECT_EQ(run.platform.PixelRgb(c.width / 2, c.height / 2), c.expectedCorner);
  }
}

TEST(MainLoop, ViewKeysChangeTheView) {
  AppRun run;
  WriteBmp(run.Path("a.bmp"), 400, 300, 0x336699);
  for (const KeyCode& k : {kHome, kEnd, kPageDown, kUp, kLeft}) run.platform.PushKey(k);
  run.Start({run.Path("a.bmp")});
  run.Run();
  const ViewState& v = run.app->view;
  EXPECT_EQ(v.scale, 0.9975f);
  EXPECT_EQ(v.aspect, 1.05f);
  // Centred on load: (800 - 400) >> 1, then Left and Up move the image by 8.
  EXPECT_EQ(v.offsetX, 200 + 8);
  EXPECT_EQ(v.offsetY, 150 + 8);
  // The screen shows the image where the view says (area averaging may lose a level or two).
  const uint32_t shown = run.platform.PixelRgb(400, 300);
  EXPECT_NEAR(static_cast<int>(shown >> 16), 0x33, 3);
  EXPECT_NEAR(static_cast<int>(shown >> 8 & 0xFF), 0x66, 3);
  EXPECT_NEAR(static_cast<int>(shown & 0xFF), 0x99, 3);
  EXPECT_EQ(run.platform.PixelRgb(5, 5), 0u);
}

TEST(MainLoop, FitThenOriginalSizeAndShiftScroll) {
  AppRun run;
  WriteBmp(run.Path("a.bmp"), 200, 100, 0xFFFFFF);
  run.platform.PushKey(kF2);
  run.platform.PushKeyDown(kScanLeftShift);
  run.platform.PushKey(kDown);
  run.platform.PushWait(40);
  run.platform.PushKeyUp(kScanLeftShift);
  run.platform.PushKey(kRight);
  run.Start({run.Path("a.bmp")});
  run.Run();
  const ViewState& v = run.app->view;
  EXPECT_EQ(v.scale, 4.0f);  // min(800 / 200, 600 / 100)
  EXPECT_EQ(v.offsetX, 0 - 8);
  EXPECT_EQ(v.offsetY, 100 - 64);

  AppRun run2;
  WriteBmp(run2.Path("a.bmp"), 200, 100, 0xFFFFFF);
  for (const KeyCode& k : {kF2, kPageUp, kF5}) run2.platform.PushKey(k);
  run2.Start({run2.Path("a.bmp")});
  run2.Run();
  EXPECT_EQ(run2.app->view.scale, 1.0f);
  EXPECT_EQ(run2.app->view.aspect, 1.0f);
  EXPECT_EQ(run2.app->view.offsetX, 300);
  EXPECT_EQ(run2.app->view.offsetY, 250);
}

TEST(MainLoop, LockedViewIgnoresKeysAndDrags) {
  AppRun run;
  run.platform.PushKey(kHome);
  run.platform.PushKey(kLeft);
  run.platform.PushMouseMove(100, 100);
  run.platform.PushWait(40);
  run.platform.PushMouseButtons(1);
  run.platform.PushWait(40);
  run.platform.PushMouseMove(150, 120);
  run.platform.PushWait(40);
  run.platform.PushMouseButtons(0);
  run.Start();
  run.app->optionFlags |= kLockView;
  run.Run();
  EXPECT_EQ(run.app->view.scale, 1.0f);
  EXPECT_EQ(run.app->view.offsetX, 0);

  // Unlocked, the same drag pans by twice the movement.
  AppRun run2;
  run2.platform.PushMouseMove(100, 100);
  run2.platform.PushWait(40);
  run2.platform.PushMouseButtons(1);
  run2.platform.PushWait(40);
  run2.platform.PushMouseMove(150, 120);
  run2.platform.PushWait(40);
  run2.platform.PushMouseButtons(0);
  run2.Start();
  run2.Run();
  EXPECT_EQ(run2.app->view.offsetX, 100 > 798 ? 0 : std::min(100, 798));
  EXPECT_EQ(run2.app->view.offsetY, 40);
}

// The right button drags the zoom, both buttons the stretch: the factor changes by the
// horizontal movement over the screen width (800), from where the drag started.
TEST(MainLoop, RightDragZoomsAndTwoButtonsStretch) {
  struct Case {
    const char* name;
    int buttons;
    int toX;  // from x = 300
    float scale, aspect;
    std::pair<int, int> imagePixel, backgroundPixel;  // screen points after the drag
  } cases[] = {
      // The 400 x 300 image is centred at (200, 150). 1 + 200 / 800: 500 x 375.
      {"right drag right", 2, 500, 1.25f, 1.0f, {690, 515}, {710, 300}},
      // 1 - 200 / 800: 300 x 225.
      {"right drag left", 2, 100, 0.75f, 1.0f, {490, 370}, {510, 300}},
      // Only the width grows, by 1 + 400 / 800: 600 x 300.
      {"both buttons", 3, 700, 1.0f, 1.5f, {790, 440}, {300, 460}},
  };
  // The white image may come out a level or two darker where the view resamples it.
  auto isWhite = [](uint32_t rgb) {
    return (rgb >> 16 & 0xFF) >= 0xFC && (rgb >> 8 & 0xFF) >= 0xFC && (rgb & 0xFF) >= 0xFC;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run;
    WriteBmp(run.Path("a.bmp"), 400, 300, 0xFFFFFF);
    run.platform.PushMouseMove(300, 100);
    run.platform.PushWait(40);
    run.platform.PushMouseButtons(c.buttons);
    run.platform.PushWait(40);
    run.platform.PushMouseMove(c.toX, 120);
    run.platform.PushWait(40);
    run.platform.PushMouseButtons(0);
    run.platform.PushWait(40);
    run.Start({run.Path("a.bmp")});
    run.Run();
    const ViewState& v = run.app->view;
    EXPECT_EQ(v.scale, c.scale);
    EXPECT_EQ(v.aspect, c.aspect);
    EXPECT_EQ(v.offsetX, 200);  // the drag moves no offset
    EXPECT_EQ(v.offsetY, 150);
    EXPECT_TRUE(isWhite(run.platform.PixelRgb(c.imagePixel.first, c.imagePixel.second)));
    EXPECT_EQ(run.platform.PixelRgb(c.backgroundPixel.first, c.backgroundPixel.second), 0u);
  }
}

TEST(MainLoop, StatusLineIsShownByExactlyOnePresent) {
  AppRun run;
  WriteBmp(run.Path("a.bmp"), 10, 10, 0xFF0000);
  run.platform.PushKey(kF5);
  run.platform.PushKey(kF11);
  run.platform.PushKey(kF11);
  run.Start({run.Path("a.bmp")});
  run.Run();
  const auto& s = run.platform.presentedStatus;
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0], "File loaded.             ");
  for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i], std::string(25, ' ')) << i;
  EXPECT_EQ(run.app->requests.menusHidden, 0);
}

TEST(MainLoop, HelpReminderWaitsForAKey) {
  AppRun run;
  run.platform.PushKey(kF1);
  run.platform.PushKey("q");
  run.Start();
  run.Run();
  ASSERT_EQ(run.platform.screensAtWait.size(), 1u);
  const std::vector<std::string>& rows = run.platform.screensAtWait[0];
  EXPECT_EQ(rows[5].substr(6, 26), " F1 (this reminder)       ");
  EXPECT_EQ(rows[16].substr(6, 26), "  pixel aspect/zoom       ");
  EXPECT_EQ(run.platform.PresentCount(), 2);  // the box is removed by the next present
}

TEST(MainLoop, F3AndF4StepThroughImagesSkippingOtherFiles) {
  AppRun run;
  std::string images = test::MakeTempFolder("images");
  WriteBmp(images + "/a.bmp", 4, 4, 0x111111);
  test::WriteFileBytes(images + "/b.bmp", {'h', 'e', 'l', 'l', 'o'});  // not an image
  WriteBmp(images + "/c.bmp", 6, 6, 0x333333);
  test::WriteFileBytes(images + "/d.txt", {'x'});
  WriteBmp(images + "/e.BMP", 3, 3, 0x555555);
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(images);
  struct Case {
    std::vector<KeyCode> keys;
    std::string file;
  } cases[] = {
      {{kF4}, "a.bmp"},       // not in the list yet: the first image
      {{kF4, kF4}, "c.bmp"},  // b.bmp is skipped
      {{kF4, kF4, kF4}, "e.BMP"}, {{kF4, kF4, kF4, kF4}, "e.BMP"},  // past the last: nothing
      {{kF4, kF4, kF3}, "a.bmp"},                                   // back over b.bmp
      {{kF4, kF3}, "a.bmp"},                                        // the first file: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    AppRun r;
    for (const KeyCode& k : c.keys) r.platform.PushKey(k);
    r.Start();
    r.Run();
    EXPECT_EQ(r.app->currentFileName, c.file);
  }
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(images);
}

TEST(MainLoop, BenchmarkModeReloadsFromDiskUntilAKey) {
  AppRun run;
  WriteBmp(run.Path("a.bmp"), 8, 8, 0x808080);
  run.platform.PushKey("k");
  run.Start({run.Path("a.bmp")});
  ASSERT_EQ(RunCommand(*run.app, kActionBenchmark, 1), AfterCommand::kEnd);
  // The benchmark reads the file again in its iteration: a change on disk shows.
  WriteBmp(run.Path("a.bmp"), 8, 8, 0x00FF00);
  run.Run();
  EXPECT_EQ(run.app->pen.toolMode, ToolMode::None);
  EXPECT_EQ(run.app->buffers.image.Row(0)[0], 0x00FF00u);
  EXPECT_GE(run.platform.PresentCount(), 2);
  // Every present while the benchmark ran counted one frame of its rate; the last present,
  // after the key ended it, did not.
  EXPECT_EQ(run.app->benchmarkFrames, run.platform.PresentCount() - 1);
}

TEST(MainLoop, AltGivesTheMenuBarTheKeyboard) {
  AppRun run;
  run.platform.PushKeyDown(kScanAlt);
  run.platform.PushWait(40);
  run.platform.PushKeyUp(kScanAlt);
  run.platform.PushWait(40);
  run.platform.PushKey(kLeft);  // ignored: the menu bar has the keyboard
  run.Start();
  run.Run();
  EXPECT_EQ(run.app->menu.activeMenu, 0);
  EXPECT_EQ(run.app->view.offsetX, 0);
}

TEST(CopyBackBuffer, CopiesExactlyTheScreen) {
  // 3 x 3 at 24 bits is 27 bytes: not a whole number of 32-bit words.
  App app;
  std::vector<uint8_t> screen(27 + 4, 0xEE);
  app.screen.screenHeight = 3;
  app.screen.pitch = 9;
  app.screen.framebuffer = screen.data();
  app.backBuffer.assign(27, 0x11);
  CopyBackBuffer(app);
  for (size_t i = 0; i < 27; ++i) EXPECT_EQ(screen[i], 0x11);
  for (size_t i = 27; i < screen.size(); ++i) EXPECT_EQ(screen[i], 0xEE);
}

}  // namespace
}  // namespace kelvaro
