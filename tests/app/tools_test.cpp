// The mouse tools driven through the whole main loop on the headless platform: every step of a
// script is one mouse state (position and buttons) that the program sees in a poll of its own.
#include "app/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "shell/commands.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

struct MouseStep {
  int x, y;
  int buttons;  // bit 0 left, bit 1 right
};

using Pixels = std::set<std::pair<int, int>>;  // (column, row)

// A program at 640 x 480 x 32 with its empty black 640 x 480 image shown unscaled at the
// screen's top-left corner, so screen pixels are image pixels.
class ToolRun {
 public:
  ToolRun() : run("mode = 18\r\ncdep = 32\r\n") {
    run.Start();
    app().pen.penRed = 0xFF;
    app().pen.penGreen = 0x80;
    app().pen.penBlue = 0x01;
    app().pen.penSize = 0;
  }
  App& app() { return *run.app; }
  ImageBuffers& buffers() { return run.app->buffers; }

  // Queues the steps, each followed by one idle poll, then runs the loop to the end of the
  // script.
  void Run(const std::vector<MouseStep>& steps) {
    for (const MouseStep& s : steps) {
      run.platform.PushMouseMove(s.x, s.y);
      run.platform.PushMouseButtons(s.buttons);
      run.platform.PushWait(40);
    }
    EXPECT_EQ(run.Run(), 0);
  }

  // The image pixels that are not black.
  Pixels Painted() {
    Pixels painted;
    for (int r = 0; r < buffers().imageHeight; ++r)
      for (int c = 0; c < buffers().imageWidth; ++c)
        if (buffers().image.Row(r)[c] & 0xFFFFFF) painted.insert({c, r});
    return painted;
  }

  AppRun run;
};

constexpr uint32_t kPen = 0xFF8001;
constexpr uint32_t kSelectionColor = 0xC000C0;

TEST(Tools, PenSizesPaintDiscsOfOneFiveAndThirteenPixels) {
  struct Case {
    int penSize;
    size_t pixels;
  } cases[] = {{-1, 0}, {0, 1}, {1, 5}, {2, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.penSize);
    ToolRun t;
    t.app().pen.penSize = c.penSize;
    ChooseTool(t.app(), ToolMode::Pen);
    t.Run({{100, 100, 1}, {100, 100, 0}});
    const Pixels painted = t.Painted();
    EXPECT_EQ(painted.size(), c.pixels);
    if (c.pixels > 0) {
      EXPECT_TRUE(painted.count({100, 100}));
      EXPECT_EQ(t.buffers().image.Row(100)[100], kPen);
    }
    for (const auto& [x, y] : painted)
      EXPECT_LE((x - 100) * (x - 100) + (y - 100) * (y - 100), c.penSize * c.penSize);
  }
}

TEST(Tools, PenStrokeIsTheDiscsOfTheIterationsWithTheButtonHeld) {
  ToolRun t;
  ChooseTool(t.app(), ToolMode::Pen);
  // Nothing before the press, a disc per held poll, nothing after the release.
  t.Run({{5, 50, 0}, {10, 50, 1}, {20, 50, 1}, {30, 52, 1}, {40, 52, 0}, {50, 52, 0}});
  EXPECT_EQ(t.Painted(), (Pixels{{10, 50}, {20, 50}, {30, 52}}));
  EXPECT_EQ(t.app().pen.toolMode, ToolMode::Pen);
  // The screen shows the stroke (the pipeline ran after each disc).
  EXPECT_EQ(t.run.platform.PixelRgb(30, 52), kPen);
}

TEST(Tools, PenBeyondTheRightEdgePaintsOnTheLastColumn) {
  ToolRun t;
  ASSERT_TRUE(AllocateImage(t.buffers(), 100, 50));
  t.app().pen.penSize = 1;
  ChooseTool(t.app(), ToolMode::Pen);
  // Row 40: below the menu bar, whose clicks never paint.
  t.Run({{300, 40, 1}, {300, 40, 0}});
  EXPECT_EQ(t.Painted(), (Pixels{{99, 39}, {98, 40}, {99, 40}, {99, 41}}));
}

