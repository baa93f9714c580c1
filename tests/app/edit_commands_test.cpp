#include "app/edit_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "formats/bmp.h"
#include "platform/file.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

uint32_t Colour(int c, int r) { return static_cast<uint32_t>(0x100000 * (r + 1) + 0x10 * (c + 1)); }

// A w x h image with distinct colours in a fresh program state (default view: screen pixels are
// image pixels).
void FillImage(App& app, int w, int h) {
  ASSERT_TRUE(AllocateImage(app.buffers, w, h));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) app.buffers.image.Row(r)[c] = Colour(c, r);
}

void SelectScreenRect(App& app, int x1, int y1, int x2, int y2) {
  app.pen.toolMode = ToolMode::Selection;
  app.pen.selectionStartX = x1;
  app.pen.selectionStartY = y1;
  app.pen.selectionEndX = x2;
  app.pen.selectionEndY = y2;
}

TEST(EditCommands, EditsRaiseThePipelineAndLeaveTheViewAlone) {
  struct Case {
    const char* what;
    std::function<void(App&)> run;
    int w, h;
  } cases[] = {{"flip X", [](App& a) { FlipX(a); }, 5, 3},
               {"flip Y", [](App& a) { FlipY(a); }, 5, 3},
               {"rotate right", [](App& a) { RotateRight(a); }, 3, 5},
               {"rotate left", [](App& a) { RotateLeft(a); }, 3, 5},
               {"crop",
                [](App& a) {
                  SelectScreenRect(a, 1 + 13, 1 - 7, 3 + 13,
                                   2 - 7);  // image (1, 1)-(3, 2) on screen
                  CropToSelection(a);
                },
                3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    App& app = *run.app;
    FillImage(app, 5, 3);
    app.view.offsetX = 13;
    app.view.offsetY = -7;
    app.currentFileName = "x.bmp";
    app.saveFormat = 16;
    c.run(app);
    EXPECT_EQ(app.requests.pipelineRequest, 1);
    EXPECT_EQ(app.buffers.imageWidth, c.w);
    EXPECT_EQ(app.buffers.imageHeight, c.h);
    EXPECT_EQ(app.view.offsetX, 13);
    EXPECT_EQ(app.view.offsetY, -7);
    EXPECT_EQ(app.view.scale, 1.0f);
    EXPECT_EQ(app.statusMessage, kStatusNone);
    EXPECT_EQ(app.currentFileName, "x.bmp");
    EXPECT_EQ(app.saveFormat, 16);
  }
}

TEST(EditCommands, TurnThatCannotGetItsBuffersKeepsTheImage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves address space beyond any limit";
#else
  // The address-space limit runs in a fresh child process (the test binary started again for
  // this test alone), so that neither what earlier tests left in the address space nor the limit
  // reaches anything else; the child's exit code says whether every check held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        AppRun run;
        App& app = *run.app;
        // Spare rows and columns, as a JPEG load leaves them: the turn needs fresh buffers. Each
        // buffer is above the C library's largest mmap threshold (32 MiB), so it cannot come from
        // heap memory that earlier tests freed.
        ImageBuffers& b = app.buffers;
        ASSERT_TRUE(ReallocateBuffers(b, 4000, 2200, 4016, 2216));
        b.image.Row(2199)[3999] = 0x123456;
        // Address space for a few more MB, not for the 35 MB turned image.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        ASSERT_GT(pages, 0);
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (4 << 20);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        const bool turned = RotateRight(app);
        setrlimit(RLIMIT_AS, &saved);
        ASSERT_FALSE(turned);
        EXPECT_EQ(app.statusMessage, kStatusSizeTooLarge);
        EXPECT_EQ(app.requests.pipelineRequest, 0);
        ASSERT_EQ(b.imageWidth, 4000);
        ASSERT_EQ(b.allocatedHeight, 2216);
        EXPECT_EQ(b.image.Row(2199)[3999], 0x123456u);
        // With the memory back, the same turn works.
        ASSERT_TRUE(RotateRight(app));
        EXPECT_EQ(b.image.Row(3999)[0], 0x123456u);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST(EditCommands, CropToSelection) {
  struct Case {
    const char* what;
    ToolMode tool;
    int x1, y1, x2, y2;
    bool cropped;
  } cases[] = {
      {"dragged from bottom-right to top-left", ToolMode::Selection, 3, 2, 1, 1, true},
      {"dragged from top-left to bottom-right", ToolMode::Selection, 1, 1, 3, 2, true},
      {"reaching outside the image", ToolMode::Selection, 1, 1, 3, 900, true},
      {"one pixel wide", ToolMode::Selection, 2, 0, 2, 2, false},
      {"without the selection tool", ToolMode::Pen, 1, 1, 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    App& app = *run.app;
    FillImage(app, 5, 3);
    SelectScreenRect(app, c.x1, c.y1, c.x2, c.y2);
    app.pen.toolMode = c.tool;
    CropToSelection(app);
    // The selection corners themselves never change.
    EXPECT_EQ(app.pen.selectionStartX, c.x1);
    EXPECT_EQ(app.pen.selectionEndY, c.y2);
    if (!c.cropped) {
      EXPECT_EQ(app.pen.toolMode, c.tool);
      EXPECT_EQ(app.buffers.imageWidth, 5);
      EXPECT_EQ(app.requests.pipelineRequest, 0);
      EXPECT_EQ(app.buffers.image.Row(0)[0], Colour(0, 0));
      continue;
    }
    EXPECT_EQ(app.pen.toolMode, ToolMode::None);
    EXPECT_EQ(app.buffers.imageWidth, 3);
    EXPECT_EQ(app.buffers.imageHeight, 2);
    for (int r = 0; r < 2; ++r)
      for (int col = 0; col < 3; ++col)
        EXPECT_EQ(app.buffers.image.Row(r)[col], Colour(col + 1, r + 1));
  }
}

TEST(EditCommands, CopyWritesTheSelectionAndChangesNothingElse) {
  struct Case {
    const char* what;
    ToolMode tool;
    int x1, y1, x2, y2;
    size_t bytes;  // 0: no file
  } cases[] = {
      {"2 x 2", ToolMode::Selection, 4, 2, 3, 1, 24},
      {"clipped at the edge", ToolMode::Selection, 3, 1, 50, 50, 8 + 2 * 2 * 4},
      {"one pixel wide", ToolMode::Selection, 2, 0, 2, 2, 0},
      {"without the selection tool", ToolMode::Paste, 0, 0, 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    App& app = *run.app;
    FillImage(app, 5, 3);
    app.buffers.image.Row(1)[3] |= 0x7F000000;  // the fourth byte travels too
    SelectScreenRect(app, c.x1, c.y1, c.x2, c.y2);
    app.pen.toolMode = c.tool;
    app.statusMessage = kStatusFileLoaded;
    WriteClipboardFile(app);
    EXPECT_EQ(app.statusMessage, kStatusFileLoaded);
    EXPECT_EQ(app.pen.toolMode, c.tool);
    EXPECT_EQ(app.pen.selectionStartX, c.x1);
    EXPECT_EQ(app.buffers.imageWidth, 5);
    EXPECT_EQ(app.requests.pipelineRequest, 0);
    const std::string path = run.Path("KELVARO.TMP");
    if (c.bytes == 0) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), c.bytes);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[4], 2);
    // First pixel: column 3, row 1, with its fourth byte.
    const uint32_t first = Colour(3, 1) | 0x7F000000;
    EXPECT_EQ(bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<uint32_t>(bytes[11]) << 24,
              first);
  }
}

TEST(EditCommands, CopyIntoAFolderThatCannotBeWrittenSaysSo) {
  AppRun run;
  App& app = *run.app;
  FillImage(app, 5, 3);
  // A file where the program folder should be: nothing can be created inside it.
  test::WriteFileBytes(run.Path("notafolder"), {1});
  app.programFolder = run.Path("notafolder");
  SelectScreenRect(app, 0, 0, 2, 2);
  WriteClipboardFile(app);
  EXPECT_EQ(app.statusMessage, kStatusCouldNotOpen);
  EXPECT_EQ(app.pen.toolMode, ToolMode::Selection);
  EXPECT_EQ(test::ReadFileBytes(run.Path("notafolder")), std::vector<uint8_t>{1});
  // The error line names the clipboard file and the system's reason.
  ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
  EXPECT_EQ(run.platform.ErrorLines()[0],
            "kelvaro: " + run.Path("notafolder/KELVARO.TMP") + ": Not a directory");
}

// An installed program (its folder not writable, here missing) on a fresh account: batch Copy
// creates the configuration folder it keeps the clipboard in; when that cannot be done, the
// line names the clipboard file and the reason.
TEST(EditCommands, BatchCopyCreatesTheConfigurationFolder) {
  {
    AppRun run;
    run.app->programFolder = run.Path("program");
    run.app->configFolder = run.Path("home/.config/kelvaro");
    run.Start({"batch", "k0,0,8,8"});
    EXPECT_EQ(run.Run(), 0);
    EXPECT_TRUE(run.platform.ErrorLines().empty());
    EXPECT_EQ(test::ReadFileBytes(run.Path("home/.config/kelvaro/KELVARO.TMP")).size(),
              8u + 8 * 8 * 4);
  }
  {
    AppRun run;
    test::WriteFileBytes(run.Path("home"), {1});  // a file where the home folder should be
    run.app->programFolder = run.Path("program");
    run.app->configFolder = run.Path("home/.config/kelvaro");
    run.Start({"batch", "k0,0,8,8"});
    EXPECT_EQ(run.Run(), 1);
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    EXPECT_EQ(run.platform.ErrorLines()[0],
              "kelvaro: " + run.Path("home/.config/kelvaro/KELVARO.TMP") +
                  ": couldn't create its folder: Not a directory");
  }
}

// ---- Batch mode ----

// A 24-bit BMP of w x h whose pixel (c, r) is Colour(c, r).
void WriteBmp(const std::string& path, int w, int h) { test::WriteBmp(path, w, h, Colour); }

// The pixels of an image file as this program loads it.
std::vector<std::vector<uint32_t>> LoadRows(const std::string& path) {
  AppRun run;
  run.Start({"batch"});
  run.app->enteredFileName = path;
  LoadImageFile(*run.app);
  EXPECT_EQ(run.app->statusMessage, kStatusFileLoaded);
  std::vector<std::vector<uint32_t>> rows;
  const ImageBuffers& b = run.app->buffers;
  for (int r = 0; r < b.imageHeight; ++r)
    rows.emplace_back(b.image.Row(r), b.image.Row(r) + b.imageWidth);
  return rows;
}

TEST(BatchEdits, EachCommandPrintsItsLineAndEdits) {
  struct Case {
    std::string argument;
    std::string line;
    int w, h;
    // Which source pixel (column, row) lands at (c, r).
    std::function<std::pair<int, int>(int c, int r)> from;
  } cases[] = {
      {"fx", "flipping x", 5, 3,
       [](int c, int r) {
         return std::pair{4 - c, r};
       }},
      {"fy", "flipping y", 5, 3,
       [](int c, int r) {
         return std::pair{c, 2 - r};
       }},
      {"tr", "rotating right", 3, 5,
       [](int c, int r) {
         return std::pair{r, 2 - c};
       }},
      {"tl", "rotating left", 3, 5,
       [](int c, int r) {
         return std::pair{4 - r, c};
       }},
      {"c1,1,3,2", "cropping image to 1,1,3,2", 3, 2,
       [](int c, int r) {
         return std::pair{c + 1, r + 1};
       }},
      {"c-2,1,4,9", "cropping image to -2,1,4,9", 2, 2,
       [](int c, int r) {
         return std::pair{c, r + 1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    AppRun run;
    const std::string in = run.Path("in.bmp");
    WriteBmp(in, 5, 3);
    run.Start({"batch", "o" + in, c.argument});
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.platform.ConsoleLines(),
              (std::vector<std::string>{"opening file: " + in, c.line}));
    const ImageBuffers& b = run.app->buffers;
    ASSERT_EQ(b.imageWidth, c.w);
    ASSERT_EQ(b.imageHeight, c.h);
    for (int r = 0; r < c.h; ++r) {
      for (int col = 0; col < c.w; ++col) {
        const auto [sc, sr] = c.from(col, r);
        EXPECT_EQ(b.image.Row(r)[col] & 0xFFFFFF, Colour(sc, sr)) << r << "," << col;
      }
    }
  }
}

TEST(BatchEdits, FailuresAndMalformedArgumentsEndWithCode1) {
  struct Case {
    std::string argument;
    std::vector<std::string> lines;
  } cases[] = {
      {"c0,0,1,3", {"cropping image to 0,0,1,3", "Nothing selected!        "}},
      {"c0,0,0,3", {"cropping image to 0,0,0,3", "Nothing selected!        "}},
      {"c9,9,5,5", {"cropping image to 9,9,5,5", "Nothing selected!        "}},
      {"k0,0,3,1", {"copying to clipboard 0,0,3,1", "Nothing selected!        "}},
      {"c1,2,3", {"invalid argument: c1,2,3"}},
      {"c1,2,3,4,", {"invalid argument: c1,2,3,4,"}},
      {"c1,2,3,4x", {"invalid argument: c1,2,3,4x"}},
      {"c1,,3,4", {"invalid argument: c1,,3,4"}},
      {"c99999999999,1,3,4", {"invalid argument: c99999999999,1,3,4"}},
      {"fz", {"invalid argument: fz"}},
      {"f", {"invalid argument: f"}},
      {"t", {"invalid argument: t"}},
      {"trr", {"invalid argument: trr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    AppRun run;
    const std::string in = run.Path("in.bmp");
    WriteBmp(in, 5, 3);
    run.Start({"batch", "o" + in, c.argument, "fx"});
    EXPECT_EQ(run.Run(), 1);
    // An argument that does not parse stops the run before anything runs, even the open; a
    // rectangle that selects nothing fails when its turn comes.
    const bool parses = c.lines[0].rfind("invalid argument", 0) != 0;
    std::vector<std::string> expected;
    if (parses) expected.push_back("opening file: " + in);
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run.platform.ConsoleLines(), expected);  // "fx" never ran
    EXPECT_EQ(run.app->buffers.imageWidth, parses ? 5 : 800);
    if (parses) {
      EXPECT_EQ(run.app->buffers.image.Row(0)[0], Colour(0, 0));
    }
  }
  // A copy that cannot be written.
  AppRun run;
  run.app->programFolder = run.Path("missing");
  run.Start({"batch", "k0,0,2,2"});
  EXPECT_EQ(run.Run(), 1);
  EXPECT_EQ(run.platform.ConsoleLines(), (std::vector<std::string>{"copying to clipboard 0,0,2,2",
                                                                   "Error: couldn't open file"}));
}

// ---- The real program ----

struct ProgramRun {
  int exitCode;
  std::string output;
};

class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string built = std::string(KELVARO_BINARY_DIR) + "/kelvaro";
    if (!std::filesystem::exists(built)) GTEST_SKIP() << "program not built";
    // A copy of its own, so the clipboard file beside it belongs to this test alone.
    folder = test::MakeTempFolder("editprogram");
    std::filesystem::copy_file(built, folder + "/kelvaro");
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  // Runs `prefix` then the program in batch mode with `args`, in the test's folder.
  ProgramRun Run(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string command = "cd '" + folder + "' && " + prefix + "./kelvaro batch";
    for (const std::string& a : args) command += " '" + a + "'";
    std::FILE* pipe = ::popen(("sh -c \"" + command + "\"").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return {-1, ""};
    std::string output;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }
  std::string Path(const std::string& name) const { return folder + "/" + name; }
  std::string folder;
};

TEST_F(RealProgram, CopyThenPasteInALaterRun) {
  WriteBmp(Path("src.bmp"), 5, 3);
  ProgramRun first = Run({"osrc.bmp", "k1,0,3,2"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.output, "opening file: src.bmp\r\ncopying to clipboard 1,0,3,2\r\n");
  EXPECT_EQ(test::ReadFileBytes(Path("KELVARO.TMP")).size(), 8u + 3 * 2 * 4);

  test::WriteBmp(Path("white.bmp"), 6, 4, 0xFFFFFFu);
  ProgramRun second = Run({"owhite.bmp", "vh2", "vv1", "p", "sout.bmp"});
  EXPECT_EQ(second.exitCode, 0);
  const auto rows = LoadRows(Path("out.bmp"));
  ASSERT_EQ(rows.size(), 4u);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 6; ++c) {
      // Batch pastes leave out the clipboard's top-left colour.
      const bool pasted = r >= 1 && r <= 2 && c >= 2 && c <= 4 && !(r == 1 && c == 2);
      EXPECT_EQ(rows[r][c], pasted ? Colour(c - 1, r - 1) : 0xFFFFFFu) << r << "," << c;
    }
  }
}

TEST_F(RealProgram, EditCommandsAndSave) {
  WriteBmp(Path("src.bmp"), 5, 3);
  ProgramRun run = Run({"osrc.bmp", "fx", "fy", "tr", "tl", "c1,1,9,9", "sout.bmp"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output,
            "opening file: src.bmp\r\nflipping x\r\nflipping y\r\nrotating right\r\n"
            "rotating left\r\ncropping image to 1,1,9,9\r\nsaving file: out.bmp\r\n");
  // Both flips turn the image half round; the two turns cancel; the crop keeps 4 x 2.
  const auto rows = LoadRows(Path("out.bmp"));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 4u);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rows[r][c], Colour(3 - c, 1 - r)) << r << "," << c;

  ProgramRun refused = Run({"osrc.bmp", "c0,0,1,3", "srefused.bmp"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output,
            "opening file: src.bmp\r\ncropping image to 0,0,1,3\r\nNothing selected!        \r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("refused.bmp")));
}

TEST_F(RealProgram, CopyThatCannotBeWrittenKeepsTheOldClipboard) {
  const std::vector<uint8_t> old = {2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  test::WriteFileBytes(Path("KELVARO.TMP"), old);
  WriteBmp(Path("big.bmp"), 200, 100);
  // Writes past 2 blocks fail (and the size-limit signal is ignored): the 80 008-byte
  // clipboard cannot be written.
  ProgramRun run = Run({"obig.bmp", "k0,0,200,100"}, "trap '' XFSZ; ulimit -f 2; ");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output,
            "opening file: big.bmp\r\ncopying to clipboard 0,0,200,100\r\n"
            "Error: couldn't open file\r\n");
  EXPECT_EQ(test::ReadFileBytes(Path("KELVARO.TMP")), old);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // kelvaro, KELVARO.TMP, big.bmp: no temporary file left behind
}

}  // namespace
}  // namespace kelvaro
