// Whole-program runs through the menus on the headless platform (800 x 600, 16-pixel cells).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "formats/bmp.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/key_codes.h"
#include "support/app_fixture.h"
#include "ui/menu_tables.h"

namespace kelvaro {
namespace {

using namespace keys;
using test::AppRun;

// Pixel at the middle of a text cell.
int CellX(int column) { return 8 * column - 4; }
int CellY(int row) { return (row - 1) * 16 + 8; }

void Alt(HeadlessPlatform& p) {
  // A tap: down and up within one poll; the platform remembers it. The waits keep it out of
  // the polls that read the keys before and after it (an Alt press starts a new iteration,
  // which drops the key read in the same poll).
  p.PushWait(40);
  p.PushKeyDown(kScanAlt);
  p.PushKeyUp(kScanAlt);
  p.PushWait(40);
}

void Keys(HeadlessPlatform& p, std::initializer_list<KeyCode> keys) {
  for (const KeyCode& k : keys) p.PushKey(k);
}

std::vector<int> OpenMenus(const App& app) {
  std::vector<int> menus;
  for (const MenuSlot& s : app.menu.openSlots)
    if (menus.empty() || menus.back() != s.menu) menus.push_back(s.menu);
  return menus;
}

// A 24-bit BMP of w x h whose column c has the colour color + c (w colours).
void WriteBmp(const std::string& path, int w, int h, uint32_t color) {
  test::WriteBmp(path, w, h, [color](int c, int) { return color + static_cast<uint32_t>(c); });
}

// Runs in a folder of its own as the current folder.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(MenuRuns, AltThenDownOpensFileWithTheKeyboardAndUpDownWrap) {
  struct Case {
    std::vector<KeyCode> keys;
    int cursorItem;
  } cases[] = {
      {{}, 14},             // the first item is highlighted
      {{kUp}, 11},          // Up wraps to "height"
      {{kUp, kDown}, 14},   // and back
      {{kDown, kDown}, 6},  // " New", " Open"
  };
  for (const Case& c : cases) {
    AppRun run;
    Alt(run.platform);
    run.platform.PushKey(kDown);
    for (const KeyCode& k : c.keys) run.platform.PushKey(k);
    run.Start();
    run.Run();
    const App& app = *run.app;
    EXPECT_EQ(app.menu.activeMenu, kMenuFile);
    ASSERT_GE(app.menu.menuCursor, 0);
    EXPECT_EQ(app.menu.openSlots[static_cast<size_t>(app.menu.menuCursor)].item, c.cursorItem);
    EXPECT_EQ(run.platform.TextRow(4).substr(1, 16), "---- close -----");
    EXPECT_EQ(run.platform.TextRow(19).substr(1, 6), "height");
  }
}

TEST(MenuRuns, EditReplacesFileAndDrawingOpensBesideIt) {
  AppRun run;
  Alt(run.platform);
  run.platform.PushText("f");
  Alt(run.platform);  // from File back to the bar
  run.platform.PushText("e");
  run.platform.PushText("d");
  run.Start();
  run.Run();
  EXPECT_EQ(OpenMenus(*run.app), (std::vector<int>{kMenuBar, kMenuEdit, kMenuDrawing}));
  EXPECT_EQ(run.platform.TextRow(5).substr(1, 16), "flip X          ");
  EXPECT_EQ(run.platform.TextRow(5).substr(18, 16), "Pen tool        ");
}

TEST(MenuRuns, TabCyclesFileColorSpaceImage) {
  AppRun run;
  Alt(run.platform);
  run.platform.PushText("cs");  // Colors, then its color Space at column 19
  Alt(run.platform);
  run.platform.PushText("f");  // File replaces Colors
  run.Start();
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) run.platform.PushKey(kTab);
  run.Run();
  EXPECT_EQ(OpenMenus(*run.app), (std::vector<int>{kMenuBar, kMenuColorSpace, kMenuFile}));
  // Four Tabs from File: color Space, image, File, color Space.
  EXPECT_EQ(run.app->menu.activeMenu, kMenuColorSpace);

  AppRun run2;
  Alt(run2.platform);
  run2.platform.PushText("cs");
  Alt(run2.platform);
  run2.platform.PushText("f");
  Keys(run2.platform, {kTab, kTab});
  run2.Start();
  run2.Run();
  EXPECT_EQ(run2.app->menu.activeMenu, -1);
}

TEST(MenuRuns, LowerCaseHotkeyQuitsCapitalDoesNothing) {
  for (const char* key : {"q", "Q"}) {
    SCOPED_TRACE(key);
    AppRun run;
    Alt(run.platform);
    run.platform.PushText("f");
    run.platform.PushText(key);
    run.platform.PushKey(kF5);  // left unread when the program has ended
    run.Start();
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.platform.PendingEvents(), std::string(key) == "q" ? 1u : 0u);
  }
}

TEST(MenuRuns, PenColorStepsByHalfClickAndByLeftRightEnter) {
  struct Case {
    std::function<void(HeadlessPlatform&)> act;
    int index;
  } cases[] = {
      // "<  pen color   >" is row 7 at columns 19..34 (pixels 144..272); its halves split at 208.
      {[](HeadlessPlatform& p) { p.PushClick(150, CellY(7)); }, 15},
      {[](HeadlessPlatform& p) { p.PushClick(250, CellY(7)); }, 1},
      {[](HeadlessPlatform& p) {
         p.PushClick(250, CellY(7));
         p.PushClick(250, CellY(7));
       },
       2},
      {[](HeadlessPlatform& p) {
         Keys(p, {kDown, kDown, kDown, kLeft, kEnter});
       },
       15},
      {[](HeadlessPlatform& p) {
         Keys(p, {kDown, kDown, kDown, kRight, kEnter});
       },
       1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    AppRun run;
    Alt(run.platform);
    run.platform.PushText("ed");
    cases[i].act(run.platform);
    run.Start();
    run.Run();
    EXPECT_EQ(run.app->pen.penColorIndex, cases[i].index);
  }
}

TEST(MenuRuns, RightDragStopsAtTheEdgesAndKeepsTheLastRowFree) {
  struct Case {
    int toX, toY;
    int firstColumn, firstRow;
  } cases[] = {
      {799, 599, 84, 21},  // File has 16 rows: the last on row 36 of 37; 84 + 16 = 100 columns
      {0, 0, 1, 1},
      {CellX(2) + 8 * 10, CellY(4) + 16 * 3, 12, 7},  // a free move by whole cells
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.toX << "," << c.toY);
    AppRun run;
    Alt(run.platform);
    run.platform.PushText("f");
    HeadlessPlatform& p = run.platform;
    p.PushMouseMove(CellX(2), CellY(4));
    p.PushWait(40);
    p.PushMouseButtons(2);
    p.PushWait(40);
    p.PushMouseMove(c.toX, c.toY);
    p.PushWait(40);
    p.PushMouseButtons(0);
    p.PushWait(40);
    run.Start();
    run.Run();
    const MenuSlot& first = run.app->menu.openSlots[4];
    EXPECT_EQ(first.menu, kMenuFile);
    EXPECT_EQ(first.column, c.firstColumn);
    EXPECT_EQ(first.row, c.firstRow);
    EXPECT_EQ(run.app->menu.menuBeingDragged, 0);
  }
}

TEST(MenuRuns, OverlappingMenusClickTheFirstOpenedDrawTheLast) {
  AppRun run;
  HeadlessPlatform& p = run.platform;
  Alt(p);
  p.PushText("ed");  // Edit at column 2, Drawing at 19
  Alt(p);
  p.PushText("f");  // File replaces Edit; Drawing (opened earlier) stays
  // Drag Drawing 17 columns left, over File.
  p.PushMouseMove(CellX(19), CellY(4));
  p.PushWait(40);
  p.PushMouseButtons(2);
  p.PushWait(40);
  p.PushMouseMove(CellX(2), CellY(4));
  p.PushWait(40);
  p.PushMouseButtons(0);
  p.PushWait(40);
  // Row 7 holds Drawing's "<  pen color   >" (opened first) and File's " Save".
  p.PushClick(CellX(3), CellY(7));
  run.Start();
  run.Run();
  EXPECT_EQ(OpenMenus(*run.app), (std::vector<int>{kMenuBar, kMenuDrawing, kMenuFile}));
  EXPECT_EQ(run.app->pen.penColorIndex, 15);                 // the click went to the pen colour
  EXPECT_EQ(run.platform.TextRow(7).substr(1, 5), " Save");  // File is drawn on top
}

TEST(MenuRuns, UseCustomPaletteExcludesUsePalette) {
  AppRun run;
  Alt(run.platform);
  run.platform.PushText("cpuc");
  run.Start();
  run.Run();
  EXPECT_TRUE(run.app->HasOption(kUseCustomPalette));
  EXPECT_FALSE(run.app->HasOption(kUsePalette));
  EXPECT_EQ(run.platform.TextRow(5).substr(18, 3), "[_]");
  EXPECT_EQ(run.platform.TextRow(13).substr(18, 3), "[X]");
}

TEST(MenuRuns, PaletteSizeTypedInPlaceReducesTheShownImage) {
  AppRun run;
  WriteBmp(run.Path("a.bmp"), 64, 8, 0x204060);  // 64 colours
  Alt(run.platform);
  run.platform.PushText("cpu");   // color Palette, "[_] Use palette" on
  run.platform.PushText("p2\r");  // "Pal size" 2
  run.Start({run.Path("a.bmp")});
  run.Run();
  EXPECT_EQ(run.app->params.paletteSize, 2);
  std::set<uint32_t> colors;
  const ImageBuffers& b = run.app->buffers;
  for (int c = 0; c < 64; ++c) colors.insert(b.workingImage.Row(0)[c]);
  EXPECT_LE(colors.size(), 2u);
  EXPECT_EQ(run.platform.TextRow(6).substr(27, 7), "      2");
}