TEST(Tools, HugePenSizeFinishesAtOnce) {
  for (ToolMode tool : {ToolMode::Pen, ToolMode::Line}) {
    SCOPED_TRACE(static_cast<int>(tool));
    ToolRun t;
    t.app().pen.penSize = 9999999;
    ChooseTool(t.app(), tool);
    const auto start = std::chrono::steady_clock::now();
    t.Run({{3, 3, 1}, {600, 400, 1}, {600, 400, 0}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(t.Painted().size(), 640u * 480u);
    // A generous bound that only catches a loop over the whole square of the radius.
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

TEST(Tools, LineFromTheStartPointTowardsTheEnd) {
  ToolRun t;
  ChooseTool(t.app(), ToolMode::Line);
  // The first held poll takes the start point, the second paints and clears it.
  t.Run({{0, 0, 1}, {10, 4, 1}, {10, 4, 0}});
  EXPECT_EQ(
      t.Painted(),
      (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 3}, {8, 3}, {9, 4}}));
  EXPECT_EQ(t.app().pen.lineStartX, -1);
}

TEST(Tools, HeldLineToolAlternatesBetweenStartPointsAndLines) {
  ToolRun t;
  ChooseTool(t.app(), ToolMode::Line);
  t.Run({{0, 0, 1}, {3, 0, 1}, {3, 5, 1}, {3, 9, 1}, {3, 9, 0}});
  // (0,0)->(3,0) paints x 0..2; (3,5) is the next start point; (3,5)->(3,9) paints y 5..8.
  EXPECT_EQ(t.Painted(), (Pixels{{0, 0}, {1, 0}, {2, 0}, {3, 5}, {3, 6}, {3, 7}, {3, 8}}));
}

TEST(Tools, ZeroLengthLinePaintsNothingAndClearsTheStartPoint) {
  ToolRun t;
  // At scale 4 the screen points (20, 20) and (21, 20) are the same image pixel (5, 5).
  t.app().view.scale = 4;
  ChooseTool(t.app(), ToolMode::Line);
  t.Run({{20, 20, 1}, {21, 20, 1}, {21, 20, 0}});
  EXPECT_TRUE(t.Painted().empty());
  EXPECT_EQ(t.app().pen.lineStartX, -1);
}

TEST(Tools, LineToolDrawsTheRubberBandAndItsPrompt) {
  ToolRun t;
  ChooseTool(t.app(), ToolMode::Line);
  // Press and release: a start point without a line; then the pointer moves on.
  t.Run({{100, 100, 1}, {100, 100, 0}, {200, 140, 0}});
  EXPECT_TRUE(t.Painted().empty());
  EXPECT_EQ(t.app().pen.lineStartX, 100);
  EXPECT_EQ(t.app().pen.lineAnchorX, 100);
  const test::RecordingPlatform& p = t.run.platform;
  // The band from the anchor to the pointer, in the selection colour, over the black image.
  for (int x : {100, 150, 200}) EXPECT_EQ(p.PixelRgb(x, 100 + (x - 100) * 2 / 5), kSelectionColor);
  EXPECT_EQ(p.PixelRgb(150, 110), 0u);
  EXPECT_EQ(p.TextRow(3).substr(2, 29), "line tool (R-click to cancel)");
}

TEST(Tools, GetColourTakesTheUnprocessedPixel) {
  ToolRun t;
  t.buffers().image.Row(8)[7] = 0xAB123456;
  // A colour stage that changes what the screen shows does not change what is picked.
  t.app().optionFlags |= kAdjustColor;
  t.app().params.brightness = 60;
  ChooseTool(t.app(), ToolMode::GetColor);
  t.Run({{7, 8, 1}, {7, 8, 0}});
  EXPECT_EQ(t.app().pen.penRed, 0x12);
  EXPECT_EQ(t.app().pen.penGreen, 0x34);
  EXPECT_EQ(t.app().pen.penBlue, 0x56);
  EXPECT_EQ(t.app().pen.toolMode, ToolMode::GetColor);
}

// A 2 x 2 clipboard file: width, height, then the pixels row by row (B, G, R, fourth byte).
void WriteClipboard(const App& app, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> bytes = {2, 0, 0, 0, 2, 0, 0, 0};
  for (uint32_t p : pixels)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(p >> (8 * i)));
  ASSERT_TRUE(test::WriteFileBytes(ClipboardFilePath(app), bytes));
}

TEST(Tools, PasteToolPastesAtEveryClick) {
  ToolRun t;
  WriteClipboard(t.app(), {0x111111, 0x222222, 0x333333, 0x444444});
  t.app().pen.alpha = 300;  // used as 255: an exact copy
  ChooseTool(t.app(), ToolMode::Paste);
  // A press pastes; holding and dragging does not; the next press pastes again.
  t.Run({{30, 40, 1}, {60, 40, 1}, {60, 40, 0}, {100, 200, 1}, {100, 200, 0}});
  const ImageBuffer& image = t.buffers().image;
  EXPECT_EQ(image.Row(40)[30] & 0xFFFFFF, 0x111111u);
  EXPECT_EQ(image.Row(40)[31] & 0xFFFFFF, 0x222222u);
  EXPECT_EQ(image.Row(41)[30] & 0xFFFFFF, 0x333333u);
  EXPECT_EQ(image.Row(41)[31] & 0xFFFFFF, 0x444444u);
  EXPECT_EQ(image.Row(201)[101] & 0xFFFFFF, 0x444444u);
  EXPECT_EQ(t.Painted().size(), 8u);
  EXPECT_EQ(t.app().pen.toolMode, ToolMode::Paste);
}

TEST(Tools, PasteToolWithoutAClipboardSaysSoAndStays) {
  ToolRun t;
  ChooseTool(t.app(), ToolMode::Paste);
  t.Run({{30, 40, 1}, {30, 40, 0}});
  EXPECT_TRUE(t.Painted().empty());
  EXPECT_EQ(t.app().pen.toolMode, ToolMode::Paste);
  // The failure is shown by the present that follows the click.
  const std::vector<std::string>& shown = t.run.platform.presentedStatus;
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.back(), "Error: couldn't open file");
}

