// Batch commands of the colour stages: switches, values, palette and colour-map files, and
// saves that hold what the window would show.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "app/batch.h"
#include "formats/bmp.h"
#include "formats/palette_file.h"
#include "pipeline/color_adjust.h"
#include "pipeline/color_reduce.h"
#include "pipeline/palette.h"
#include "platform/file.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

using test::WriteBmp;

// A gradient with some of everything: 40 x 24 pixels.
uint32_t Gradient(int c, int r) {
  // Packs red c*6, green r*10 and blue (c*r*3)&255. For example, c=39 and r=23 give 234, 230 and
  // 2691&255=131, so every channel stays within its byte.
  return static_cast<uint32_t>((c * 6) << 16 | (r * 10) << 8 | ((c * r * 3) & 255));
}
// The pixel size of the gradient on disk and of each expected image built from it.
constexpr int kW = 40, kH = 24;

using test::ReadBmpPixels;
using test::RunBatchCommands;

// The printed lines keep a slot for the sign, so a positive number gets a blank where a negative
// one gets "-". For example, "set brightness to  12" sits next to "set contrast to -40".
TEST(BatchStages, EverySwitchAndValuePrintsOneLineAndSetsTheMenuState) {
  using Case = test::BatchCase;
  const std::vector<Case> cases = {
      {"+adjust", "switch adjust on", [](const App& a) { return a.HasOption(kAdjustColor); }},
      {"+depth", "switch depth on", [](const App& a) { return a.HasOption(kAdjustDepth); }},
      {"+intensity", "switch intensity on",
       [](const App& a) { return a.HasOption(kIntensityBit); }},
      {"+grey", "switch grey on", [](const App& a) { return a.HasOption(kGreyscale); }},
      {"+gray", "switch grey on", [](const App& a) { return a.HasOption(kGreyscale); }},
      {"+dither", "switch dither on", [](const App& a) { return a.HasOption(kDithering); }},
      {"+fs", "switch fs on", [](const App& a) { return a.HasOption(kFloydSteinberg); }},
      {"+palette", "switch palette on", [](const App& a) { return a.HasOption(kUsePalette); }},
      {"+custompal", "switch custompal on",
       [](const App& a) { return a.HasOption(kUseCustomPalette); }},
      {"+custommap", "switch custommap on",
       [](const App& a) { return a.HasOption(kUseCustomColorMap); }},
      {"-fs", "switch fs off", [](const App& a) { return !a.HasOption(kFloydSteinberg); }},
      {"vcontrast-40", "set contrast to -40",
       [](const App& a) { return a.params.contrast == -40; }},
      {"vbrightness12", "set brightness to  12",
       [](const App& a) { return a.params.brightness == 12; }},
      {"vredadd3", "set red add to  3", [](const App& a) { return a.params.redAdd == 3; }},
      {"vgreenadd-4", "set green add to -4", [](const App& a) { return a.params.greenAdd == -4; }},
      {"vblueadd5", "set blue add to  5", [](const App& a) { return a.params.blueAdd == 5; }},
      {"vdepth4", "set levels to  4",
       [](const App& a) {
         // "vdepth" sets all three channels at once, while the single-channel values below leave
         // the others at 256.
         return a.params.redLevels == 4 && a.params.greenLevels == 4 && a.params.blueLevels == 4;
       }},
      {"vredlevels2", "set red levels to  2",
       [](const App& a) { return a.params.redLevels == 2 && a.params.greenLevels == 256; }},
      {"vgreenlevels3", "set green levels to  3",
       [](const App& a) { return a.params.greenLevels == 3 && a.params.redLevels == 256; }},
      {"vbluelevels6", "set blue levels to  6",
       [](const App& a) { return a.params.blueLevels == 6; }},
      {"vcolors16", "set palette size to  16",
       [](const App& a) { return a.params.paletteSize == 16; }},
  };
  // Checks each case's console line and predicate.
  test::ExpectBatchCases(cases);
}

