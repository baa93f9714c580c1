#include "shell/commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/app_fixture.h"

namespace kelvaro {
namespace {

TEST(Commands, EveryCodeRunsAnOperationOrSaysWhatItWaitsFor) {
  for (int code = 0; code < kActionCount; ++code) {
    SCOPED_TRACE(code);
    const Command& command = CommandFor(code);
    if (code == kActionQuit) {
      EXPECT_EQ(command.after, AfterCommand::kQuit);
      continue;
    }
    EXPECT_NE(command.after, AfterCommand::kQuit);
    EXPECT_TRUE((command.run != nullptr) != (command.waitingFor != nullptr));
  }
  EXPECT_EQ(CommandFor(-1).run, nullptr);
  EXPECT_EQ(CommandFor(kActionCount).run, nullptr);
}

// One command on a freshly started program (640 x 480 at 16 bits, the black 640 x 480 image).
struct CommandCase {
  const char* name;
  int code;
  int menu;
  std::function<void(App&)> before;
  AfterCommand after;
  std::function<void(const App&, const test::RecordingPlatform&)> check;
};

const CommandCase kCases[] = {
    {"save as bmP 8 without a palette stage: message only, no prompt", kActionSaveBmp8, 2,
     [](App& app) { app.saveFormat = kSaveBmp24; }, AfterCommand::kTool,
     [](const App& app, const test::RecordingPlatform& p) {
       EXPECT_EQ(app.statusMessage, kStatusNeedPalette);
       EXPECT_EQ(app.saveFormat, kSaveBmp24);
       EXPECT_TRUE(p.screensAtWait.empty());
     }},
    {"pen color wraps below 0 and loads the colour being edited", kActionPenColor, 3,
     [](App& app) { app.menu.menuDirection = -1; }, AfterCommand::kTool,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.pen.penColorIndex, 15);
       EXPECT_EQ(app.pen.penRed, 0xFF);
       EXPECT_EQ(app.pen.penGreen, 0xFF);
       EXPECT_EQ(app.pen.penBlue, 0xFF);
     }},
    {"set bacKground packs the pen colour 5-6-5 and asks for an offsets-only redraw",
     kActionSetBackground, 3,
     [](App& app) {
       app.pen.penRed = 200;
       app.pen.penGreen = 100;
       app.pen.penBlue = 50;
       app.requests.renderRequest = kRenderNone;
     },
     AfterCommand::kToolNoPresent,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.pen.backgroundColor, 0xCB26u);
       EXPECT_EQ(app.requests.renderRequest, kRenderOffsetsOnly);
     }},
    {"confirm in the resize menu resizes", kActionConfirm, kResizeMenu,
     [](App& app) {
       app.params.newWidth = 33;
       app.params.newHeight = 17;
       app.requests.pipelineRequest = kPipelineNone;
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.buffers.imageWidth, 33);
       EXPECT_EQ(app.buffers.imageHeight, 17);
       EXPECT_EQ(app.requests.pipelineRequest, kPipelineRerun);
     }},
    {"confirm in the resize menu with a side below 1 changes nothing", kActionConfirm, kResizeMenu,
     [](App& app) {
       app.params.newWidth = 0;
       app.params.newHeight = 17;
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.buffers.imageWidth, 640);
       EXPECT_EQ(app.buffers.imageHeight, 480);
     }},
    {"confirm in another menu does nothing", kActionConfirm, 2,
     [](App& app) {
       app.params.newWidth = 33;
       app.settings.newScreenWidth = 320;
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.buffers.imageWidth, 640);
       EXPECT_EQ(app.screen.screenWidth, 640);
     }},
    {"confirm in the screen-mode menu changes the mode and keeps the image", kActionConfirm,
     kScreenModeMenu,
     [](App& app) {
       app.settings.newScreenWidth = 320;
       app.settings.newScreenHeight = 200;
       app.settings.newScreenDepth = 8;
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.screen.screenWidth, 320);
       EXPECT_EQ(app.screen.screenHeight, 200);
       EXPECT_EQ(app.screen.screenDepth, 8);
       EXPECT_EQ(app.buffers.imageWidth, 640);
     }},
    {"Original size does not centre", kActionOriginalSize, 4,
     [](App& app) {
       app.view.scale = 3;
       app.view.offsetX = 7;
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.view.scale, 1.0f);
       EXPECT_EQ(app.view.offsetX, 7);
       EXPECT_EQ(app.requests.renderRequest, kRenderAll);
     }},
    {"Fit to screen fits and centres", kActionFitToScreen, 4,
     [](App& app) {
       ASSERT_TRUE(AllocateImage(app.buffers, 33, 17));
       app.view.offsetX = 7;
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       // The smaller of 640 / 33 and 480 / 17, as a float.
       EXPECT_EQ(app.view.scale, 0x1.364d94p+4f);  // 19.39394
       EXPECT_EQ(app.view.offsetX, 0);
       EXPECT_EQ(app.view.offsetY, 75);  // round(480 - 17 * 19.393939) >> 1
     }},
    {"New makes an empty image of the screen's size", kActionNew, 1,
     [](App& app) { ASSERT_TRUE(AllocateImage(app.buffers, 33, 17)); }, AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.buffers.imageWidth, 640);
       EXPECT_EQ(app.buffers.imageHeight, 480);
       EXPECT_EQ(app.currentFileName, "default.bmp");
       EXPECT_EQ(app.statusMessage, kStatusBitmapCleared);
     }},
    {"close closes only the menu that holds the item", kActionCloseMenu, 3,
     [](App& app) { app.menu.activeMenu = 3; }, AfterCommand::kTool,
     [](const App& app, const test::RecordingPlatform&) { EXPECT_EQ(app.menu.activeMenu, -1); }},
    {"Quit ends the program", kActionQuit, 1, [](App&) {}, AfterCommand::kQuit,
     [](const App&, const test::RecordingPlatform&) {}},
};

TEST(Commands, EachCommandOnAFreshProgram) {
  for (const CommandCase& c : kCases) {
    SCOPED_TRACE(c.name);
    test::AppRun run("mode = 18\r\ncdep = 16\r\n");
    run.Start();
    App& app = *run.app;
    c.before(app);
    EXPECT_EQ(RunCommand(app, c.code, c.menu), c.after);
    c.check(app, run.platform);
  }
}

}  // namespace
}  // namespace kelvaro
