// The undo history, driven through the whole main loop on the headless platform: sequences of
// edits made with the menus' keys and the mouse, each followed by Ctrl+Z back to the start and
// Ctrl+Y forward to the end, with the image compared against snapshots taken after every edit.
#include "app/undo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/tools.h"
#include "editing/pen.h"
#include "editing/pixel_patch.h"
#include "platform/folders.h"
#include "platform/key_codes.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

// The image as the user sees it: its size and its pixels (all four bytes).
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const App& app) {
  const ImageBuffers& b = app.buffers;
  Snapshot s{b.imageWidth, b.imageHeight, {}};
  for (int r = 0; r < b.imageHeight; ++r)
    s.pixels.insert(s.pixels.end(), b.image.Row(r), b.image.Row(r) + b.imageWidth);
  return s;
}

uint32_t Pattern(int c, int r) {
  return static_cast<uint32_t>((c * 4) << 16 | (r * 5) << 8 | ((c ^ r) * 3 & 0xFF));
}

// A program at 640 x 480 x 32 showing the 64 x 48 image a.bmp centred and unscaled: image
// pixel (c, r) is screen pixel (288 + c, 216 + r). b.bmp (40 x 30) lies beside it for F4.
class UndoRun {
 public:
  UndoRun() : run("mode = 18\r\ncdep = 32\r\n") {
    test::WriteBmp(run.Path("a.bmp"), 64, 48, Pattern);
    test::WriteBmp(run.Path("b.bmp"), 40, 30, [](int c, int r) { return Pattern(r, c) ^ 0xFFFF; });
    // A 16 x 8 clipboard image for the paste tool.
    std::vector<uint8_t> clip = {16, 0, 0, 0, 8, 0, 0, 0};
    for (int i = 0; i < 16 * 8; ++i) {
      const uint32_t p = 0x10203 * static_cast<uint32_t>(i);
      for (int k = 0; k < 4; ++k) clip.push_back(static_cast<uint8_t>(p >> (8 * k)));
    }
    test::WriteFileBytes(run.Path("KELVARO.TMP"), clip);
    run.Start({run.Path("a.bmp")});
    EXPECT_EQ(run.Run(), 0);
  }
  App& app() { return *run.app; }
  test::RecordingPlatform& platform() { return run.platform; }

  void Alt() {
    platform().PushKeyDown(kScanAlt);
    platform().PushKeyUp(kScanAlt);
    platform().PushWait(40);
  }
  void Key(const KeyCode& key) {
    platform().PushKey(key);
    platform().PushWait(40);
  }
  void Text(const std::string& text) {
    for (char ch : text) Key(KeyCode(1, ch));
  }
  // The mouse at image pixel (c, r) with the left button down or up.
  void Mouse(int c, int r, bool down) {
    platform().PushMouseMove(288 + c, 216 + r);
    platform().PushMouseButtons(down ? 1 : 0);
    platform().PushWait(40);
  }
  // Opens the Edit menu (File when `file`) from wherever the keyboard is and types `keys`.
  void Menu(const std::string& keys, bool file = false) {
    Alt();
    if (!file) Key(keys::kRight);
    Key(keys::kDown);
    Text(keys);
  }
  // Runs the loop over what was queued; the statuses it presented.
  std::vector<std::string> Run() {
    const size_t before = platform().presentedStatus.size();
    EXPECT_EQ(run.Run(), 0);
    return {platform().presentedStatus.begin() + static_cast<long>(before),
            platform().presentedStatus.end()};
  }

  AppRun run;
};

bool Shows(const std::vector<std::string>& statuses, const std::string& text) {
  const std::string padded = text + std::string(25 - text.size(), ' ');
  for (const std::string& s : statuses)
    if (s == padded) return true;
  return false;
}

// Drawing menu ("d" in Edit): pen tool, line tool; "-" closes it.
void PenStroke(UndoRun& u, int size, std::vector<std::pair<int, int>> points) {
  u.app().pen.penSize = size;
  u.app().pen.penRed = 0xFF;
  u.Menu("dp-");
  for (size_t i = 0; i < points.size(); ++i) u.Mouse(points[i].first, points[i].second, true);
  u.Mouse(points.back().first, points.back().second, false);
}