// Either palette stage turns the other off, so the switch that comes last decides which stage
// stays on.
TEST(BatchStages, TheTwoPaletteStagesExcludeEachOther) {
  AppRun run;
  RunBatchCommands(run, {"+palette", "+custompal"});
  EXPECT_TRUE(run.app->HasOption(kUseCustomPalette));
  EXPECT_FALSE(run.app->HasOption(kUsePalette));
  AppRun run2;
  RunBatchCommands(run2, {"+custompal", "+palette"});
  EXPECT_TRUE(run2.app->HasOption(kUsePalette));
  EXPECT_FALSE(run2.app->HasOption(kUseCustomPalette));
}

// A bad argument stops the run before anything after it. The console shows no line for the "vt24"
// that follows, and the reason goes to the error output.
TEST(BatchStages, WrongArgumentsEndTheRunWithCode1AndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> console;
    std::vector<std::string> errors;
  } cases[] = {
      {{"+sepia", "vt24"},
       1,
       {"invalid argument: +sepia"},
       {"kelvaro: +sepia: unknown switch; kelvaro --help lists them"}},
      {{"-", "vt24"},
       1,
       {"invalid argument: -"},
       {"kelvaro: -: unknown switch; kelvaro --help lists them"}},
      {{"z", "vt24"},
       1,
       {"invalid argument: z"},
       {"kelvaro: z: unknown command; kelvaro --help lists the commands"}},
      // A misspelt value name is an invalid argument like an unknown "v" letter.
      {{"vcolour16", "vt24"},
       1,
       {"invalid argument: vcolour16"},
       {"kelvaro: vcolour16: unknown value; kelvaro --help lists them"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    AppRun run;
    EXPECT_EQ(RunBatchCommands(run, c.args), c.exitCode);
    EXPECT_EQ(run.platform.ConsoleLines(), c.console);
    EXPECT_EQ(run.platform.ErrorLines(), c.errors);
  }
}

// The stages applied by hand, in the pipeline's order, to the gradient.
struct Expected {
  std::vector<uint32_t> pixels;
  std::vector<uint32_t> palette;
  int paletteEntries = 0;
};

// Applies the optional stages in the pipeline's fixed order: colour adjustment, then colour
// reduction, then palette generation. A null stage or a size of 0 skips that step.
Expected ApplyStages(const ColorAdjustment* adjust, const ColorReduction* reduce,
                     int generatedPaletteSize) {
  ImageBuffers b;
  EXPECT_TRUE(AllocateImage(b, kW, kH));
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) b.workingImage.Row(r)[c] = Gradient(c, r);
  if (adjust) AdjustColors(b.workingImage, kW, kH, *adjust);
  if (reduce) ReduceColorSpace(b.workingImage, kW, kH, *reduce);
  Expected e;
  if (generatedPaletteSize > 0) {
    // The table is zero-filled to full capacity before GeneratePalette fills it, so entries past
    // paletteEntries are zero. That is what SerializePaletteFile sees later.
    e.palette.assign(kPaletteCapacity, 0);
    PaletteWorkspace ws;
    e.paletteEntries = GeneratePalette(b.workingImage, kW, kH, generatedPaletteSize, e.palette, ws);
  }
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) e.pixels.push_back(b.workingImage.Row(r)[c] & 0xFFFFFF);
  return e;
}

