// The file list, run through the program on the headless platform (800 x 600, 16-pixel cells).
#include "ui/file_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/key_codes.h"
#include "support/app_fixture.h"
#include "ui/menu_tables.h"
#include "ui/menus.h"

namespace kelvaro {
namespace {

using namespace keys;
using test::AppRun;

int CellX(int column) { return 8 * column - 4; }
int CellY(int row) { return (row - 1) * 16 + 8; }
// The file-list lines are rows 8..19 at column 2; their scroll-bar cell is column 33.
int LineY(int line) { return CellY(8 + line); }
constexpr int kBarX = 8 * 33 - 4;

// A program run with the file list open on a folder of its own (the current folder).
class FileListRun {
 public:
  FileListRun() : saved_(std::filesystem::current_path()) {
    folder = run.Path("list");
    std::filesystem::create_directory(folder);
  }
  ~FileListRun() { std::filesystem::current_path(saved_); }
  void Touch(const std::string& name) { test::WriteFileBytes(folder + "/" + name, {'x'}); }
  // Opens the file list by the keyboard (Alt, File, Open), then runs the pushed input.
  void Run(const std::function<void(HeadlessPlatform&)>& script) {
    std::filesystem::current_path(folder);
    HeadlessPlatform& p = run.platform;
    p.PushWait(40);
    p.PushKeyDown(kScanAlt);
    p.PushKeyUp(kScanAlt);
    p.PushWait(40);
    p.PushText("fo");
    script(p);
    run.Start();
    run.Run();
  }
  std::string Line(int line) { return run.platform.TextRow(8 + line).substr(1, 32); }
  const MenuState& menu() { return run.app->menu; }

  AppRun run;
  std::string folder;

 private:
  std::filesystem::path saved_;
};

std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "img%02d.bmp", i);
  return name;
}

TEST(FileList, ThirtyFilesAndTwoFoldersPageByPage) {
  struct Case {
    std::function<void(HeadlessPlatform&)> script;
    int top;
    std::string line0;
    std::string line11;
    int thumbLine;
  } cases[] = {
      // Entries: the folders "..", "a", "b", then 30 files (33 in all).
      {[](HeadlessPlatform&) {}, 0, ".." + std::string(23, ' ') + " <DIR>", "img09.bmp", 1},
      // Two pages on by "<prev page next>" (right half of row 7: pixels 73..136).
      {[](HeadlessPlatform& p) {
         p.PushClick(120, CellY(7));
         p.PushClick(120, CellY(7));
       },
       24, "img22.bmp", "", 8},
      // And one back (left half).
      {[](HeadlessPlatform& p) {
         p.PushClick(120, CellY(7));
         p.PushClick(120, CellY(7));
         p.PushClick(30, CellY(7));
       },
       12, "img10.bmp", "img21.bmp", 4},
      // A click on the track below the thumb pages down; past the end comes back to the last.
      {[](HeadlessPlatform& p) {
         for (int i = 0; i < 4; ++i) p.PushClick(kBarX, LineY(10));
       },
       32, "img30.bmp", "", 10},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    FileListRun r;
    for (int f = 1; f <= 30; ++f) r.Touch(Name(f));
    r.Touch("notes.txt");  // not listed without "[_] All files"
    std::filesystem::create_directory(r.folder + "/a");
    std::filesystem::create_directory(r.folder + "/b");
    r.Run(cases[i].script);
    EXPECT_EQ(r.menu().fileListCount, 33);
    EXPECT_EQ(r.menu().fileListTop, cases[i].top);
    EXPECT_EQ(r.Line(0).substr(0, 31), (cases[i].line0 + std::string(31, ' ')).substr(0, 31));
    EXPECT_EQ(r.Line(11).substr(0, 31), (cases[i].line11 + std::string(31, ' ')).substr(0, 31));
    EXPECT_EQ(r.menu().scrollThumbLine, cases[i].thumbLine);
    EXPECT_EQ(r.Line(0)[31], '\x18');
    EXPECT_EQ(r.Line(11)[31], '\x19');
    EXPECT_EQ(r.Line(cases[i].thumbLine)[31], '\xDB');
    EXPECT_EQ(r.Line(cases[i].thumbLine == 5 ? 6 : 5)[31], '\xB2');
  }
}

