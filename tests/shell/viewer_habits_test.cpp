// The keys, the wheel and the opening habits of other viewers, run through the program on the
// headless platform (800 x 600, 16-pixel cells).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "app/image_files.h"
#include "app/render.h"
#include "pipeline/view.h"
#include "platform/key_codes.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using namespace keys;
using test::AppRun;
using test::WriteBmp;

void Alt(HeadlessPlatform& p) {
  p.PushWait(40);
  p.PushKeyDown(kScanAlt);
  p.PushKeyUp(kScanAlt);
  p.PushWait(40);
}

// A folder of images whose names sort a < b < c < d (F3/F4 order: the BMPs, then the JPEGs).
class ImageFolder {
 public:
  ImageFolder() : folder(test::MakeTempFolder("habits")) {
    WriteBmp(folder + "/a.bmp", 40, 30, 0x111111);
    test::WriteFileBytes(folder + "/b.bmp", {'n', 'o'});  // not an image: stepped over
    WriteBmp(folder + "/c.bmp", 60, 50, 0x333333);
    // A BMP under a JPEG name: listed and stepped to by its name, read by its signature.
    WriteBmp(folder + "/d.jfif", 20, 10, 0x444444);
  }
  ~ImageFolder() { std::filesystem::remove_all(folder); }
  std::string Path(const std::string& name) const { return folder + "/" + name; }
  std::string folder;
};

TEST(ViewerKeys, SpaceBackspaceNAndPStepAsF4AndF3) {
  ImageFolder images;
  struct Case {
    std::vector<KeyCode> keys;
    std::string file;
  } cases[] = {
      {{" "}, "c.bmp"},                // b.bmp is stepped over, as by F4
      {{"n"}, "c.bmp"},                //
      {{"n", "n"}, "d.jfif"},          // .jfif is one of the image names
      {{"n", "n", " "}, "d.jfif"},     // past the last: nothing
      {{"n", kBackspace}, "a.bmp"},    // back over b.bmp, as by F3
      {{"n", "p"}, "a.bmp"},           //
      {{"p"}, "a.bmp"},                // the first file: nothing
      {{kF4, kF4, "p", "p"}, "a.bmp"}  // the keys and F3/F4 step through one list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    AppRun run;
    for (const KeyCode& k : c.keys) run.platform.PushKey(k);
    run.Start({images.Path("a.bmp")});
    run.Run();
    EXPECT_EQ(run.app->currentFileName, images.Path(c.file));
  }
}

TEST(ViewerKeys, PlusAndMinusZoomAboutTheScreenCentre) {
  AppRun run;
  WriteBmp(run.Path("a.bmp"), 400, 300, 0x336699);
  run.platform.PushKey("+");
  run.platform.PushKey("+");
  run.platform.PushKey("-");
  run.Start({run.Path("a.bmp")});
  run.Run();
  const ViewState& v = run.app->view;
  EXPECT_EQ(v.scale, 1.25f);
  // The image's centre (200, 150) stays at the screen's centre (400, 300).
  EXPECT_EQ(v.offsetX, 400 - 250);
  EXPECT_EQ(v.offsetY, 300 - 188);  // 150 * 1.25 = 187.5, held within half a pixel
}

TEST(ViewerKeys, ActOnlyWhileTheImageHasTheKeyboard) {
  ImageFolder images;
  // With the menu bar active none of the new keys acts (Space, q and + are no hotkeys there).
  AppRun run;
  Alt(run.platform);
  for (const KeyCode& k : {KeyCode(" "), KeyCode("+"), KeyCode("q")}) run.platform.PushKey(k);
  run.platform.PushKey(kF5);  // still read: q did not end the program
  run.Start({images.Path("a.bmp")});
  run.Run();
  EXPECT_EQ(run.app->menu.activeMenu, 0);
  EXPECT_EQ(run.app->currentFileName, images.Path("a.bmp"));
  EXPECT_EQ(run.app->view.scale, 1.0f);
  EXPECT_EQ(run.platform.PendingEvents(), 0u);

  // "[_] locK view" stops + and - (they change the view), not the stepping keys.
  AppRun locked;
  locked.platform.PushKey("+");
  locked.platform.PushKey("n");
  locked.Start({images.Path("a.bmp")});
  locked.app->optionFlags |= kLockView;
  locked.Run();
  EXPECT_EQ(locked.app->view.scale, 1.0f);
  EXPECT_EQ(locked.app->currentFileName, images.Path("c.bmp"));
}