TEST(BatchStages, SaveWritesTheStagesInThePipelineOrder) {
  // The fields line up with "vcontrast40", "vbrightness-10", "vredadd5", green 0 and "vblueadd-7",
  // the arguments the cases pair this value with.
  const ColorAdjustment adjust{40, -10, 5, 0, -7};
  ColorReduction fs2;
  fs2.redLevels = fs2.greenLevels = fs2.blueLevels = 2;
  // The flags match "+dither" followed by "+fs".
  fs2.optionFlags = kDithering | kFloydSteinberg;
  ColorReduction grey4;
  grey4.redLevels = grey4.greenLevels = grey4.blueLevels = 4;
  // Without "+fs", "+dither" is the ordered kind the case names.
  grey4.optionFlags = kGreyscale | kDithering;
  ColorReduction levels;
  levels.redLevels = 3;
  levels.greenLevels = 5;
  levels.blueLevels = 2;
  // "+intensity" sets only this flag. The levels come from the three per-channel values.
  levels.optionFlags = kIntensityBit;
  struct Case {
    const char* what;
    std::vector<std::string> commands;
    Expected expected;
  } cases[] = {
      {"nothing on", {}, ApplyStages(nullptr, nullptr, 0)},
      {"adjust",
       {"vcontrast40", "vbrightness-10", "vredadd5", "vblueadd-7", "+adjust"},
       ApplyStages(&adjust, nullptr, 0)},
      {"parameters after the switch count too",
       {"+adjust", "vcontrast40", "vbrightness-10", "vredadd5", "vblueadd-7"},
       ApplyStages(&adjust, nullptr, 0)},
      {"switched off again",
       {"+adjust", "vcontrast40", "-adjust"},
       ApplyStages(nullptr, nullptr, 0)},
      {"Floyd-Steinberg to 2 levels",
       {"+depth", "vdepth2", "+dither", "+fs"},
       ApplyStages(nullptr, &fs2, 0)},
      {"grey 4 levels ordered",
       {"+depth", "+grey", "vdepth4", "+dither"},
       ApplyStages(nullptr, &grey4, 0)},
      {"levels per channel with the intensity bit",
       {"+depth", "vredlevels3", "vgreenlevels5", "vbluelevels2", "+intensity"},
       ApplyStages(nullptr, &levels, 0)},
      {"all three stages",
       {"+palette", "vcolors5", "+depth", "vdepth2", "+dither", "+fs", "+adjust", "vcontrast40",
        "vbrightness-10", "vredadd5", "vblueadd-7"},
       ApplyStages(&adjust, &fs2, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    const std::string in = run.Path("in.bmp"), out = run.Path("out.bmp");
    WriteBmp(in, kW, kH, Gradient);
    std::vector<std::string> args = {"o" + in};
    args.insert(args.end(), c.commands.begin(), c.commands.end());
    args.push_back("vt24");
    args.push_back("s" + out);
    ASSERT_EQ(RunBatchCommands(run, args), 0);
    // ReadBmpPixels also reports the file's bit depth, which must be 24 after "vt24".
    int bits = 0;
    EXPECT_EQ(ReadBmpPixels(out, bits), c.expected.pixels);
    EXPECT_EQ(bits, 24);
  }
}

TEST(BatchStages, EachSaveSeesTheCommandsBeforeIt) {
  AppRun run;
  const std::string in = run.Path("in.bmp");
  WriteBmp(in, kW, kH, Gradient);
  // Saves are taken at three points. a.bmp is saved before any stage, b.bmp after the adjustment,
  // and c.bmp after "4" halves the image.
  ASSERT_EQ(RunBatchCommands(run, {"o" + in, "vt24", "s" + run.Path("a.bmp"), "+adjust", "vcontrast40",
                           "vbrightness-10", "vredadd5", "vblueadd-7", "s" + run.Path("b.bmp"), "4",
                           "s" + run.Path("c.bmp")}),
            0);
  const ColorAdjustment adjust{40, -10, 5, 0, -7};
  int bits = 0;
  EXPECT_EQ(ReadBmpPixels(run.Path("a.bmp"), bits), ApplyStages(nullptr, nullptr, 0).pixels);
  EXPECT_EQ(ReadBmpPixels(run.Path("b.bmp"), bits), ApplyStages(&adjust, nullptr, 0).pixels);
  // After the halving the stages run again on the smaller image.
  EXPECT_EQ(ReadBmpPixels(run.Path("c.bmp"), bits).size(), size_t{kW / 2 * kH / 2});
  // The App's working image after the run matches the last save, which shows that the stages were
  // applied again to the halved image.
  EXPECT_EQ(run.app->buffers.workingImage.Row(0)[0] & 0xFFFFFF,
            ReadBmpPixels(run.Path("c.bmp"), bits)[0]);
}

TEST(BatchStages, GeneratedPaletteGoesToAn8BitBmpAndAPaletteFile) {
  AppRun run;
  const std::string in = run.Path("in.bmp"), out = run.Path("out.bmp"), pal = run.Path("p.pal");
  WriteBmp(in, kW, kH, Gradient);
  // "vt8" writes the pixels through the 12-colour palette, and "w" then writes the same palette as
  // a file.
  ASSERT_EQ(RunBatchCommands(run, {"o" + in, "+palette", "vcolors12", "vt8", "s" + out, "w" + pal}), 0);
  EXPECT_EQ(run.platform.ConsoleLines().back(), "saving palette: " + pal);
  const Expected e = ApplyStages(nullptr, nullptr, 12);
  // The hand-made pipeline must give all 12 entries, or the file comparison below would test a
  // shorter table.
  ASSERT_EQ(e.paletteEntries, 12);
  int bits = 0;
  EXPECT_EQ(ReadBmpPixels(out, bits), e.pixels);
  EXPECT_EQ(bits, 8);
  // The palette file must equal SerializePaletteFile applied to the full zero-filled table and a
  // count of 12.
  EXPECT_EQ(test::ReadFileBytes(pal), SerializePaletteFile(e.palette, 12));

  // A palette file written before any save still holds the palette of the stages run so far.
  AppRun run2;
  WriteBmp(run2.Path("in.bmp"), kW, kH, Gradient);
  // There is no "s" here, so the palette must come from running the stages when "w" is given.
  ASSERT_EQ(RunBatchCommands(run2, {"o" + run2.Path("in.bmp"), "+palette", "vcolors12", "w" + pal}), 0);
  EXPECT_EQ(test::ReadFileBytes(pal), SerializePaletteFile(e.palette, 12));
}

TEST(BatchStages, CustomPaletteAndColourMapFiles) {
  // Four colours, stored blue, green, red; the palette keeps 6 bits per component.
  const std::vector<uint8_t> four = {0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0};
  AppRun run;
  const std::string in = run.Path("in.bmp");
  WriteBmp(in, kW, kH, Gradient);
  test::WriteFileBytes(run.Path("four.pal"), four);
  test::WriteFileBytes(run.Path("four.map"), four);
  ASSERT_EQ(RunBatchCommands(run, {"o" + in, "l" + run.Path("four.pal"), "+custompal", "vt8",
                           "s" + run.Path("pal.bmp"), "-custompal", "m" + run.Path("four.map"),
                           "+depth", "+custommap", "vt24", "s" + run.Path("map.bmp")}),
            0);
  const std::vector<std::string>& lines = run.platform.ConsoleLines();
  EXPECT_EQ(lines[1], "loading palette: " + run.Path("four.pal"));
  EXPECT_EQ(lines[6], "loading color map: " + run.Path("four.map"));

  std::vector<uint32_t> palette;
  int size = 0;
  // The same bytes are parsed both as a palette and as a colour map, as the App does for "l" and
  // "m".
  ASSERT_EQ(ParsePaletteFile(four.data(), four.size(), palette, size), PaletteFileError::kNone);
  std::vector<uint8_t> map;
  int count = 0;
  ASSERT_EQ(ParseColorMapFile(four.data(), four.size(), map, count), PaletteFileError::kNone);
  ImageBuffers b;
  ASSERT_TRUE(AllocateImage(b, kW, kH));
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) b.image.Row(r)[c] = b.workingImage.Row(r)[c] = Gradient(c, r);
  ApplyCustomPalette(b.workingImage, kW, kH, size, palette);
  ColorReduction toMap;
  // In the batch run the map is used under "+depth" together with "+custommap". Here the flag is
  // set alone, with the reduction's default levels.
  toMap.optionFlags = kUseCustomColorMap;
  toMap.colorMap = map.data();
  toMap.colorMapCount = count;
  ReduceColorSpace(b.image, kW, kH, toMap);
  std::vector<uint32_t> viaPalette, viaMap;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      viaPalette.push_back(b.workingImage.Row(r)[c] & 0xFFFFFF);
      viaMap.push_back(b.image.Row(r)[c] & 0xFFFFFF);
    }
  int bits = 0;
  // The palette save is 8-bit because a custom palette stage is on. The map save is 24-bit.
  EXPECT_EQ(ReadBmpPixels(run.Path("pal.bmp"), bits), viaPalette);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(ReadBmpPixels(run.Path("map.bmp"), bits), viaMap);
}