// Colors > reTro colors: a dither kind typed in place, a built-in palette loaded by number; the
// shown image holds only PICO-8 colours, dithered by Jarvis-Judice-Ninke.
TEST(MenuRuns, RetroMenuDithersToABuiltInPalette) {
  AppRun run;
  WriteBmp(run.Path("a.bmp"), 64, 8, 0x204060);
  Alt(run.platform);
  run.platform.PushText("ct");     // Colors, reTro colors
  run.platform.PushText("d7\r");   // "Dither #" 7
  run.platform.PushText("b12\r");  // "Built-in" 12
  run.platform.PushText("l");      // " Load built-in"
  run.Start({run.Path("a.bmp")});
  run.Run();
  EXPECT_EQ(run.app->params.ditherKind, 7);
  EXPECT_TRUE(run.app->HasOption(kUseCustomPalette));
  EXPECT_EQ(run.platform.TextRow(13).substr(1, 16), "reTro colors    ");
  EXPECT_EQ(run.platform.TextRow(5).substr(18, 16), "Dither #       7");
  EXPECT_EQ(run.platform.TextRow(14).substr(18, 16), "Built-in      12");
  const std::set<uint32_t> pico8 = {0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F,
                                    0xC2C3C7, 0xFFF1E8, 0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436,
                                    0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA};
  std::set<uint32_t> shown;
  const ImageBuffers& b = run.app->buffers;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 64; ++c) shown.insert(b.workingImage.Row(r)[c] & 0xFFFFFF);
  for (uint32_t color : shown) EXPECT_TRUE(pico8.count(color)) << std::hex << color;
  EXPECT_GE(shown.size(), 2u);  // dithered between neighbours, not one flat colour
}

TEST(MenuRuns, AspectAfterPgUpShowsSinglePrecisionDigits) {
  AppRun run;
  run.platform.PushKey(kPageUp);
  Alt(run.platform);
  run.platform.PushText("v");
  run.Start();
  run.Run();
  EXPECT_EQ(run.platform.TextRow(5).substr(1, 16), "aspect   .949999");
  EXPECT_EQ(run.platform.TextRow(6).substr(1, 16), "scaling        1");
}

TEST(MenuRuns, BigNumbersAndNegativesInFields) {
  AppRun run;
  Alt(run.platform);
  run.platform.PushText("c");
  run.platform.PushText("c-123456");  // Contrast: seven characters finish the entry
  run.platform.PushText("h9999999");  // brigHt
  run.Start();
  run.app->params.redAdd = 10000000;
  run.Run();
  EXPECT_EQ(run.app->params.contrast, -123456);
  EXPECT_EQ(run.platform.TextRow(6).substr(1, 16), "Contrast -123456");
  EXPECT_EQ(run.platform.TextRow(7).substr(1, 16), "brigHt   9999999");
  EXPECT_EQ(run.platform.TextRow(8).substr(1, 16), "Red add  big num");
}

TEST(MenuRuns, DebugMenuShowsRecordedValuesAndCtrlF4ClosesIt) {
  AppRun run;
  run.platform.PushKey(kF12);
  run.platform.PushKey(kF12);  // recorded with the debug menu active
  run.Start();
  run.Run();
  EXPECT_EQ(run.app->menu.activeMenu, kMenuDebug);  // F12 on the open menu gives it the keys
  EXPECT_EQ(run.platform.TextRow(5).substr(1, 16), "debug 1       -1");
  EXPECT_EQ(run.platform.TextRow(7).substr(1, 16), "debug 3      514");  // autoCenter, autoResize
  EXPECT_EQ(run.platform.TextRow(8).substr(1, 16), "debug 4        0");

  AppRun run2;
  Alt(run2.platform);
  run2.platform.PushText("f");
  run2.platform.PushKey(kCtrlF4);
  run2.Start();
  run2.Run();
  EXPECT_EQ(OpenMenus(*run2.app), (std::vector<int>{kMenuBar}));
  EXPECT_EQ(run2.app->menu.activeMenu, -1);
}

TEST(MenuRuns, ClickOnAMenuItemIsNotADragOfTheView) {
  AppRun run;
  Alt(run.platform);
  run.platform.PushText("v");
  run.platform.PushClick(CellX(3), CellY(10));  // "[_] locK view"
  run.Start();
  run.Run();
  EXPECT_TRUE(run.app->HasOption(kLockView));
  EXPECT_EQ(run.app->view.offsetX, 0);
}