struct Edit {
  std::string name;  // as the status line gives it
  std::function<void(UndoRun&)> run;
};

const Edit kStroke = {"pen stroke", [](UndoRun& u) {
                        PenStroke(u, 3, {{5, 5}, {20, 9}, {40, 12}, {60, 30}});
                      }};
const Edit kBigStroke = {"pen stroke", [](UndoRun& u) { PenStroke(u, 70, {{2, 40}, {10, 3}}); }};
const Edit kLine = {"line", [](UndoRun& u) {
                      u.app().pen.penSize = 2;
                      u.Menu("dl-");
                      u.Mouse(3, 44, true);
                      u.Mouse(61, 2, true);
                      u.Mouse(61, 2, false);
                    }};
const Edit kCrop = {"crop", [](UndoRun& u) {
                      u.Menu("t");
                      u.Mouse(6, 4, true);
                      u.Mouse(50, 40, true);
                      u.Mouse(50, 40, false);
                      u.Text("r-");
                    }};
const Edit kRotateRight = {"rotate right", [](UndoRun& u) { u.Menu("o-"); }};
const Edit kRotateLeft = {"rotate left", [](UndoRun& u) { u.Menu("l-"); }};
const Edit kFlipX = {"flip X", [](UndoRun& u) { u.Menu("x-"); }};
const Edit kFlipY = {"flip Y", [](UndoRun& u) { u.Menu("y-"); }};
const Edit kPaste = {"paste", [](UndoRun& u) {
                       u.app().pen.alpha = 100;
                       u.Menu("p");
                       u.Mouse(52, 44, true);  // clipped at the right and bottom edges
                       u.Mouse(52, 44, false);
                       u.platform().PushMouseButtons(2);  // a right click ends the tool
                       u.platform().PushWait(40);
                       u.platform().PushMouseButtons(0);
                       u.Text("-");
                     }};
const Edit kResize = {"resize", [](UndoRun& u) {
                        u.app().params.newWidth = 37;
                        u.app().params.newHeight = 91;
                        u.Menu("s.-");
                        u.Key(keys::kTab);
                        u.Text("-");
                      }};
const Edit kNew = {"new image", [](UndoRun& u) { u.Menu("n-", true); }};
const Edit kOpenNext = {"open file", [](UndoRun& u) { u.Key(keys::kF4); }};

struct Sequence {
  const char* name;
  std::vector<Edit> edits;
};

const Sequence kSequences[] = {
    {"pen strokes", {kStroke, kBigStroke}},
    {"line", {kLine}},
    {"crop", {kCrop}},
    {"turns", {kRotateRight, kStroke, kRotateLeft, kRotateLeft}},
    {"flips", {kFlipX, kFlipY}},
    {"paste with alpha", {kPaste}},
    {"resize", {kResize, kStroke}},
    {"New", {kStroke, kNew, kStroke}},
    {"load", {kStroke, kOpenNext, kStroke}},
    {"everything", {kStroke, kCrop, kPaste, kRotateLeft, kLine, kFlipX, kResize, kNew}},
};

TEST(Undo, SequencesUndoneToTheStartAndRedoneToTheEnd) {
  for (const Sequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.name);
    UndoRun u;
    std::vector<Snapshot> snapshots = {Take(u.app())};
    for (const Edit& edit : sequence.edits) {
      SCOPED_TRACE(edit.name);
      edit.run(u);
      u.Run();
      snapshots.push_back(Take(u.app()));
      ASSERT_NE(snapshots.back(), snapshots[snapshots.size() - 2]) << "the edit changed nothing";
    }
    ASSERT_EQ(u.app().undo.undo.size(), sequence.edits.size());
    const std::string fileAtEnd = u.app().currentFileName;
    for (size_t i = sequence.edits.size(); i-- > 0;) {
      SCOPED_TRACE("undo " + sequence.edits[i].name);
      u.Key(keys::kCtrlZ);
      EXPECT_TRUE(Shows(u.Run(), "Undone: " + sequence.edits[i].name));
      EXPECT_EQ(Take(u.app()), snapshots[i]);
    }
    EXPECT_EQ(u.app().currentFileName, u.run.Path("a.bmp"));
    u.Key(keys::kCtrlZ);
    EXPECT_TRUE(Shows(u.Run(), "Nothing to undo"));
    EXPECT_EQ(Take(u.app()), snapshots[0]);
    for (size_t i = 0; i < sequence.edits.size(); ++i) {
      SCOPED_TRACE("redo " + sequence.edits[i].name);
      // Ctrl+Shift+Z redoes as Ctrl+Y does; the two take turns.
      if (i % 2) {
        u.platform().PushKeyDown(kScanLeftShift);
        u.Key(keys::kCtrlZ);
        u.platform().PushKeyUp(kScanLeftShift);
      } else {
        u.Key(keys::kCtrlY);
      }
      EXPECT_TRUE(Shows(u.Run(), "Redone: " + sequence.edits[i].name));
      EXPECT_EQ(Take(u.app()), snapshots[i + 1]);
    }
    EXPECT_EQ(u.app().currentFileName, fileAtEnd);
    u.Key(keys::kCtrlY);
    EXPECT_TRUE(Shows(u.Run(), "Nothing to redo"));
    EXPECT_EQ(Take(u.app()), snapshots.back());
  }
}

TEST(Undo, MenuItemsUndoAndRedoAndANewChangeClearsTheRedoList) {
  UndoRun u;
  const Snapshot start = Take(u.app());
  kFlipX.run(u);
  kStroke.run(u);
  u.Run();
  const Snapshot stroked = Take(u.app());
  // " Undo" is "u" and " rEdo" is "e" in the Edit menu.
  u.Menu("uu-");
  u.Run();
  EXPECT_EQ(Take(u.app()), start);
  u.Menu("e-");
  u.Run();
  EXPECT_EQ(u.app().undo.redo.size(), 1u);
  kFlipY.run(u);
  u.Run();
  EXPECT_TRUE(u.app().undo.redo.empty());
  u.Key(keys::kCtrlY);
  EXPECT_TRUE(Shows(u.Run(), "Nothing to redo"));
  u.Key(keys::kCtrlZ);
  u.Run();
  u.Key(keys::kCtrlZ);
  u.Run();
  EXPECT_EQ(Take(u.app()), start);
  EXPECT_NE(Take(u.app()), stroked);
}

TEST(Undo, TheViewFollowsAsAfterTheOperationItself) {
  UndoRun u;
  ASSERT_EQ(u.app().view.offsetX, 288);  // a.bmp (64 x 48) centred on load
  // A load centres the image it brings (auto Center is on), and so does its undo.
  kOpenNext.run(u);
  u.Run();
  EXPECT_EQ(u.app().buffers.imageWidth, 40);
  EXPECT_EQ(u.app().view.offsetX, 300);
  u.Key(keys::kCtrlZ);
  u.Run();
  EXPECT_EQ(u.app().buffers.imageWidth, 64);
  EXPECT_EQ(u.app().view.offsetX, 288);
  EXPECT_EQ(u.app().view.offsetY, 216);
  // A crop leaves the view where it is, and so does its undo.
  kCrop.run(u);
  u.Run();
  u.Key(keys::kRight);
  u.Run();
  const int scrolled = u.app().view.offsetX;
  u.Key(keys::kCtrlZ);
  u.Run();
  EXPECT_EQ(u.app().buffers.imageWidth, 64);
  EXPECT_EQ(u.app().view.offsetX, scrolled);
  // New puts the view back to scale 1 at the corner, and so do its undo and redo.
  u.Key(keys::kHome);
  kNew.run(u);
  u.Run();
  u.Key(keys::kHome);
  u.Key(keys::kCtrlZ);
  u.Run();
  EXPECT_EQ(u.app().view.scale, 1.0f);
  EXPECT_EQ(u.app().view.offsetX, 0);
  EXPECT_EQ(u.app().buffers.imageWidth, 64);
}

// Batch mode records its edits too: undoing them all gives back the empty image it started with.
TEST(Undo, BatchEditsAreSteps) {
  AppRun run;
  test::WriteBmp(run.Path("a.bmp"), 50, 40, Pattern);
  test::WriteBmp(run.Path("clip.bmp"), 9, 7, 0x123456);
  run.Start({"batch", "o" + run.Path("clip.bmp"), "k0,0,9,7", "o" + run.Path("a.bmp"), "vh20",
             "vv10", "p", "4", "tr"});
  const Snapshot empty = Take(*run.app);
  EXPECT_EQ(run.Run(), 0);
  App& app = *run.app;
  EXPECT_EQ(app.buffers.imageWidth, 20);  // 50 x 40 halved and turned
  ASSERT_EQ(app.undo.undo.size(), 5u);    // two loads, the paste, the resize, the turn
  const UndoOperation expected[] = {UndoOperation::kLoad, UndoOperation::kLoad,
                                    UndoOperation::kPaste, UndoOperation::kResize,
                                    UndoOperation::kRotateRight};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(app.undo.undo[i].operation, expected[i]);
  for (int i = 0; i < 5; ++i) Undo(app);
  EXPECT_EQ(Take(app), empty);
}

// Every pixel a line of discs can change lies in the tiles its step saves: undo brings back
// the image exactly, for lines of every direction, length and pen size.
TEST(Undo, LineStepsCoverEveryPixelTheLinePaints) {
  AppRun run("mode = 18\r\ncdep = 32\r\n");
  run.Start();
  App& app = *run.app;
  ASSERT_TRUE(AllocateImage(app.buffers, 300, 200));
  for (int r = 0; r < 200; ++r)
    for (int c = 0; c < 300; ++c) app.buffers.image.Row(r)[c] = Pattern(c, r);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> x(-40, 340), y(-40, 240), size(0, 30);
  for (int i = 0; i < 300; ++i) {
    const int x0 = x(random), y0 = y(random), x1 = x(random), y1 = y(random), s = size(random);
    SCOPED_TRACE(std::to_string(x0) + "," + std::to_string(y0) + " -> " + std::to_string(x1) + "," +
                 std::to_string(y1) + " size " + std::to_string(s));
    const Snapshot before = Take(app);
    RecordLinePixels(app, x0, y0, x1, y1, s);
    StampLine(app.buffers.image, 300, 200, x0, y0, x1, y1, s, 0xABCDEF);
    EndPixelStep(app);
    if (app.undo.undo.empty()) {
      EXPECT_EQ(Take(app), before);
      continue;
    }
    Undo(app);
    ASSERT_EQ(Take(app), before);
    app.undo.redo.clear();
  }
}

TEST(Undo, TinyBudgetKeepsOnlyTheLastStepEvenWhenItIsLarger) {
  UndoRun u;
  u.app().undo.budget = 1;
  const Snapshot start = Take(u.app());
  kStroke.run(u);
  kBigStroke.run(u);
  u.Run();
  ASSERT_EQ(u.app().undo.undo.size(), 1u);
  EXPECT_GT(u.app().undo.bytes, u.app().undo.budget);
  EXPECT_EQ(u.app().undo.undo.back().bytes, u.app().undo.bytes);
  u.Key(keys::kCtrlZ);
  EXPECT_TRUE(Shows(u.Run(), "Undone: pen stroke"));
  EXPECT_NE(Take(u.app()), start);  // the first stroke is still there
  u.Key(keys::kCtrlZ);
  EXPECT_TRUE(Shows(u.Run(), "Nothing to undo"));
  // A budget of two strokes' copies keeps the newest steps that fit, oldest dropped first.
  UndoRun v;
  kFlipX.run(v);
  kStroke.run(v);
  kFlipY.run(v);
  kStroke.run(v);  // the same pixels, so the same tiles as the first stroke
  v.Run();
  ASSERT_EQ(v.app().undo.undo.size(), 4u);
  const size_t strokeBytes = v.app().undo.undo[1].bytes;
  EXPECT_GT(strokeBytes, 0u);
  EXPECT_EQ(v.app().undo.undo[3].bytes, strokeBytes);
  EXPECT_EQ(v.app().undo.bytes, 2 * strokeBytes);
  v.app().undo.budget = 2 * strokeBytes;
  kStroke.run(v);
  v.Run();
  ASSERT_EQ(v.app().undo.undo.size(), 3u);  // the first flip and the first stroke went
  EXPECT_EQ(v.app().undo.undo.front().operation, UndoOperation::kFlipY);
  EXPECT_EQ(v.app().undo.bytes, 2 * strokeBytes);
}