TEST(ViewerKeys, QQuitsAndAsksOnceWhenEditsAreNotSaved) {
  struct Case {
    bool changed;
    std::vector<KeyCode> keys;
    size_t left;  // scripted keys never read: the program ended before them
    bool warned;
  } cases[] = {
      {false, {"q", kF5}, 1, false},          // nothing to lose: the first q quits
      {true, {"q", kF5}, 0, true},            // the first q only warns
      {true, {"q", "q", kF5}, 1, true},       // the second q quits
      {true, {"q", kF5, "q", kF5}, 0, true},  // another key in between: it asks again
      {true, {"q", kF5, "q", "q", kF5}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    AppRun run;
    for (const KeyCode& k : c.keys) run.platform.PushKey(k);
    run.Start();
    run.app->imageChanged = c.changed;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.platform.PendingEvents(), c.left);
    const auto& shown = run.platform.presentedStatus;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Not saved! q again: quit ") > 0, c.warned);
  }
}

TEST(ViewerKeys, EditsMarkTheImageUntilItIsSaved) {
  AppRun run;
  WriteBmp(run.Path("a.bmp"), 8, 8, 0x808080);
  HeadlessPlatform& p = run.platform;
  Alt(p);
  p.PushText("ex");  // Edit, flip X
  p.PushKey(kEscape);
  Alt(p);
  run.Start({run.Path("a.bmp")});
  EXPECT_FALSE(run.app->imageChanged);
  run.Run();
  EXPECT_TRUE(run.app->imageChanged);
  SaveImageFile(*run.app);
  EXPECT_EQ(run.app->statusMessage, kStatusFileSaved);
  EXPECT_FALSE(run.app->imageChanged);
}

TEST(ViewerKeys, FTogglesFullScreen) {
  for (int presses : {1, 2}) {
    AppRun run;
    for (int i = 0; i < presses; ++i) run.platform.PushKey("f");
    run.Start();
    run.Run();
    EXPECT_EQ(run.platform.Fullscreen(), presses == 1);
  }
}

// --- The wheel ---------------------------------------------------------------------------------

// Where image point (column, row) lands on the screen under the view.
double ScreenX(const ViewState& v, double column) {
  return v.offsetX + column * v.scale * v.aspect;
}
double ScreenY(const ViewState& v, double row) { return v.offsetY + row * v.scale; }

TEST(WheelZoom, ThePointUnderThePointerStaysWithinOnePixel) {
  struct Case {
    int x, y;     // pointer
    int notches;  // wheel steps (positive: zoom in)
    float scale;  // view before
    float aspect;
    int offsetX, offsetY;
  } cases[] = {
      {400, 300, 1, 1, 1, 200, 150},         {0, 0, 1, 1, 1, 200, 150},
      {799, 599, -1, 1, 1, 200, 150},        {123, 457, 3, 0.7f, 1, -35, 80},
      {640, 20, -4, 3.3f, 1, -900, -1200},   {77, 311, 2, 1, 2.5f, 10, 10},
      {500, 500, 1, 15.5f, 1, -4000, -3000},  // held at the upper limit 16
      {500, 500, -2, 0.07f, 1, 300, 280},     // held at the lower limit 1/16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " x" << c.notches);
    ViewState v;
    v.scale = c.scale;
    v.aspect = c.aspect;
    v.offsetX = c.offsetX;
    v.offsetY = c.offsetY;
    const double column = (c.x - v.offsetX) / (static_cast<double>(v.scale) * v.aspect);
    const double row = (c.y - v.offsetY) / static_cast<double>(v.scale);
    uint8_t render = 0;
    ZoomViewAt(v, std::pow(kWheelZoomFactor, c.notches), c.x, c.y, render);
    EXPECT_EQ(render, kRenderAll);
    EXPECT_GE(v.scale, kMinScale);
    EXPECT_LE(v.scale, kMaxScale);
    EXPECT_NE(v.scale, c.scale);
    EXPECT_LE(std::abs(ScreenX(v, column) - c.x), 1.0);
    EXPECT_LE(std::abs(ScreenY(v, row) - c.y), 1.0);
  }
}

