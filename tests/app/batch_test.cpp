/*
 * Tests of batch mode, run in process through AppRun. Each test writes its inputs into the run's
 * folder and calls RunBatch, which puts "batch" first, starts the app and runs it. The test then
 * checks the exit code, the console and error lines, the app's buffers and params, and the files
 * on disk. Tests that use bare file names move the current folder into the run's folder and move
 * it back afterwards. The last test pipes the built program's own output to compare bytes, line
 * endings included.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "formats/bmp.h"
#include "platform/file.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

using test::WriteBmp;

// The exit code of Run and every console line the run printed.
struct BatchResult {
  int exitCode;
  std::vector<std::string> lines;
};

// Takes args by value, so putting "batch" at the front leaves the caller's list alone. Start must
// come before Run, and ConsoleLines is read only after Run returns, so it holds the whole output.
BatchResult RunBatch(AppRun& run, std::vector<std::string> args) {
  args.insert(args.begin(), "batch");
  run.Start(args);
  int code = run.Run();
  return {code, run.platform.ConsoleLines()};
}

TEST(Batch, NoCommandsEndsAtOnce) {
  AppRun run;
  BatchResult r = RunBatch(run, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_FALSE(std::filesystem::exists(run.Path("KELVARO.INI")));  // never read in batch mode
}

TEST(Batch, ConvertsWithLongSideAndPrintsOneLinePerCommand) {
  AppRun run;
  const std::string in = run.Path("photo.bmp"), out = run.Path("out.bmp");
  WriteBmp(in, 160, 120,
           [](int c, int r) { return static_cast<uint32_t>((c * 7) << 16 | (r * 3) << 8 | 0x40); });
  // 160x120 with long side 80 becomes 80x60 after "r". Each command prints exactly one console
  // line.
  BatchResult r = RunBatch(run, {"o" + in, "vl80", "r", "vt16", "vq5", "s" + out});
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> expected = {"opening file: " + in,    "set long side to  80",
                                       "resizing image",         "set format to  16",
                                       "set jpeg quality to  5", "saving file: " + out};
  EXPECT_EQ(r.lines, expected);
  EXPECT_EQ(run.app->buffers.imageWidth, 80);
  EXPECT_EQ(run.app->buffers.imageHeight, 60);
  std::vector<uint8_t> bytes = test::ReadFileBytes(out);
  ASSERT_GE(bytes.size(), 54u);
  // Offset 28 of a BMP header is the bit count, here 16 as "vt16" asked.
  EXPECT_EQ(bytes[28], 16);
  // At 16 bits an 80-pixel row takes 160 bytes, already a multiple of four, so the file is the
  // 54-byte header plus 60 rows of 160.
  EXPECT_EQ(bytes.size(), 54u + 60u * 160u);
}

// Operands that are not whole decimal numbers within their type, or not a format that exists,
// stop the run before the open: "invalid argument", exit 1, nothing written.
TEST(Batch, MalformedOperandsAreInvalidArgumentsAndNothingRuns) {
  // One bad operand and the reason the error line must give for it.
  struct Case {
    std::string argument;
    std::string reason;
  } cases[] = {
      {"vcontrast=50", "vcontrast takes a whole decimal number, not '=50'"},
      {"vdepthtwo", "vdepth takes a whole decimal number, not 'two'"},
      {"vh12x", "vh takes a whole decimal number, not '12x'"},
      {"vh 12", "vh takes a whole decimal number, not ' 12'"},
      {"vh+12", "vh takes a whole decimal number, not '+12'"},
      {"vh-", "vh takes a whole decimal number, not '-'"},
      {"vh", "vh takes a whole decimal number"},
      {"vl99999999999", "vl: 99999999999 is out of range (-2147483648 to 2147483647)"},
      {"vcolors2147483648", "vcolors: 2147483648 is out of range (-2147483648 to 2147483647)"},
      {"c1,2,3", "c takes x,y,w,h: four whole numbers"},
      {"k1,2,3,4,5", "k takes x,y,w,h: four whole numbers"},
      {"vt32", "vt takes 24, 16, 8, 70, png or gif"},
      {"vt", "vt takes 24, 16, 8, 70, png or gif"},
      {"vt024", "vt takes 24, 16, 8, 70, png or gif"},
      {"", "an empty argument"},
      {"r5", "unknown command; kelvaro --help lists the commands"},
      {"vsharpen3", "unknown value; kelvaro --help lists them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    AppRun run;
    const std::string in = run.Path("in.bmp"), out = run.Path("out.bmp");
    WriteBmp(in, 4, 4, 0x123456);
    // A good open and "vh8" come before the bad argument and a save after it. Nothing from them
    // may show, so every argument is checked before any command runs.
    BatchResult r = RunBatch(run, {"o" + in, "vh8", c.argument, "s" + out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"invalid argument: " + c.argument});
    // The error line is "kelvaro: ", the argument and ": ", then the reason. The argument part is
    // left out when the argument is empty.
    EXPECT_EQ(run.platform.ErrorLines(),
              std::vector<std::string>{"kelvaro: " + (c.argument.empty() ? "" : c.argument + ": ") +
                                       c.reason});
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(run.app->buffers.imageWidth, 800);  // not even the open ran
  }
}

TEST(Batch, WholeNumbersAtTheEdgesOfTheirTypeAreTaken) {
  AppRun run;
  // Both ends of the 32-bit range are taken. "-0" is taken too and prints as " 0".
  BatchResult r = RunBatch(run, {"vcontrast-2147483648", "vbrightness2147483647", "vh-0", "vt8"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"set contrast to -2147483648",
                                               "set brightness to  2147483647",
                                               "set horizontal to  0", "set format to  8"}));
  EXPECT_EQ(run.app->params.contrast, INT32_MIN);
  EXPECT_EQ(run.app->params.brightness, INT32_MAX);
  EXPECT_EQ(run.app->saveFormat, kSaveBmp8);
}

// An argument that is itself an existing file or folder is a forgotten "o": "sunset.png" would
// otherwise save the empty image as "unset.png", "wallpaper.png" a palette as "allpaper.png".
TEST(Batch, AnArgumentThatNamesAnExistingFileStopsTheRunWithAHint) {
  AppRun run;
  const std::string work = run.Path("work");
  std::filesystem::create_directory(work);
  // Only existence matters for the hint, so BMP bytes under a .png name are enough.
  WriteBmp(work + "/sunset.png", 2, 2, 0xFF0000);
  WriteBmp(work + "/wallpaper.png", 2, 2, 0x00FF00);
  std::filesystem::create_directory(work + "/scans");
  // Commands that are their whole word mean themselves even where a file has their name.
  for (const char* name : {"r", "4", "fx", "+grey"}) test::WriteFileBytes(work + "/" + name, {1});
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(work);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"sunset.png"},
       "kelvaro: sunset.png: the name of an existing file, not a command; did you mean "
       "osunset.png?"},
      {{"vt8", "+palette", "wallpaper.png"},
       "kelvaro: wallpaper.png: the name of an existing file, not a command; did you mean "
       "owallpaper.png?"},
      {{"scans"},
       "kelvaro: scans: the name of an existing folder, not a command; did you mean oscans?"},
      {{"r", "4", "fx", "+grey", "vt8", "+palette", "wallpaper.png"},
       "kelvaro: wallpaper.png: the name of an existing file, not a command; did you mean "
       "owallpaper.png?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    AppRun inner;
    BatchResult r = RunBatch(inner, c.args);
    EXPECT_EQ(r.exitCode, 1);
    // Only the offending argument is printed, even when valid commands come before it.
    EXPECT_EQ(r.lines, std::vector<std::string>{"invalid argument: " + c.args.back()});
    EXPECT_EQ(inner.platform.ErrorLines(), std::vector<std::string>{c.error});
  }
  std::filesystem::current_path(cwd);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(work))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The listing proves no misnamed save such as "unset.png" was written and no command file was
  // touched.
  EXPECT_EQ(names, (std::vector<std::string>{"+grey", "4", "fx", "r", "scans", "sunset.png",
                                             "wallpaper.png"}));
}

TEST(Batch, ConvertsToJpegAtQuality6) {
  AppRun run;
  const std::string in = run.Path("photo.bmp"), out = run.Path("photo.jpg");
  WriteBmp(in, 1280, 960, [](int c, int r) {
    return static_cast<uint32_t>((c & 255) << 16 | (r & 255) << 8 | ((c + r) & 255));
  });
  // Long side 640 on 1280x960 gives 640x480.
  BatchResult r = RunBatch(run, {"o" + in, "vl640", "r", "vt70", "vq6", "s" + out});
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> expected = {"opening file: " + in,    "set long side to  640",
                                       "resizing image",         "set format to  70",
                                       "set jpeg quality to  6", "saving file: " + out};
  EXPECT_EQ(r.lines, expected);
  // libjpeg's djpeg reads it and reports the resized frame.
  std::string ppm = run.Path("check.ppm");
  // Needs djpeg on the path; the ASSERT ends the test if the decode fails.
  ASSERT_EQ(test::RunCommand("djpeg -pnm -outfile '" + ppm + "' '" + out + "' 2>/dev/null"), 0);
  test::RgbImage decoded;
  std::vector<uint8_t> bytes = test::ReadFileBytes(ppm);
  ASSERT_GT(bytes.size(), 15u);
  // The first 11 bytes of a binary PPM give its type and the decoded size.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 11), "P6\n640 480\n");
}

TEST(Batch, LongSideRule) {
  struct Case {
    int w, h, longSide, newWidth, newHeight;
  } cases[] = {{1600, 1200, 800, 800, 600},
               {1200, 1600, 800, 600, 800},
               {30, 30, 7, 7, 7},
               {3, 2, 5, 5, 3},
               {2, 3, 5, 3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    AppRun run;
    const std::string in = run.Path("p.bmp");
    WriteBmp(in, c.w, c.h, [](int, int) { return 0u; });
    // Without "r" only the target size fields are set; the image keeps its size. Worked case: 3x2
    // with long side 5 gives 5 by 2*5/3, which is 3.
    RunBatch(run, {"o" + in, "vl" + std::to_string(c.longSide)});
    EXPECT_EQ(run.app->params.newWidth, c.newWidth);
    EXPECT_EQ(run.app->params.newHeight, c.newHeight);
  }
}

TEST(Batch, QuarterOf101x51Is50x25) {
  AppRun run;
  const std::string in = run.Path("q.bmp");
  // Alternating black and white columns.
  WriteBmp(in, 101, 51, [](int c, int) { return c & 1 ? 0xFFFFFFu : 0u; });
  // "4" halves each side and drops the odd pixel, so 101x51 becomes 50x25.
  BatchResult r = RunBatch(run, {"o" + in, "4", "vh3", "vv1"});
  EXPECT_EQ(r.lines[1], "resize to quarter");
  EXPECT_EQ(run.app->buffers.imageWidth, 50);
  EXPECT_EQ(run.app->buffers.imageHeight, 25);
  EXPECT_EQ(run.app->params.newWidth, 3);  // "4" leaves the size fields alone
}

TEST(Batch, FailuresPrintTheStatusAndEndWithCode1Or2) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> tail;
    // Cases that leave out the last field expect exit code 1.
    int exitCode = 1;
  } cases[] = {
      {"missing file",
       {"omissing.bmp", "r"},
       {"opening file: missing.bmp", "Error: couldn't open file"}},
      {"invalid argument", {"x12", "r"}, {"invalid argument: x12"}, 1},
      {"empty save name", {"s", "r"}, {"saving file: ", "Canceled.                "}},
      {"8-bit save without a palette",
       {"vt8", "sout8.bmp"},
       {"set format to  8", "saving file: out8.bmp", "must be <=256 col palette"}},
      {"save into a missing folder",
       {"snowhere/x.bmp"},
       {"saving file: nowhere/x.bmp", "Error: couldn't open file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    std::filesystem::path cwd = std::filesystem::current_path();
    // Relative names such as missing.bmp, out8.bmp and nowhere/x.bmp resolve in the run's folder.
    // The current folder is restored before any EXPECT can report.
    std::filesystem::current_path(run.folder);
    BatchResult r = RunBatch(run, c.args);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.lines, c.tail);
    // Checked for every case, though only the 8-bit case names out8.bmp.
    EXPECT_FALSE(std::filesystem::exists(run.Path("out8.bmp")));
  }
  // A missing file name is not created: loads open read-only.
  AppRun run;
  RunBatch(run, {"o" + run.Path("new.bmp")});
  EXPECT_FALSE(std::filesystem::exists(run.Path("new.bmp")));
}

TEST(Batch, SavingEmptyImageInFormat0WritesA24BitBmpAndKeepsOldFileOnFailure) {
  AppRun run;
  const std::string out = run.Path("out.bmp");
  // With no open, the 800x600 empty image is saved at 24 bits. Its rows are 2400 bytes, a multiple
  // of four, so there is no padding.
  BatchResult r = RunBatch(run, {"s" + out});
  EXPECT_EQ(r.exitCode, 0);
  std::vector<uint8_t> bytes = test::ReadFileBytes(out);
  ASSERT_EQ(bytes.size(), 54u + 800u * 600u * 3u);
  EXPECT_EQ(bytes[28], 24);

  // Refused 8-bit save over an existing file: the file keeps its bytes.
  AppRun run2;
  test::WriteFileBytes(run2.Path("keep.bmp"), {1, 2, 3});
  RunBatch(run2, {"vt8", "s" + run2.Path("keep.bmp")});
  EXPECT_EQ(test::ReadFileBytes(run2.Path("keep.bmp")), (std::vector<uint8_t>{1, 2, 3}));
}

// Clipboard file: W, H, then H rows of W 4-byte pixels.
void WriteClipboard(const std::string& path, int w, int h, const std::vector<uint32_t>& pixels,
                    size_t extra = 0) {
  std::vector<uint8_t> v;
  // Width and height are written first, each as four bytes, lowest byte first.
  for (uint32_t x : {static_cast<uint32_t>(w), static_cast<uint32_t>(h)})
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  for (uint32_t p : pixels)
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(p >> (8 * i)));
  // "extra" appends zero bytes after the pixels; no caller here passes it.
  v.resize(v.size() + extra, 0);
  test::WriteFileBytes(path, v);
}

TEST(Batch, PasteClipsOnAllSidesAndBlends) {
  struct Case {
    const char* what;
    int x, y, alpha;
    // Expected image (4 x 3) after pasting the 2 x 2 clipboard {1,2 / 3,4}*0x101010 onto white.
    std::vector<uint32_t> expected;
  } cases[] = {
      {"inside, opaque, transparency off via first pixel unique",
       1,
       1,
       255,
       {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x202020, 0xFFFFFF, 0xFFFFFF,
        0x303030, 0x404040, 0xFFFFFF}},
      {"above and left",
       -1,
       -1,
       255,
       {0x404040, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
        0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
      {"past the right and bottom",
       3,
       2,
       255,
       {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
        0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
      {"far outside",
       -100000,
       5000000,
       255,
       {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
        0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
      // alpha 128: (s * 129 + 255 * 127) >> 8
      {"half alpha",
       0,
       0,
       128,
       {0xFFFFFF, 0x8E8E8E, 0xFFFFFF, 0xFFFFFF, 0x969696, 0x9E9E9E, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
        0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    const std::string in = run.Path("white.bmp");
    WriteBmp(in, 4, 3, [](int, int) { return 0xFFFFFFu; });
    WriteClipboard(run.Path("KELVARO.TMP"), 2, 2, {0x101010, 0x202020, 0x303030, 0x404040});
    // Batch mode always pastes with transparency: the top-left colour 0x101010 is left out.
    RunBatch(run, {"o" + in, "va" + std::to_string(c.alpha), "vh" + std::to_string(c.x),
                   "vv" + std::to_string(c.y), "p"});
    std::vector<uint32_t> got;
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 4; ++col) got.push_back(run.app->buffers.image.Row(r)[col]);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Batch, PasteOfAClipboardWiderThanTheImageReadsRowsApart) {
  AppRun run;
  const std::string in = run.Path("img.bmp");
  WriteBmp(in, 300, 280, [](int, int) { return 0u; });
  std::vector<uint32_t> clip(100 * 100);
  for (int i = 0; i < 100 * 100; ++i) clip[static_cast<size_t>(i)] = static_cast<uint32_t>(i + 1);
  WriteClipboard(run.Path("KELVARO.TMP"), 100, 100, clip);
  // Placed at 250,250, only 50 columns and 30 rows of the 100x100 clipboard fit in the 300x280
  // image.
  RunBatch(run, {"o" + in, "vh250", "vv250", "p"});
  const ImageBuffer& img = run.app->buffers.image;
  EXPECT_EQ(img.Row(250)[250], 0u);  // the clipboard's first colour is transparent
  // Clipboard index 1 holds i + 1 = 2.
  EXPECT_EQ(img.Row(250)[251], 2u);
  // Image pixel 279,299 is clipboard row 29, column 49, so 29*100 + 49 + 1 = 2950. Each clipboard
  // row is read 100 pixels apart, not 300.
  EXPECT_EQ(img.Row(279)[299], static_cast<uint32_t>(29 * 100 + 49 + 1));
  // Clipboard row 1, column 0: 100 + 0 + 1 = 101.
  EXPECT_EQ(img.Row(251)[250], 101u);
}

TEST(Batch, MissingOrEmptyClipboardEndsWithCode1AndAReason) {
  struct Case {
    const char* what;
    int clipboardBytes;  // -1: no clipboard file
    const char* reason;
  } cases[] = {{"missing", -1, "No such file or directory"},
               {"empty file", 0, "holds no image (0 bytes)"},
               {"zero width", 8, "empty (0 x 5)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    if (c.clipboardBytes == 0) test::WriteFileBytes(run.Path("KELVARO.TMP"), {});
    // Eight bytes: width 0 and height 5, with no pixels.
    if (c.clipboardBytes == 8) WriteClipboard(run.Path("KELVARO.TMP"), 0, 5, {});
    BatchResult r = RunBatch(run, {"p", "vt24"});
    EXPECT_EQ(r.exitCode, 1);
    // "vt24" never prints, because a failed paste ends the run.
    EXPECT_EQ(r.lines, std::vector<std::string>{"pasting image"});  // the run ends there
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    // An rfind at position 0 checks that the line starts with the program name and the clipboard
    // path.
    EXPECT_EQ(run.platform.ErrorLines()[0].rfind("kelvaro: " + run.Path("KELVARO.TMP") + ": ", 0),
              0u);
    EXPECT_NE(run.platform.ErrorLines()[0].find(c.reason), std::string::npos);
    EXPECT_EQ(run.app->buffers.image.Row(0)[0], 0u);
    // The paste neither creates a missing clipboard file nor deletes an existing one.
    EXPECT_EQ(std::filesystem::exists(run.Path("KELVARO.TMP")), c.clipboardBytes >= 0);
  }
}

// The real program prints each console line ending in CR LF, status texts with their blanks.
TEST(Batch, ProgramOutputIsByteExact) {
  const std::string program = std::string(KELVARO_BINARY_DIR) + "/kelvaro";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "program not built";
  std::string folder = test::MakeTempFolder("batchexe");
  // "vq5" runs and prints before the open fails, and the failed open stops the run before "r".
  std::string command = "cd '" + folder + "' && '" + program + "' batch vq5 oabsent.bmp r";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = ::pclose(pipe);
  EXPECT_EQ(output,
            "set jpeg quality to  5\r\nopening file: absent.bmp\r\nError: couldn't open file\r\n");
  // pclose returns a wait status; WEXITSTATUS takes the program's exit code out of it.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvaro
