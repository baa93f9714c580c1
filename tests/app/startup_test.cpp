/*
 * Tests startup: the settings file KELVARO.INI, which a first start writes from kSettingsTemplate
 * and later starts only read, along with its key quirks and where it and the clipboard file are
 * placed. Also tested are the screen formats per depth, the test-mode round trip, and NewImage.
 * Most tests give AppRun the settings text, call Start to run startup, and then inspect the App's
 * screen, buffers and files. The mode test builds its App by hand so that a capturing platform can
 * record what the screen showed while it waited for a key.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/file.h"
#include "platform/folders.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

TEST(Settings, FirstStartWritesTheTemplateAndRunsAt800x600x32) {
  AppRun run;
  run.Start();
  std::vector<uint8_t> bytes = test::ReadFileBytes(run.Path("KELVARO.INI"));
  std::string expected;
  // The template lines joined with CRLF must equal the written file byte for byte, so both the
  // line ending and the line order are fixed.
  for (const char* line : kSettingsTemplate) expected += std::string(line) + "\r\n";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(expected.substr(0, 32), "'''' settings file for KELVARO\r\n");
  EXPECT_NE(expected.find("''''    19 - 800x600    20 - 1024x768   21 - 1280x1024\r\n"),
            std::string::npos);
  const App& app = *run.app;
  EXPECT_EQ(app.screen.screenWidth, 800);
  EXPECT_EQ(app.screen.screenHeight, 600);
  EXPECT_EQ(app.screen.screenDepth, 32);
  // 800 pixels at 4 bytes each gives a pitch of 3200.
  EXPECT_EQ(app.screen.pitch, 3200);
  EXPECT_EQ(app.buffers.imageWidth, 800);
  EXPECT_EQ(app.currentFileName, "default.bmp");
  EXPECT_EQ(app.statusMessage, kStatusBitmapCleared);
  // A fresh start turns on only the auto-center and auto-resize switches.
  EXPECT_EQ(app.optionFlags, uint32_t{kAutoCenter | kAutoResize});
  EXPECT_EQ(app.params.jpegQuality, 4);
}

TEST(Settings, KeysAndTheirQuirks) {
  struct Case {
    const char* what;
    std::string text;
    int width, height, depth;
  } cases[] = {
      {"custom mode and depth 16", "mode = 11520864\r\ncdep = 16\r\n", 1152, 864, 16},
      {"numbered mode 13 at depth 8", "mode = 13\r\ncdep = 8\r\n", 320, 200, 8},
      {"capital key ignored", "MODE = 13\r\ncdep = 24\r\n", 800, 600, 24},
      {"key after a blank ignored", " mode = 13\r\n", 800, 600, 32},
      {"last line without newline", "cdep = 15\r\nmode = 18", 640, 480, 15},
      // An empty line swallows the key line after it.
      {"key line after an empty line is lost", "cdep = 16\r\n\r\nmode = 18\r\n", 800, 600, 16},
      {"comments only", "'''' nothing\r\n", 800, 600, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case text becomes the settings file before Start, so what the program reads is exactly
    // this text.
    AppRun run(c.text);
    run.Start();
    EXPECT_EQ(run.app->screen.screenWidth, c.width);
    EXPECT_EQ(run.app->screen.screenHeight, c.height);
    EXPECT_EQ(run.app->screen.screenDepth, c.depth);
    // An existing file is never rewritten.
    std::vector<uint8_t> after = test::ReadFileBytes(run.Path("KELVARO.INI"));
    // Reading back the same bytes shows that startup wrote nothing over an existing file.
    EXPECT_EQ(std::string(after.begin(), after.end()), c.text);
  }
}

TEST(Settings, NumberReaderSkipsUpToTheFirstDigitAndWraps) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {{" = 19\r\n", 19}, {" = \r\n", 0}, {"=12a34", 12}, {"4294967297", 1}, {" x-5", 5}};
  // The reader skips everything up to the first digit, so a minus sign is lost (" x-5" gives 5),
  // and it stops at the first non-digit ("=12a34" gives 12). With no digit it gives 0. It wraps at
  // 32 bits: 4294967297 is 2^32 + 1, which gives 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    File f;
    ASSERT_TRUE(f.OpenMemory(c.text.data(), c.text.size()));
    EXPECT_EQ(ReadSettingsNumber(f), c.value);
  }
}

TEST(ScreenModes, PixelFormatsPerDepth) {
  struct Case {
    int depth, bytesPerPixel;
  } cases[] = {{8, 1}, {15, 2}, {16, 2}, {24, 3}, {32, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // These expectations show that mode 14 is 320 x 240: the pitch is 320 pixels and the back
    // buffer holds 240 rows.
    AppRun run("mode = 14\r\ncdep = " + std::to_string(c.depth) + "\r\n");
    run.Start();
    const ScreenInfo& s = run.app->screen;
    EXPECT_EQ(s.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(s.pitch, 320 * c.bytesPerPixel);
    EXPECT_EQ(run.app->backBuffer.size(), static_cast<size_t>(240 * s.pitch));
    // Depth 8: interface colours are indices of the fixed palette.
    if (c.depth == 8) {
      // At depth 8 a colour becomes a 2-4-2 index: the top 2 red bits, then the top 4 green bits,
      // then the top 2 blue bits. For 0x80C080 that is 0x80 | 0x30 | 0x02 = 0xB2.
      EXPECT_EQ(run.app->uiColors[5], (0x80C080u & 0xC00000) >> 16 | (0x80C080u & 0xF000) >> 10 |
                                          (0x80C080u & 0xFF) >> 6);
    } else {
      EXPECT_EQ(run.app->uiColors[5], 0x80C080u);
    }
  }
}

// Keeps what the screen showed while the program waited for a key.
class CapturingPlatform : public HeadlessPlatform {
 public:
  // Text rows 1 to 4 and the width are taken before the base wait consumes the key, so they show
  // the test mode's own screen.
  void WaitForKey(int timeoutMs) override {
    shown.clear();
    for (int row = 1; row <= 4; ++row) shown.push_back(TextRow(row));
    shownWidth = ScreenWidth();
    HeadlessPlatform::WaitForKey(timeoutMs);
  }
  std::vector<std::string> shown;
  int shownWidth = 0;
};

TEST(ScreenModes, TestModeReportsAndReturnsToTheOldMode) {
  CapturingPlatform platform;
  std::string folder = test::MakeTempFolder("modes");
  App app;
  app.platform = &platform;
  app.programFolder = folder;
  app.arguments = {"kelvaro"};
  // StartUp runs at the default 800 x 600 x 32, and the new mode below only takes effect through
  // the mode calls.
  StartUp(app);
  app.settings.newScreenWidth = 640;
  app.settings.newScreenHeight = 480;
  app.settings.newScreenDepth = 8;
  platform.PushKey("x");
  // TestScreenMode switches to the new settings, reports the attempted and resulting mode, waits
  // for one key, and returns to the old mode. It then asks for one present so the old screen is
  // redrawn.
  TestScreenMode(app);
  ASSERT_EQ(platform.shown.size(), 4u);
  EXPECT_EQ(platform.shownWidth, 640);
  EXPECT_EQ(platform.shown[0].substr(0, 13), "screen test: ");
  EXPECT_EQ(platform.shown[1].substr(0, 35), "attempted to set mode  640, 480, 8 ");
  EXPECT_EQ(platform.shown[2].substr(0, 25), "resulted in  640, 480, 8 ");
  EXPECT_EQ(platform.shown[3].substr(0, 28), "press any key to continue...");
  EXPECT_EQ(platform.PendingEvents(), 0u);  // the key was consumed
  EXPECT_EQ(platform.ScreenWidth(), 800);
  EXPECT_EQ(platform.ScreenDepth(), 32);
  EXPECT_EQ(app.requests.presentRequest, 1);

  // ChangeScreenMode applies the same settings for good; at depth 8 the back buffer is one byte
  // per pixel, 640 * 480.
  ChangeScreenMode(app);
  EXPECT_EQ(app.screen.screenWidth, 640);
  EXPECT_EQ(app.screen.screenDepth, 8);
  EXPECT_EQ(app.backBuffer.size(), 640u * 480u);
  EXPECT_EQ(app.buffers.imageWidth, 800);  // the image stays
  std::filesystem::remove_all(folder);
}

TEST(NewImage, KeepsTheCustomPaletteSwitch) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  app.optionFlags |= kUseCustomPalette | kAdjustColor | kAdjustDepth | kUsePalette;
  app.buffers.image.Row(3)[3] = 0xFFFFFF;
  app.view.scale = 2;
  NewImage(app);
  // NewImage clears every switch set above except kUseCustomPalette, restores auto-center and
  // auto-resize, blanks the image, resets the scale and asks for one pipeline run.
  EXPECT_EQ(app.optionFlags, uint32_t{kAutoCenter | kAutoResize | kUseCustomPalette});
  EXPECT_EQ(app.buffers.image.Row(3)[3], 0u);
  EXPECT_EQ(app.view.scale, 1.0f);
  EXPECT_EQ(app.requests.pipelineRequest, 1);
}

}  // namespace
}  // namespace kelvaro

namespace kelvaro {
namespace {

using test::AppRun;

// Where the settings file and the clipboard live: beside the program when its folder can be
// written or a settings file is already there; otherwise in the user's configuration folder.
TEST(Settings, FallBackToTheConfigFolderWhenTheProgramFolderCannotBeWritten) {
  AppRun run;
  const std::string config = run.Path("config/kelvaro");
  // The config folder is set before Start, so the path functions can be checked before any file
  // exists.
  run.app->configFolder = config;
  // A writable program folder keeps both files.
  EXPECT_EQ(SettingsFilePath(*run.app), run.Path("KELVARO.INI"));
  EXPECT_EQ(ClipboardFilePath(*run.app), run.Path("KELVARO.TMP"));

  // A program folder that cannot take files (here: one that does not exist).
  run.app->programFolder = run.Path("installed/bin");
  // A program folder that does not exist counts as unwritable, so both files move to the config
  // folder, and Start then writes the template there.
  EXPECT_EQ(SettingsFilePath(*run.app), config + "/KELVARO.INI");
  EXPECT_EQ(ClipboardFilePath(*run.app), config + "/KELVARO.TMP");
  run.Start();
  std::string expected;
  for (const char* line : kSettingsTemplate) expected += std::string(line) + "\r\n";
  const std::vector<uint8_t> written = test::ReadFileBytes(config + "/KELVARO.INI");
  EXPECT_EQ(std::string(written.begin(), written.end()), expected);
  EXPECT_EQ(run.app->screen.screenWidth, 800);

  // The run's own clipboard wins over both.
  run.app->clipboardFile = run.Path("mine.tmp");
  EXPECT_EQ(ClipboardFilePath(*run.app), run.Path("mine.tmp"));
}

TEST(Settings, ASettingsFileBesideTheProgramTakesPrecedence) {
  AppRun run("mode = 14\r\ncdep = 16\r\n");
  run.app->configFolder = run.Path("config");
  // An empty settings file in the config folder shows that the existing file beside the program is
  // still the one chosen.
  test::WriteFileBytes(run.Path("config/KELVARO.INI"), {});
  // The folder becomes unusable for new files, yet its settings file is still read.
  if (::geteuid() != 0) {
    std::filesystem::permissions(
        run.folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(FolderWritable(run.folder));
    EXPECT_EQ(ClipboardFilePath(*run.app), run.Path("config/KELVARO.TMP"));
  }
  EXPECT_EQ(SettingsFilePath(*run.app), run.Path("KELVARO.INI"));
  run.Start();
  EXPECT_EQ(run.app->screen.screenWidth, 320);
  EXPECT_EQ(run.app->screen.screenDepth, 16);
  // Write permission is restored so the temporary folder can be removed afterwards.
  std::filesystem::permissions(run.folder, std::filesystem::perms::owner_all);
}

// Runs starting together on a fresh folder: each reads either no settings file or the whole
// template, never a part of it.
TEST(Settings, ConcurrentFirstStartsNeverReadAHalfWrittenFile) {
  // Twenty fresh folders give the six threads repeated chances to overlap on the first write.
  for (int round = 0; round < 20; ++round) {
    const std::string folder = test::MakeTempFolder("race");
    const std::string path = folder + "/KELVARO.INI";
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        auto app = std::make_unique<App>();
        // The depth is preset to 32, so a thread reading no depth keeps 32. A run counts as wrong
        // unless it ends with mode number 19 and depth 32, which a file read half written would
        // fail.
        app->screen.screenDepth = 32;
        ReadSettingsFile(*app, path);
        if (app->settings.modeNumber != 19 || app->screen.screenDepth != 32) ++wrong;
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
    const auto entries = std::distance(std::filesystem::directory_iterator(folder),
                                       std::filesystem::directory_iterator());
    // Exactly one entry means the settings file exists and no temporary file from the write was
    // left behind.
    EXPECT_EQ(entries, 1);  // the settings file and no temporary file
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace kelvaro