TEST(WheelZoom, ThroughTheProgramWithShiftAndCtrl) {
  struct Case {
    int heldScan;  // 0: none
    float scale, aspect;
    int offsetX, offsetY;
  } cases[] = {
      // Image 400 x 300 centred at (200, 150); the pointer at (300, 200) shows pixel (100, 50).
      {0, 1.25f, 1, 300 - 125, 200 - 62},                  // 50 * 1.25 = 62.5: to even
      {kScanLeftShift, 1, 1, 200 + kFastScrollStep, 150},  // sideways
      {kScanCtrl, 1, 1.25f, 300 - 125, 150},               // stretched about the pointer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heldScan);
    AppRun run;
    WriteBmp(run.Path("a.bmp"), 400, 300, 0x336699);
    HeadlessPlatform& p = run.platform;
    p.PushMouseMove(300, 200);
    p.PushWait(40);
    if (c.heldScan) p.PushKeyDown(c.heldScan);
    p.PushMouseWheel(1);
    p.PushWait(40);
    run.Start({run.Path("a.bmp")});
    run.Run();
    const ViewState& v = run.app->view;
    EXPECT_EQ(v.scale, c.scale);
    EXPECT_EQ(v.aspect, c.aspect);
    EXPECT_EQ(v.offsetX, c.offsetX);
    EXPECT_EQ(v.offsetY, c.offsetY);
  }
}

// --- Opening -------------------------------------------------------------------------------------

TEST(Opening, ANewImageStartsAFreshView) {
  AppRun run;
  const std::string folder = test::MakeTempFolder("fresh");
  WriteBmp(folder + "/a.bmp", 1600, 1200, 0x101010);  // larger than 800 x 600: fitted
  WriteBmp(folder + "/b.bmp", 100, 50, 0x202020);     // smaller: scale 1, centred
  WriteBmp(folder + "/c.bmp", 700, 500, 0x303030);
  HeadlessPlatform& p = run.platform;
  p.PushKey(kF4);
  p.PushKey(kEnd);  // zoomed and stretched by hand...
  p.PushKey(kPageDown);
  p.PushKey(kF4);  // ...and the next file starts afresh anyway
  run.Start({folder + "/a.bmp"});
  RenderView(*run.app);
  EXPECT_EQ(run.app->view.scale, 0.5f);
  EXPECT_EQ(run.app->view.offsetX, 0);
  run.Run();
  const ViewState& v = run.app->view;
  EXPECT_EQ(run.app->currentFileName, folder + "/c.bmp");
  EXPECT_EQ(v.scale, 1.0f);
  EXPECT_EQ(v.aspect, 1.0f);
  EXPECT_EQ(v.offsetX, 50);
  EXPECT_EQ(v.offsetY, 50);
  std::filesystem::remove_all(folder);
}