TEST(BatchStages, FailuresNameTheFileOnTheErrorOutput) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> console;
    std::string error;
  } cases[] = {
      {"empty palette file",
       {"lempty.pal", "vt24"},
       {"loading palette: empty.pal", "Error: unrecognized file "},
       "kelvaro: empty.pal: empty file"},
      {"empty colour map",
       {"mempty.map"},
       {"loading color map: empty.map", "Error: unrecognized file "},
       "kelvaro: empty.map: empty file"},
      {"palette into a missing folder",
       {"wnowhere/p.pal"},
       {"saving palette: nowhere/p.pal", "Error: couldn't open file"},
       "kelvaro: nowhere/p.pal: couldn't create the file: No such file or directory"},
      {"palette without a name",
       {"w"},
       {"saving palette: ", "Canceled.                "},
       "kelvaro: w: no file name given"},
      {"image that is not one",
       {"onot.bmp"},
       {"opening file: not.bmp", "Error: unrecognized file "},
       "kelvaro: not.bmp: unrecognized file format or empty file"},
      {"8-bit save without a palette stage",
       {"vt8", "sout.bmp"},
       {"set format to  8", "saving file: out.bmp", "must be <=256 col palette"},
       "kelvaro: out.bmp: an 8-bit BMP needs a palette stage (+palette or +custompal) of 1 to "
       "256 colours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    test::WriteFileBytes(run.Path("not.bmp"), {'x', 'y', 'z'});
    test::WriteFileBytes(run.Path("empty.pal"), {});
    test::WriteFileBytes(run.Path("empty.map"), {});
    // The file names are relative, so the run works inside the test folder. The working directory
    // is put back before any expectation is checked, because it belongs to the whole process.
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(run.folder);
    const int code = RunBatchCommands(run, c.args);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(code, 1);
    // Each failure prints its own console message and puts exactly one line, with the file name
    // and the reason, on the error output.
    EXPECT_EQ(run.platform.ConsoleLines(), c.console);
    EXPECT_EQ(run.platform.ErrorLines(), std::vector<std::string>{c.error});
  }
}