TEST(FileList, PagesTwiceShowEntries25To33AndEmptyLinesThatDoNothing) {
  FileListRun r;
  for (int f = 1; f <= 30; ++f) r.Touch(Name(f));
  std::filesystem::create_directory(r.folder + "/a");
  std::filesystem::create_directory(r.folder + "/b");
  r.Run([](HeadlessPlatform& p) {
    p.PushClick(120, CellY(7));
    p.PushClick(120, CellY(7));
    p.PushClick(CellX(5), LineY(10));  // an empty line
  });
  EXPECT_EQ(r.Line(0).substr(0, 31), "img22.bmp" + std::string(22, ' '));
  EXPECT_EQ(r.Line(8).substr(0, 31), "img30.bmp" + std::string(22, ' '));
  EXPECT_EQ(r.Line(9).substr(0, 31), std::string(31, ' '));
  EXPECT_EQ(r.run.app->currentFileName, "default.bmp");
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(r.folder));
}

TEST(FileList, HeldDownArrowScrollsOneEntryPerIdlePoll) {
  int tops[2] = {};
  for (int held : {0, 1}) {
    FileListRun r;
    for (int f = 1; f <= 30; ++f) r.Touch(Name(f));
    r.Run([&](HeadlessPlatform& p) {
      p.PushMouseMove(kBarX, LineY(11));
      p.PushWait(40);
      p.PushMouseButtons(1);
      p.PushWait(200 + 400 * held);  // ten idle polls more
      p.PushMouseButtons(0);
      p.PushWait(200);
    });
    tops[held] = r.menu().fileListTop;
    EXPECT_EQ(r.Line(0).substr(0, 9), Name(tops[held]));  // entry 0 is ".."
    EXPECT_EQ(r.menu().fileListScans, tops[held] + 1);    // one scan per entry scrolled
    EXPECT_EQ(r.run.app->input.autoRepeatClick, 0);
  }
  EXPECT_GE(tops[0], 5);
  EXPECT_EQ(tops[1] - tops[0], 10);
}

// The up arrow (scroll-bar cell of line 0) scrolls back one entry per poll as the down arrow
// scrolls on, and stops at the first entry.
TEST(FileList, UpArrowScrollsBackAndStopsAtTheTop) {
  auto holdArrow = [](HeadlessPlatform& p, int line, int milliseconds) {
    p.PushMouseMove(kBarX, LineY(line));
    p.PushWait(40);
    p.PushMouseButtons(1);
    p.PushWait(milliseconds);
    p.PushMouseButtons(0);
    p.PushWait(200);
  };
  int moved[2] = {};  // entries scrolled by the same hold on the down and the up arrow
  for (int arrowLine : {11, 0}) {
    FileListRun r;
    for (int f = 1; f <= 30; ++f) r.Touch(Name(f));
    r.Run([&](HeadlessPlatform& p) {
      p.PushClick(120, CellY(7));  // next page: top 12
      holdArrow(p, arrowLine, 200);
    });
    const int top = r.menu().fileListTop;
    moved[arrowLine == 0] = std::abs(top - 12);
    EXPECT_EQ(r.Line(0).substr(0, 9), Name(top));  // entry 0 is ".."
    EXPECT_EQ(r.run.app->input.autoRepeatClick, 0);
  }
  EXPECT_GE(moved[1], 1);
  EXPECT_LT(moved[1], 12);
  EXPECT_EQ(moved[1], moved[0]);

  // Held long enough to pass the top, it stops at the first entry.
  FileListRun r;
  for (int f = 1; f <= 30; ++f) r.Touch(Name(f));
  r.Run([&](HeadlessPlatform& p) {
    p.PushClick(120, CellY(7));
    holdArrow(p, 0, 1200);
  });
  EXPECT_EQ(r.menu().fileListTop, 0);
  EXPECT_EQ(r.Line(0).substr(0, 2), "..");
  EXPECT_EQ(r.Line(1).substr(0, 9), Name(1));
  EXPECT_EQ(r.Line(0)[31], '\x18');
}

TEST(FileList, ThumbDragMovesByTenthsOfTheList) {
  FileListRun r;
  for (int f = 1; f <= 30; ++f) r.Touch(Name(f));
  r.Run([](HeadlessPlatform& p) {
    p.PushMouseMove(kBarX, LineY(1));  // the thumb
    p.PushWait(40);
    p.PushMouseButtons(1);
    p.PushWait(40);
    p.PushMouseMove(kBarX, LineY(1) + 2 * 16 + 3);  // two rows down: 2 * 30 / 10
    p.PushWait(40);
    p.PushMouseButtons(0);
    p.PushWait(40);
  });
  EXPECT_EQ(r.menu().fileListTop, 6);
  EXPECT_EQ(r.menu().thumbDragActive, 0);
}