TEST(Tools, SelectionDragThenCrop) {
  ToolRun t;
  ImageBuffers& b = t.buffers();
  for (int r = 0; r < b.imageHeight; ++r)
    for (int c = 0; c < b.imageWidth; ++c) b.image.Row(r)[c] = static_cast<uint32_t>(r << 12 | c);
  ChooseTool(t.app(), ToolMode::Selection);
  // Rows 60..70: below the menu bar and the tool prompt.
  t.Run({{10, 60, 1}, {15, 65, 1}, {40, 70, 1}, {40, 70, 0}, {90, 90, 0}});
  const PenState& pen = t.app().pen;
  EXPECT_EQ(pen.selectionStartX, 10);
  EXPECT_EQ(pen.selectionStartY, 60);
  EXPECT_EQ(pen.selectionEndX, 40);
  EXPECT_EQ(pen.selectionEndY, 70);
  // The rectangle as last presented (the release does not move it).
  const test::RecordingPlatform& p = t.run.platform;
  for (auto [x, y] : {std::pair{10, 60}, {25, 60}, {40, 60}, {25, 70}, {10, 65}, {40, 65}})
    EXPECT_EQ(p.PixelRgb(x, y), kSelectionColor) << x << "," << y;
  EXPECT_NE(p.PixelRgb(25, 65), kSelectionColor);
  EXPECT_EQ(p.TextRow(3).substr(2, 29), "selection (R-click to cancel)");

  EXPECT_EQ(RunCommand(t.app(), kActionCrop, 2), AfterCommand::kEnd);
  EXPECT_EQ(b.imageWidth, 31);
  EXPECT_EQ(b.imageHeight, 11);
  EXPECT_EQ(b.image.Row(0)[0], static_cast<uint32_t>(60 << 12 | 10));
  EXPECT_EQ(b.image.Row(10)[30], static_cast<uint32_t>(70 << 12 | 40));
  EXPECT_EQ(t.app().pen.toolMode, ToolMode::None);
}

TEST(Tools, AClickOnTheMenuBarDoesNotPaint) {
  ToolRun t;
  ChooseTool(t.app(), ToolMode::Pen);
  // (20, 20) is on "File" in the menu bar (text row 2), over the image.
  t.Run({{20, 20, 1}, {20, 20, 0}});
  EXPECT_TRUE(t.Painted().empty());
}

TEST(Tools, AClickThatHitAMenuItemDoesNotPaint) {
  ToolRun t;
  ChooseTool(t.app(), ToolMode::Pen);
  // The press that activated an item stays a menu click until the button is up again.
  t.app().menu.slotClickedByMouse = 1;
  t.Run({{50, 50, 1}, {60, 50, 1}, {60, 50, 0}, {70, 50, 1}, {70, 50, 0}});
  EXPECT_EQ(t.Painted(), (Pixels{{70, 50}}));
}

TEST(Tools, RightClickEndsEveryTool) {
  for (ToolMode tool :
       {ToolMode::Pen, ToolMode::Line, ToolMode::GetColor, ToolMode::Selection, ToolMode::Paste}) {
    SCOPED_TRACE(static_cast<int>(tool));
    ToolRun t;
    ChooseTool(t.app(), tool);
    t.Run({{10, 10, 0}, {10, 10, 2}, {10, 10, 0}});
    EXPECT_EQ(t.app().pen.toolMode, ToolMode::None);
    EXPECT_EQ(t.run.platform.TextRow(3).find("R-click"), std::string::npos);
  }
}

TEST(Tools, AfterARightClickThePenPaintsNothingMore) {
  ToolRun t;
  ChooseTool(t.app(), ToolMode::Pen);
  // The right press comes while the left button is held: that poll's disc is still painted,
  // then the tool ends; the left drags that follow move the view instead.
  t.Run(
      {{10, 10, 1}, {20, 10, 3}, {30, 10, 1}, {40, 10, 1}, {40, 10, 0}, {50, 10, 1}, {50, 10, 0}});
  EXPECT_EQ(t.Painted(), (Pixels{{10, 10}, {20, 10}}));
  EXPECT_EQ(t.app().pen.toolMode, ToolMode::None);
}

TEST(Tools, NoToolNavigatesUnlessTheViewIsLocked) {
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    ToolRun t;
    if (locked) t.app().optionFlags |= kLockView;
    t.Run({{100, 100, 1}, {130, 110, 1}, {130, 110, 0}});
    // A left drag pans by twice the pointer's movement.
    EXPECT_EQ(t.app().view.offsetX, locked ? 0 : 60);
    EXPECT_EQ(t.app().view.offsetY, locked ? 0 : 20);
    EXPECT_TRUE(t.Painted().empty());
  }
}

}  // namespace
}  // namespace kelvaro