// Every command line of --help, each with an argument a user would type for it: the argument
// parses to the command whose line it is, and no line of the command list is left without one.
TEST(BatchStages, UsageShowsEveryCommandAndItsExampleParses) {
  // Each case pairs an argument a user might type with the command line of --help it belongs to.
  struct Case {
    const char* example;
    const char* shape;  // how --help shows the command
  } cases[] = {
      {"ophoto.jpg", "o<file>"},
      {"o-", "o<file>"},
      {"sout.bmp", "s<file>"},
      {"s-", "s<file>"},
      {"r", "r"},
      {"4", "4"},
      {"p", "p"},
      {"lcga.pal", "l<file>"},
      {"mgrey.map", "m<file>"},
      {"wout.pal", "w<file>"},
      {"vt70", "vt<f>"},
      {"vt8", "vt<f>"},
      {"vq6", "vq<n>"},
      {"vQ85", "vQ<n>"},
      {"va128", "va<n>"},
      {"vh640", "vh<n>"},
      {"vv-5", "vv<n>"},
      {"vl800", "vl<n>"},
      {"fx", "fx"},
      {"fy", "fy"},
      {"tr", "tr"},
      {"tl", "tl"},
      {"c0,0,64,48", "c<x>,<y>,<w>,<h>"},
      {"k-3,2,10,10", "k<x>,<y>,<w>,<h>"},
      {"vcontrast-128", "vcontrast<n>"},
      {"vbrightness20", "vbrightness<n>"},
      {"vredadd1", "vredadd<n>"},
      {"vgreenadd-1", "vgreenadd<n>"},
      {"vblueadd0", "vblueadd<n>"},
      {"vdepth2", "vdepth<n>"},
      {"vredlevels4", "vredlevels<n>"},
      {"vgreenlevels8", "vgreenlevels<n>"},
      {"vbluelevels16", "vbluelevels<n>"},
      {"vcolors16", "vcolors<n>"},
      {"+adjust", "+adjust"},
      {"-depth", "+depth"},
      {"+intensity", "+intensity"},
      {"+grey", "+grey"},
      {"+gray", "+grey"},
      {"+dither", "+dither"},
      {"-fs", "+fs"},
      {"+palette", "+palette"},
      {"+custompal", "+custompal"},
      {"+custommap", "+custommap"},
      // Retro conversion.
      {"+refine", "+refine"},
      {"-perceptual", "+perceptual"},
      {"+bayer4", "+bayer4"},
      {"+bayer8", "+bayer8"},
      {"+bluenoise", "+bluenoise"},
      {"+floyd", "+floyd"},
      {"+atkinson", "+atkinson"},
      {"+sierralite", "+sierralite"},
      {"-jjn", "+jjn"},
      {"+serpentine", "+serpentine"},
      {"vstrength50", "vstrength<n>"},
      {"+cga", "+cga"},
      {"+cga0", "+cga0"},
      {"+cga0h", "+cga0h"},
      {"+cga1", "+cga1"},
      {"+cga1h", "+cga1h"},
      {"+cga5", "+cga5"},
      {"+cga5h", "+cga5h"},
      {"+ega", "+ega"},
      {"+c64", "+c64"},
      {"+nes", "+nes"},
      {"+gameboy", "+gameboy"},
      {"+pico8", "+pico8"},
      {"-zx", "+zx"},
      {"-orient", "+orient"},
      {"-meta", "+meta"},
  };
  const std::string usage = BatchUsage();
  // The command list: from the heading to the first line that does not start with two blanks
  // and a command.
  std::vector<std::string> listed;
  // Finds the heading of the command list. The lines that follow are read until one no longer
  // starts with two blanks.
  size_t at = usage.find("Batch commands");
  ASSERT_NE(at, std::string::npos);
  for (at = usage.find('\n', at) + 1; at < usage.size();) {
    const size_t end = usage.find('\n', at);
    const std::string line = usage.substr(at, end - at);
    at = end + 1;
    if (line.rfind("  ", 0) != 0) break;
    // A third blank marks a continuation of the line above. "  +<switch>" is a heading inside the
    // list, not a command.
    if (line[2] == ' ' || line.rfind("  +<switch>", 0) == 0) continue;  // continued, heading
    listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  std::set<std::string> shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    BatchArgument parsed;
    std::string reason;
    ASSERT_TRUE(ParseBatchArgument(c.example, parsed, reason)) << reason;
    // The line that shows the parsed command is the one named for the example.
    const std::string word = parsed.command->help ? parsed.command->word : "grey";
    const std::string shape = c.shape;
    // Switch shapes begin with "+", so the comparison skips it. "+depth" compared with the word
    // "depth" uses shape.substr(1, 5), and "vt<f>" compared with "vt" uses substr(0, 2).
    EXPECT_EQ(shape.substr(shape[0] == '+', word.size()), word);
    // The shape must be a line actually present in the parsed command list.
    EXPECT_NE(std::find(listed.begin(), listed.end(), shape), listed.end());
    shown.insert(shape);
  }
  // The reverse check: each listed command line needs at least one example above.
  for (const std::string& s : listed) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(shown.count(s)) << "a command of --help has no example here";
  }
  // The usage text must also contain the exit code section and the two environment variables.
  EXPECT_NE(usage.find("\nExit codes: 0"), std::string::npos);
  EXPECT_NE(usage.find("  KELVARO_CLIPBOARD"), std::string::npos);
  EXPECT_NE(usage.find("  XDG_CONFIG_HOME"), std::string::npos);
}

}  // namespace
}  // namespace kelvaro