TEST(Opening, TheStatusLineNamesTheFileUntilTheTimeIsUpOrAKey) {
  struct Case {
    std::function<void(HeadlessPlatform&)> script;
    bool shown;
  } cases[] = {
      {[](HeadlessPlatform&) {}, true},
      {[](HeadlessPlatform& p) { p.PushWait(2900); }, true},
      {[](HeadlessPlatform& p) { p.PushWait(3100); }, false},
      {[](HeadlessPlatform& p) { p.PushKey("x"); }, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    AppRun run;
    WriteBmp(run.Path("photo.bmp"), 400, 300, 0x336699);  // 54 + 360000 bytes
    cases[i].script(run.platform);
    run.Start({run.Path("photo.bmp")});
    run.Run();
    const std::string info = "photo.bmp  400 x 300  BMP 24-bit  351.6 KB";
    EXPECT_EQ(run.platform.TextRow(23).substr(26, info.size()),
              cases[i].shown ? info : std::string(info.size(), ' '))
        << run.platform.TextRow(23);
  }
}

TEST(Opening, AFolderOpensItsFirstImageAndF4StepsThroughIt) {
  ImageFolder images;
  test::WriteFileBytes(images.Path("0notes.txt"), {'x'});
  AppRun run;
  run.platform.PushKey(kF4);
  run.Start({images.folder});
  EXPECT_EQ(run.app->currentFileName, images.Path("a.bmp"));
  run.Run();
  EXPECT_EQ(run.app->currentFileName, images.Path("c.bmp"));

  // A folder with no image says so, on the status line and the error stream.
  AppRun empty;
  const std::string none = test::MakeTempFolder("none");
  empty.Start({none});
  EXPECT_EQ(empty.app->statusMessage, kStatusCouldNotOpen);
  ASSERT_EQ(empty.platform.ErrorLines().size(), 1u);
  EXPECT_NE(empty.platform.ErrorLines()[0].find("holds no image"), std::string::npos);
  std::filesystem::remove_all(none);
}

TEST(Opening, ADroppedFileOrFolderOpens) {
  ImageFolder images;
  struct Case {
    std::string dropped;
    std::vector<KeyCode> after;
    std::string file;
  } cases[] = {
      {images.Path("c.bmp"), {}, "c.bmp"},
      {images.Path("c.bmp"), {kF4}, "d.jfif"},  // F4 steps on in its folder
      {images.folder, {}, "a.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped);
    AppRun run;
    run.platform.PushDrop(c.dropped);
    run.platform.PushWait(40);
    for (const KeyCode& k : c.after) run.platform.PushKey(k);
    run.Start();
    run.Run();
    EXPECT_EQ(run.app->currentFileName, images.Path(c.file));
  }
}

TEST(Opening, TheFileListShowsTheImagesFolderAndEscCancelsAPrompt) {
  ImageFolder images;
  std::filesystem::create_directory(images.Path("sub"));
  AppRun run;
  HeadlessPlatform& p = run.platform;
  Alt(p);
  p.PushText("fo");  // File, Open: the file list
  Alt(p);            // the menu bar again
  p.PushText("fe");  // File, filename Entry: the prompt...
  p.PushText("c.bmp");
  p.PushKey(kEscape);  // ...cancelled
  run.Start({images.Path("a.bmp")});
  run.Run();
  EXPECT_EQ(run.app->menu.fileListFolder, images.folder);
  // "..", the folder, then the images (b.bmp is listed: its name is an image name).
  const char* expected[] = {"..", "sub", "a.bmp", "b.bmp", "c.bmp", "d.jfif"};
  for (int line = 0; line < 6; ++line)
    EXPECT_EQ(run.app->menu.fileListNames[static_cast<size_t>(line)], expected[line]) << line;
  EXPECT_EQ(run.app->currentFileName, images.Path("a.bmp"));
  const auto& shown = run.platform.presentedStatus;
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Canceled.                "), shown.end());
}

TEST(Opening, TheSettingsFileKeepsTheAutoResizeChoice) {
  AppRun run;
  HeadlessPlatform& p = run.platform;
  Alt(p);
  p.PushText("va");  // View, "[_] Auto resize": off
  run.Start();
  EXPECT_TRUE(run.app->HasOption(kAutoResize));  // on by default
  run.Run();
  EXPECT_FALSE(run.app->HasOption(kAutoResize));
  const std::vector<uint8_t> bytes = test::ReadFileBytes(run.Path("KELVARO.INI"));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\r\nauto = 0\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nmode = 19\r\n"), std::string::npos);

  // The next start reads it; an older file without the line keeps the default.
  for (const char* settings : {"mode = 19\r\nauto = 0\r\n", "mode = 19\r\n"}) {
    SCOPED_TRACE(settings);
    AppRun again(settings);
    again.Start();
    EXPECT_EQ(again.app->HasOption(kAutoResize),
              std::string(settings).find("auto") == std::string::npos);
  }
}

}  // namespace
}  // namespace kelvaro