TEST(Undo, BudgetFromTheSettingsFileAndTheEnvironment) {
  EXPECT_EQ(DefaultUndoBudget(0), size_t{256} << 20);
  EXPECT_EQ(DefaultUndoBudget(uint64_t{512} << 20), size_t{128} << 20);
  EXPECT_EQ(DefaultUndoBudget(uint64_t{64} << 30), size_t{256} << 20);
  struct Case {
    const char* settings;
    const char* variable;  // nullptr: unset
    size_t budget;
    int errorLines;
  } cases[] = {
      {"mode = 18\r\nundo = 3\r\n", nullptr, size_t{3} << 20, 0},
      {"mode = 18\r\nundo = 3\r\n", "40K", size_t{40} << 10, 0},
      {"mode = 18\r\n", "12345", 12345, 0},
      {"mode = 18\r\n", "1G", size_t{1} << 30, 0},
      {"mode = 18\r\nundo = 0\r\n", "lots", 0, 1},
      {"mode = 18\r\n", nullptr, DefaultUndoBudget(PhysicalMemoryBytes()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " / " + (c.variable ? c.variable : "unset"));
    if (c.variable) {
      setenv(kUndoMemoryVariable, c.variable, 1);
    } else {
      unsetenv(kUndoMemoryVariable);
    }
    AppRun run(c.settings);
    run.Start();
    unsetenv(kUndoMemoryVariable);
    EXPECT_EQ(run.app->undo.budget, c.budget);
    EXPECT_EQ(static_cast<int>(run.platform.ErrorLines().size()), c.errorLines);
  }
}

// Allocations for the history fail from the n-th on.
int allocationsLeft = 0;
void* FailingAllocate(size_t bytes) {
  if (allocationsLeft-- <= 0) return nullptr;
  return std::malloc(bytes);
}

TEST(Undo, AllocationFailureInAStrokeCutsTheHistoryAndTheStrokeStillPaints) {
  UndoRun u;
  kFlipX.run(u);
  u.Run();
  const Snapshot flipped = Take(u.app());
  // The 64 x 48 image is one tile: its copy is the first allocation, and it fails.
  u.app().undo.allocate = FailingAllocate;
  allocationsLeft = 0;
  kStroke.run(u);
  u.Run();
  const Snapshot stroked = Take(u.app());
  EXPECT_NE(stroked, flipped);  // the stroke painted all the same
  EXPECT_TRUE(u.app().undo.undo.empty());
  EXPECT_TRUE(u.app().undo.cut);
  u.Key(keys::kCtrlZ);
  EXPECT_TRUE(Shows(u.Run(), "Undo cut: out of memory"));
  EXPECT_EQ(Take(u.app()), stroked);
  EXPECT_FALSE(u.platform().ErrorLines().empty());
  // Steps after the cut are recorded again.
  allocationsLeft = 1000;
  kFlipY.run(u);
  u.Run();
  u.Key(keys::kCtrlZ);
  EXPECT_TRUE(Shows(u.Run(), "Undone: flip Y"));
  EXPECT_EQ(Take(u.app()), stroked);
}

TEST(Undo, AllocationFailureInTheMiddleOfAStrokeKeepsNoPartOfIt) {
  AppRun run("mode = 18\r\ncdep = 32\r\n");
  run.Start();
  App& app = *run.app;
  // 640 x 480 image at the screen's top-left corner, 10 x 8 tiles.
  ChooseTool(app, ToolMode::Pen);
  app.pen.penSize = 5;
  app.pen.penRed = 0xFF;
  app.undo.allocate = FailingAllocate;
  allocationsLeft = 3;  // chunks of 1, 2 and 4 tiles: the stroke needs more than 7 tiles
  for (int x = 100; x <= 500; x += 50) {
    run.platform.PushMouseMove(x, 300);
    run.platform.PushMouseButtons(1);
    run.platform.PushWait(40);
  }
  run.platform.PushMouseButtons(0);
  run.platform.PushWait(40);
  run.Run();
  EXPECT_EQ(allocationsLeft, -1);  // three chunks had, the fourth failed, no more asked for
  for (int x = 100; x <= 500; x += 50)
    EXPECT_EQ(app.buffers.image.Row(300)[x] & 0xFFFFFF, 0xFF0000u);
  EXPECT_TRUE(app.undo.undo.empty());
  EXPECT_TRUE(app.undo.cut);
  EXPECT_FALSE(app.undo.stepOpen);
}

TEST(Undo, AllocationFailureForACropCopyStillCrops) {
  UndoRun u;
  kStroke.run(u);
  u.Run();
  u.app().undo.allocate = FailingAllocate;
  allocationsLeft = 0;
  kCrop.run(u);
  u.Run();
  EXPECT_EQ(u.app().buffers.imageWidth, 45);
  EXPECT_TRUE(u.app().undo.undo.empty());
  u.Key(keys::kCtrlZ);
  EXPECT_TRUE(Shows(u.Run(), "Undo cut: out of memory"));
  EXPECT_EQ(u.app().buffers.imageWidth, 45);
}

TEST(PixelPatch, SwapTwiceChangesNothingAndExchangeImageTradesSizes) {
  ImageBuffers b;
  ASSERT_TRUE(AllocateImage(b, 7, 5));
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) b.image.Row(r)[c] = Pattern(c, r);
  const PatchRect rect = {2, 1, 4, 3};
  std::vector<uint32_t> patch(12);
  CopyPatch(b.image, rect, patch.data());
  EXPECT_EQ(patch[0], Pattern(2, 1));
  EXPECT_EQ(patch[11], Pattern(5, 3));
  std::vector<uint32_t> marks(12, 0x01020304);
  SwapPatch(b.image, rect, marks.data());
  EXPECT_EQ(marks, patch);
  EXPECT_EQ(b.image.Row(3)[5], 0x01020304u);
  EXPECT_EQ(b.image.Row(3)[6], Pattern(6, 3));
  SwapPatch(b.image, rect, marks.data());
  EXPECT_EQ(b.image.Row(3)[5], Pattern(5, 3));

  StoredImage stored;
  ASSERT_TRUE(stored.pixels.Allocate(3, 2));
  stored.imageWidth = 2;
  stored.imageHeight = 2;
  stored.pixels.Row(1)[1] = 0xABCDEF;
  ASSERT_TRUE(ExchangeImage(b, stored));
  EXPECT_EQ(b.imageWidth, 2);
  EXPECT_EQ(b.allocatedWidth, 3);
  EXPECT_EQ(b.workingImage.width, 3);
  EXPECT_EQ(b.image.Row(1)[1], 0xABCDEFu);
  EXPECT_EQ(stored.imageWidth, 7);
  EXPECT_EQ(stored.pixels.Row(4)[6], Pattern(6, 4));
  StoredImage empty;
  EXPECT_FALSE(ExchangeImage(b, empty));
  EXPECT_EQ(b.imageWidth, 2);
}

TEST(Undo, ParseByteSize) {
  struct Case {
    const char* text;
    bool ok;
    size_t bytes;
  } cases[] = {{"0", true, 0},
               {"512", true, 512},
               {"64k", true, 65536},
               {"3M", true, 3 << 20},
               {"2G", true, size_t{2} << 30},
               {"", false, 0},
               {"M", false, 0},
               {"5MB", false, 0},
               {"-1", false, 0},
               {"1T", false, 0},
               {"99999999999999", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t bytes = 77;
    EXPECT_EQ(ParseByteSize(c.text, bytes), c.ok);
    EXPECT_EQ(bytes, c.ok ? c.bytes : 77u);
  }
}

}  // namespace
}  // namespace kelvaro
