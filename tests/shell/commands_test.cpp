/*
 * Tests the command table and the RunCommand dispatcher: every action code has its own row, and
 * running a command on a freshly started program returns the expected follow-up and leaves the
 * expected state. Most cases are rows of kCases, each with a setup lambda run after Start, the
 * code and menu handed to RunCommand, the expected AfterCommand and a check lambda that also sees
 * the recording platform. MarkTopLeft and ExpectMarkAt follow one marked pixel through flips,
 * rotations and crops. The last test makes a rotation fail to allocate by limiting address space
 * inside a child process.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/app_fixture.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

// Walks every code from 0 to kActionCount - 1 and checks that the row found for it carries that
// same code, so a row misplaced in the table fails here. Only quit may return kQuit, and every
// other row must have a run function.
TEST(Commands, EveryCodeHasItsOwnRowAndRunsAnOperation) {
  for (int code = 0; code < kActionCount; ++code) {
    SCOPED_TRACE(code);
    const Command& command = CommandFor(code);
    EXPECT_EQ(command.code, code);
    if (code == kActionQuit) {
      EXPECT_EQ(command.after, AfterCommand::kQuit);
      continue;
    }
    EXPECT_NE(command.after, AfterCommand::kQuit);
    EXPECT_NE(command.run, nullptr);
  }
  // Codes one below and one past the table on either side must get an empty row that ends the
  // iteration instead of reading outside the table.
  for (int code : {-1, kActionCount}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(CommandFor(code).run, nullptr);
    EXPECT_EQ(CommandFor(code).after, AfterCommand::kEnd);
  }
}

// The checks compare only the low 24 bits, so whatever a command leaves in the top byte of a pixel
// does not hide the mark.
constexpr uint32_t kMark = 0x123456;

// Marks the image's top-left pixel and clears the requests, so that a check sees what the
// command raised.
void MarkTopLeft(App& app) {
  app.buffers.image.Row(0)[0] = kMark;
  // Clearing the request first means a later kPipelineRerun can only have been raised by the
  // command under test.
  app.requests.pipelineRequest = kPipelineNone;
}

// The image is w x h, holds the mark at (x, y) only, and the pipeline is to run again.
void ExpectMarkAt(const App& app, int x, int y, int w, int h) {
  const ImageBuffers& b = app.buffers;
  ASSERT_EQ(b.imageWidth, w);
  ASSERT_EQ(b.imageHeight, h);
  // Scans the whole image so that a stray copy of the mark fails as well as a missing one; any
  // marked pixel away from (x, y) is reported with its column and row.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if ((b.image.Row(r)[c] & 0xFFFFFF) == kMark) {
        EXPECT_TRUE(c == x && r == y) << c << "," << r;
      }
  EXPECT_EQ(b.image.Row(y)[x] & 0xFFFFFF, kMark);
  EXPECT_EQ(app.requests.pipelineRequest, kPipelineRerun);
  // None of the edits moves the view.
  EXPECT_EQ(app.view.offsetX, 0);
  EXPECT_EQ(app.view.scale, 1.0f);
}

// The selection's screen corners (the fresh view maps screen pixels to image pixels).
void SelectScreenRect(App& app, ToolMode tool, int x1, int y1, int x2, int y2) {
  // The corners go in as given; the crop case passes them bottom-right first to show the order
  // does not matter.
  app.pen.toolMode = tool;
  app.pen.selectionStartX = x1;
  app.pen.selectionStartY = y1;
  app.pen.selectionEndX = x2;
  app.pen.selectionEndY = y2;
}

// One command on a freshly started program (640 x 480 at 16 bits, the black 640 x 480 image).
struct CommandCase {
  // Used only for SCOPED_TRACE, so a failure names the case it came from.
  const char* name;
  int code;
  // The menu the item is taken from; confirm acts differently in the resize and screen-mode menus,
  // and close uses it.
  int menu;
  std::function<void(App&)> before;
  AfterCommand after;
  // Gets the recording platform as well, so a case can check what was shown, such as screensAtWait
  // staying empty.
  std::function<void(const App&, const test::RecordingPlatform&)> check;
};

// Each row runs on its own fresh program, so the rows may be listed in any order.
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
       // The fresh program starts at index 0, so direction -1 wraps to 15, and the pen channels
       // are then loaded from entry 15 of the palette being edited, here all 0xFF.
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
       // 5-6-5 packing of 200, 100, 50: 200 >> 3 = 25 goes to bits 11-15 (0xC800), 100 >> 2 = 25
       // to bits 5-10 (0x320) and 50 >> 3 = 6 to the low bits, giving 0xCB26.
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
       // Both the pending resize and the pending screen mode differ from the current ones, so the
       // checks show that neither was applied.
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
       // 33 x 19.393939 fills the 640 width almost exactly, so the horizontal margin rounds to 0
       // and only the vertical one is centred.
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
    {"flip X mirrors left-right", kActionFlipX, 1, MarkTopLeft, AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) { ExpectMarkAt(app, 639, 0, 640, 480); }},
    {"flip Y mirrors top-bottom", kActionFlipY, 1, MarkTopLeft, AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) { ExpectMarkAt(app, 0, 479, 640, 480); }},
    {"rOtate right turns clockwise: the top-left pixel goes top-right", kActionRotateRight, 1,
     MarkTopLeft, AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) { ExpectMarkAt(app, 479, 0, 480, 640); }},
    {"rotate Left turns anticlockwise: the top-left pixel goes bottom-left", kActionRotateLeft, 1,
     MarkTopLeft, AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) { ExpectMarkAt(app, 0, 639, 480, 640); }},
    {"selection Tool", kActionSelectionTool, 1, [](App&) {}, AfterCommand::kTool,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.pen.toolMode, ToolMode::Selection);
     }},
    {"cRop with the selection tool cuts to the selection and ends the tool", kActionCrop, 1,
     [](App& app) {
       MarkTopLeft(app);
       app.buffers.image.Row(3)[2] = kMark;
       // The selection runs from (2, 3) to (5, 7) inclusive, giving a 4 x 5 image; the mark at
       // column 2, row 3 lands at (0, 0), and the top-left mark falls outside and must be gone.
       SelectScreenRect(app, ToolMode::Selection, 5, 7, 2, 3);
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       ExpectMarkAt(app, 0, 0, 4, 5);
       EXPECT_EQ(app.pen.toolMode, ToolMode::None);
     }},
    {"cRop under another tool does nothing", kActionCrop, 1,
     [](App& app) {
       SelectScreenRect(app, ToolMode::Pen, 2, 3, 5, 7);
       app.requests.pipelineRequest = kPipelineNone;
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.buffers.imageWidth, 640);
       EXPECT_EQ(app.pen.toolMode, ToolMode::Pen);
       EXPECT_EQ(app.requests.pipelineRequest, kPipelineNone);
     }},
    {"Copy with the selection tool writes the clipboard and keeps the selection", kActionCopy, 1,
     [](App& app) { SelectScreenRect(app, ToolMode::Selection, 0, 0, 2, 1); }, AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       // An 8-byte header plus 4 bytes for each pixel of the 3 x 2 selection, since the corners
       // (0, 0) and (2, 1) are both included.
       EXPECT_EQ(test::ReadFileBytes(ClipboardFilePath(app)).size(), 8u + 4 * 3 * 2);
       EXPECT_EQ(app.pen.toolMode, ToolMode::Selection);
       EXPECT_EQ(app.pen.selectionEndX, 2);
     }},
    {"Copy under another tool writes nothing", kActionCopy, 1,
     [](App& app) { SelectScreenRect(app, ToolMode::Line, 0, 0, 2, 1); }, AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_FALSE(std::filesystem::exists(ClipboardFilePath(app)));
     }},
    {"Copy that cannot write says so at once", kActionCopy, 1,
     [](App& app) {
       // The clipboard file's folder does not exist, so the write fails to open.
       app.programFolder += "/no such folder";
       SelectScreenRect(app, ToolMode::Selection, 0, 0, 2, 1);
       // Zeroed first so that a 1 afterwards shows the failure itself asked for a present instead
       // of waiting for the next turn.
       app.requests.presentRequest = 0;
     },
     AfterCommand::kEnd,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.statusMessage, kStatusCouldNotOpen);
       EXPECT_EQ(app.requests.presentRequest, 1);
     }},
    {"Paste chooses the paste tool", kActionPaste, 1, [](App&) {}, AfterCommand::kTool,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.pen.toolMode, ToolMode::Paste);
     }},
    {"Pen tool", kActionPenTool, 3, [](App&) {}, AfterCommand::kTool,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.pen.toolMode, ToolMode::Pen);
     }},
    {"gEt color tool", kActionGetColorTool, 3, [](App&) {}, AfterCommand::kTool,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.pen.toolMode, ToolMode::GetColor);
     }},
    {"Line tool starts without a start point", kActionLineTool, 3,
     [](App& app) {
       app.pen.lineStartX = 5;
       app.pen.lineStartY = 6;
     },
     AfterCommand::kTool,
     [](const App& app, const test::RecordingPlatform&) {
       EXPECT_EQ(app.pen.toolMode, ToolMode::Line);
       EXPECT_EQ(app.pen.lineStartX, -1);
     }},
};

TEST(Commands, EachCommandOnAFreshProgram) {
  for (const CommandCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh AppRun for each case, so no state left by one case reaches the next.
    test::AppRun run("mode = 18\r\ncdep = 16\r\n");
    run.Start();
    App& app = *run.app;
    c.before(app);
    // The returned AfterCommand is checked before the state, and the check runs even when it
    // differs, so both mismatches are reported.
    EXPECT_EQ(RunCommand(app, c.code, c.menu), c.after);
    c.check(app, run.platform);
  }
}

TEST(Commands, TurnThatCannotGetItsBuffersSaysSoAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves address space beyond any limit";
#else
  // The address-space limit runs in a fresh child process (the test binary started again for
  // this test alone), so that neither what earlier tests left in the address space nor the limit
  // reaches anything else; the child's exit code says whether every check held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::AppRun run;
        run.Start();
        App& app = *run.app;
        // Above the C library's largest mmap threshold, so the turn needs fresh address space.
        ASSERT_TRUE(ReallocateBuffers(app.buffers, 4000, 2200, 4016, 2216));
        app.requests.presentRequest = 0;
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        ASSERT_GT(pages, 0);
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (4 << 20);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        const AfterCommand after = RunCommand(app, kActionRotateLeft, 1);
        setrlimit(RLIMIT_AS, &saved);
        EXPECT_EQ(after, AfterCommand::kEnd);
        EXPECT_EQ(app.buffers.imageWidth, 4000);
        EXPECT_EQ(app.statusMessage, kStatusSizeTooLarge);
        // The command ends the iteration without a present of its own; the failure asks for one.
        EXPECT_EQ(app.requests.presentRequest, 1);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace kelvaro