TEST(MenuRuns, ScreenModeMenuChangesTheModeAndRewritesTheSettings) {
  AppRun run;
  Alt(run.platform);
  run.platform.PushText("vr");                // View, change Resolutin
  run.platform.PushText("w640\th480\t16\r");  // Width, Height, Depth by Tab
  run.platform.PushText(".");
  run.Start();
  run.Run();
  EXPECT_EQ(run.platform.ScreenWidth(), 640);
  EXPECT_EQ(run.platform.ScreenHeight(), 480);
  EXPECT_EQ(run.app->screen.screenDepth, 16);
  const std::vector<uint8_t> ini = test::ReadFileBytes(run.Path("KELVARO.INI"));
  const std::string text(ini.begin(), ini.end());
  EXPECT_NE(text.find("\r\nmode = 18\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\ncdep = 16\r\n"), std::string::npos);
  // The next start runs in the confirmed mode.
  AppRun again;
  test::WriteFileBytes(again.Path("KELVARO.INI"), ini);
  again.Start();
  EXPECT_EQ(again.platform.ScreenWidth(), 640);
  EXPECT_EQ(again.app->screen.screenDepth, 16);
}

// --- Mends --------------------------------------------------------------------------------

TEST(MenuRuns, SaveWritesIntoTheFolderOfTheLoadedFile) {
  AppRun run;
  std::filesystem::create_directory(run.Path("sub"));
  WriteBmp(run.Path("a.bmp"), 5, 5, 0x102030);
  WriteBmp(run.Path("sub/a.bmp"), 9, 9, 0x405060);  // another file of the same name
  const std::vector<uint8_t> other = test::ReadFileBytes(run.Path("sub/a.bmp"));
  InFolder in(run.folder);
  HeadlessPlatform& p = run.platform;
  Alt(p);
  p.PushText("fo");                  // File, Open: the file list
  p.PushClick(CellX(3), CellY(10));  // line 2: a.bmp (after ".." and "sub")
  p.PushClick(CellX(3), CellY(9));   // line 1: the folder "sub"
  Alt(p);
  p.PushText("fs");  // File, Save
  run.Start();
  run.Run();
  EXPECT_EQ(run.app->statusMessage, kStatusNone);
  EXPECT_EQ(run.app->menu.fileListFolder, run.Path("sub"));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(run.folder));
  EXPECT_EQ(test::ReadFileBytes(run.Path("sub/a.bmp")), other);
  EXPECT_EQ(run.platform.presentedStatus.back(), "File saved.              ");
  ImageBuffers b;
  File f;
  ASSERT_TRUE(f.OpenReadOnly(run.Path("a.bmp")));
  f.ReadU16LE();
  int bits = 0;
  EXPECT_EQ(ReadBmpImage(f, b, bits), BmpReadError::kNone);
  EXPECT_EQ(b.imageWidth, 5);
}

TEST(MenuRuns, F3F4StepThroughTheFolderOfAnImageOpenedByPathPassingFailures) {
  AppRun run;
  const std::string images = test::MakeTempFolder("step");
  WriteBmp(images + "/a.bmp", 4, 4, 0x111111);
  WriteBmp(images + "/b.bmp", 5, 5, 0x222222);
  test::WriteFileBytes(images + "/c.bmp", {'B', 'M', 1, 2, 3});  // recognised, fails to load
  test::WriteFileBytes(images + "/d.bmp", {'x', 'y'});           // not an image
  WriteBmp(images + "/e.bmp", 6, 6, 0x333333);
  struct Case {
    std::vector<KeyCode> keys;
    int width;
    std::string name;
  } cases[] = {
      {{kF4}, 5, "b.bmp"},
      {{kF4, kF4}, 6, "e.bmp"},  // c and d are passed over
      {{kF4, kF4, kF3}, 5, "b.bmp"},
      {{kF4, kF4, kF4}, 6, "e.bmp"},  // nothing after e
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun r;
    for (const KeyCode& k : c.keys) r.platform.PushKey(k);
    r.Start({images + "/a.bmp"});
    r.Run();
    EXPECT_EQ(r.app->buffers.imageWidth, c.width);
    EXPECT_EQ(r.platform.TextRow(1).substr(2, 14 + c.name.size()), "current file: " + c.name);
  }
  // A broken last file: the image stays and the failure is shown.
  test::WriteFileBytes(images + "/f.bmp", {'B', 'M', 9});
  AppRun r;
  r.platform.PushKey(kF4);
  r.Start({images + "/e.bmp"});
  r.Run();
  EXPECT_EQ(r.app->currentFileName, images + "/e.bmp");
  EXPECT_NE(r.platform.presentedStatus.back().substr(0, 5), "File ");
  std::filesystem::remove_all(images);
}

}  // namespace
}  // namespace kelvaro