TEST(FileList, LongNamesAreKeptWholeAndOpenTheFile) {
  FileListRun r;
  const std::string longName = "a_picture_with_a_name_longer_than_the_line.bmp";
  r.Touch(longName);
  r.Run([](HeadlessPlatform& p) { p.PushClick(CellX(4), LineY(1)); });  // after ".."
  EXPECT_EQ(r.menu().fileListNames[1], longName);
  // The whole name (not the 32 characters shown), in the listed folder.
  EXPECT_EQ(r.run.app->enteredFileName, r.folder + "/" + longName);
  EXPECT_EQ(r.Line(1).substr(0, 31), longName.substr(0, 31));
  EXPECT_EQ(r.run.app->statusMessage, kStatusNone);  // shown once, then cleared
  EXPECT_EQ(r.run.platform.presentedStatus.back().substr(0, 13), "Error: unreco");
}

TEST(FileList, AClickOnAFolderEntersIt) {
  FileListRun r;
  std::filesystem::create_directory(r.folder + "/sub");
  r.Run([&](HeadlessPlatform& p) {
    p.PushClick(CellX(4), LineY(1));  // "sub" (line 0 is "..")
  });
  EXPECT_EQ(r.menu().fileListFolder, r.folder + "/sub");
  // The process's current folder stays where it was.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(r.folder));
  EXPECT_EQ(r.menu().fileListCount, 1);              // ".." only
  EXPECT_EQ(r.Line(0).substr(25, 7), " <DIR>\x18");  // the scroll bar covers the last blank
  EXPECT_EQ(r.Line(1), std::string(31, ' ') + '\xDB');
}

TEST(FileList, AllFilesListsTheFoldersThenEveryFile) {
  FileListRun r;
  r.Touch("b.txt");
  r.Touch("a.png");
  r.Touch("c.bmp");
  std::filesystem::create_directory(r.folder + "/d");
  r.Run([](HeadlessPlatform& p) { p.PushText("a"); });
  EXPECT_TRUE(r.run.app->HasOption(kAllFiles));
  EXPECT_EQ(r.Line(0).substr(0, 2), "..");
  EXPECT_EQ(r.Line(1).substr(0, 1), "d");
  EXPECT_EQ(r.Line(2).substr(0, 5), "a.png");
  EXPECT_EQ(r.Line(3).substr(0, 5), "b.txt");
  EXPECT_EQ(r.Line(4).substr(0, 5), "c.bmp");
}

TEST(FileList, EmptyListLinesNeverActOnAStaleName) {
  AppRun run;
  run.Start();
  PlaceMenuBar(*run.app);
  run.app->menu.activeMenu = 0;
  OpenMenu(*run.app, kMenuFileList);
  MenuState& m = run.app->menu;
  m.fileListNames[0] = "stale.bmp";
  m.fileListCount = 0;
  m.fileListTop = m.fileListReadTop = 0;  // no scan due
  MenuSlot& first = m.openSlots[8];
  ASSERT_EQ(first.item, kItemFileEntry);
  LayOutFileList(*run.app);
  DrawFileListLine(*run.app, first, 0, 0);
  EXPECT_EQ(run.platform.TextRow(8).substr(1, 32), " << file list empty >>          ");
  EXPECT_TRUE(first.line & kLineNoEntry);
  m.clickInLastCell = 0;
  run.app->enteredFileName = "kept";
  FileListClick(*run.app, first);
  EXPECT_EQ(run.app->enteredFileName, "kept");
}

TEST(FileList, ScansOnlyWhenThePageChanges) {
  FileListRun r;
  for (int f = 1; f <= 20; ++f) r.Touch(Name(f));
  r.Run([](HeadlessPlatform& p) {
    for (int i = 0; i < 5; ++i) p.PushKey(kF5);  // presents without a page change
    p.PushClick(120, CellY(7));                  // one page change
    for (int i = 0; i < 5; ++i) p.PushKey(kF5);
  });
  EXPECT_EQ(r.menu().fileListScans, 2);
  EXPECT_GE(r.run.platform.PresentCount(), 10);
}

}  // namespace
}  // namespace kelvaro
