// Batch reach of the retro conversion: dither kinds, strength, serpentine, the refined palette,
// built-in palettes and palette files with headers, in whole runs on the headless platform.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/batch.h"
#include "formats/bmp.h"
#include "formats/palette_file.h"
#include "formats/palette_formats.h"
#include "pipeline/builtin_palettes.h"
#include "pipeline/dither.h"
#include "pipeline/palette_refine.h"
#include "platform/file.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;

// Packs one pixel as red c*6, green r*10 and blue (c*r*3)&255, so each channel changes across the
// image. For example, c=10 and r=5 give red 60, green 50 and blue 150, which is 0x3C3296. Within
// kW x kH the largest red is 39*6=234 and the largest green is 23*10=230, so no channel spills
// into the next byte.
uint32_t Gradient(int c, int r) {
  return static_cast<uint32_t>((c * 6) << 16 | (r * 10) << 8 | ((c * r * 3) & 255));
}
// The size of the test image; Gradient and both helpers below assume these bounds.
constexpr int kW = 40, kH = 24;

using test::RunBatchCommands;

// Keeps the shared reader's pixel list and drops the bit count it reports, since these tests
// compare only colours.
std::vector<uint32_t> ReadBmpPixels(const std::string& path) {
  int bitCount = 0;
  return test::ReadBmpPixels(path, bitCount);
}

// Builds in memory the same image that WriteBmp(in, kW, kH, Gradient) puts on disk, as the start
// for the expected results. EXPECT_TRUE stands here instead of ASSERT_TRUE because gtest's ASSERT
// macros can only be used in functions that return void.
ImageBuffer GradientImage() {
  ImageBuffer image;
  EXPECT_TRUE(image.Allocate(kW, kH));
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) image.Row(r)[c] = Gradient(c, r);
  return image;
}

// Flattens the image row by row, top row first and left to right, and masks off the top byte. The
// result can then be compared with the RGB values the BMP reader returns.
std::vector<uint32_t> Pixels(const ImageBuffer& image) {
  std::vector<uint32_t> out;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) out.push_back(image.Row(r)[c] & 0xFFFFFF);
  return out;
}

// Each case gives one batch argument, the exact console line it must print, and a predicate on the
// App state afterwards. The cases are handed to test::ExpectBatchCases.
TEST(BatchRetro, EverySwitchAndValuePrintsOneLineAndSetsTheState) {
  using Case = test::BatchCase;
  std::vector<Case> cases = {
      {"+refine", "switch refine on", [](const App& a) { return a.HasOption(kRefinePalette); }},
      {"+perceptual", "switch perceptual on", [](const App& a) { return a.HasOption(kPerceptual); }},
      {"+serpentine", "switch serpentine on", [](const App& a) { return a.HasOption(kSerpentine); }},
      {"vstrength40", "set dither strength to  40",
       [](const App& a) { return a.params.ditherStrength == 40; }},
  };
  // Starts at 1 because kind 0 is the state the dither kind returns to when the chosen kind is
  // switched off (checked below), so it has no switch of its own.
  for (int k = 1; k < kDitherKindCount; ++k) {
    // The switch word is taken from DitherKindName, so each kind's argument is "+" followed by
    // that name.
    const std::string name = DitherKindName(DitherKindOf(k));
    cases.push_back({"+" + name, "switch " + name + " on",
                     [k](const App& a) { return a.params.ditherKind == k; }});
  }
  for (const BuiltinPalette& p : BuiltinPalettes()) {
    cases.push_back({std::string("+") + p.name, std::string("loading palette: ") + p.name + " (built in)",
                     [&p](const App& a) {
                       // Loading a built-in palette must turn on the custom palette stage, copy
                       // the palette's colours into the 8-bit list and set the palette size to
                       // their count.
                       return a.HasOption(kUseCustomPalette) && a.palettes.paletteColors == p.colors &&
                              a.params.paletteSize == static_cast<int>(p.colors.size());
                     }});
  }
  test::ExpectBatchCases(cases);
  // "-" of the chosen kind returns to none; "-" of another kind leaves it.
  AppRun run;
  RunBatchCommands(run, {"+atkinson", "-floyd"});
  EXPECT_EQ(run.app->params.ditherKind, static_cast<int>(DitherKind::kAtkinson));
  AppRun run2;
  RunBatchCommands(run2, {"+atkinson", "-atkinson"});
  EXPECT_EQ(run2.app->params.ditherKind, 0);
}

// A saved image holds exactly what the kernels give for the same settings.
TEST(BatchRetro, SavesHoldTheDitheredStages) {
  // The expected-result lambdas below use this reference, so the run is compared with the kernels
  // applied to exactly these colours.
  const BuiltinPalette& pico8 = *FindBuiltinPalette("pico8");
  // Each case holds its batch commands and a function that turns a fresh gradient into what the
  // saved file must contain.
  struct Case {
    const char* what;
    std::vector<std::string> commands;
    std::function<void(ImageBuffer&)> expected;
  } cases[] = {
      {"PICO-8 with blue noise",
       {"+pico8", "+bluenoise"},
       [&](ImageBuffer& im) {
         // The commands set no strength and no serpentine, so the run is expected to dither at
         // strength 100 without serpentine; the call spells those values out.
         ApplyPaletteColors(im, kW, kH, pico8.colors, {DitherKind::kBlueNoise, false, 100});
       }},
      {"depth 2 with Jarvis-Judice-Ninke, serpentine, 60 %",
       {"+depth", "vdepth2", "+jjn", "+serpentine", "vstrength60"},
       [](ImageBuffer& im) {
         ColorReduction r;
         // "vdepth2" gives two levels on each of the three channels.
         r.redLevels = r.greenLevels = r.blueLevels = 2;
         ReduceColorSpaceDithered(im, kW, kH, r, {DitherKind::kJarvisJudiceNinke, true, 60});
       }},
      {"refined palette of 6 with Sierra Lite",
       {"+palette", "+refine", "vcolors6", "+sierralite"},
       [](ImageBuffer& im) {
         // The refined palette is built from the unreduced gradient, which is the image the
         // palette stage receives when no earlier stage is on.
         const std::vector<uint32_t> colors = GenerateRefinedPalette(im, kW, kH, 6);
         ApplyPaletteColors(im, kW, kH, colors, {DitherKind::kSierraLite, false, 100});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    // Each case gets a fresh AppRun, so settings never carry over between cases.
    const std::string in = run.Path("in.bmp"), out = run.Path("out.bmp");
    test::WriteBmp(in, kW, kH, Gradient);
    std::vector<std::string> args = {"o" + in};
    args.insert(args.end(), c.commands.begin(), c.commands.end());
    // The 24-bit format stores the RGB result as it is, with no palette stage needed, unlike an
    // 8-bit save.
    args.push_back("vt24");
    args.push_back("s" + out);
    // ASSERT stops this case on a non-zero exit, since the output file would then be missing or
    // partial.
    ASSERT_EQ(RunBatchCommands(run, args), 0);
    ImageBuffer expected = GradientImage();
    c.expected(expected);
    EXPECT_EQ(ReadBmpPixels(out), Pixels(expected));
  }
}

// A .gpl palette keeps its full 8-bit colours: #FF004D stays FF004D (a headerless palette keeps
// 6 bits, which would give FC004C). Written back as .hex, .gpl, .act and .psppalette it reads the
// same.
TEST(BatchRetro, PaletteFilesWithHeadersLoadAndSaveFullColours) {
  AppRun run;
  const std::string in = run.Path("in.bmp"), out = run.Path("out.bmp"), gpl = run.Path("p.gpl");
  test::WriteBmp(in, kW, kH, Gradient);
  // The "#" line carries no colour, and the word after the first triplet is a name. The triplets
  // 255 0 77, 0 0 0 and 41 173 255 are the three colours listed below.
  const std::string text = "GIMP Palette\nName: three\n#\n255 0 77 red\n0 0 0\n41 173 255\n";
  test::WriteFileBytes(gpl, {text.begin(), text.end()});
  // After "l" the palette is held but unused until "+custompal" turns the stage on. The four "w"
  // commands then write it out in the format each extension asks for.
  ASSERT_EQ(RunBatchCommands(run, {"o" + in, "l" + gpl, "+custompal", "vt24", "s" + out,
                           "w" + run.Path("o.hex"), "w" + run.Path("o.gpl"),
                           "w" + run.Path("o.act"), "w" + run.Path("o.psppalette")}),
            0);
  const std::vector<uint32_t> colors = {0xFF004D, 0x000000, 0x29ADFF};
  std::set<uint32_t> used;
  for (uint32_t p : ReadBmpPixels(out)) used.insert(p);
  // The set of pixel colours must equal the palette exactly. Every palette entry occurs in the
  // converted gradient, and the image holds no other value, 6-bit forms included.
  EXPECT_EQ(used, std::set<uint32_t>(colors.begin(), colors.end()));
  for (const char* name : {"o.hex", "o.gpl", "o.act", "o.psppalette"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(run.Path(name));
    // The format is found from the bytes together with the file name, so each written file is read
    // back as the kind its extension named.
    const PaletteFormat format = DetectPaletteFormat(bytes.data(), bytes.size(), name);
    std::vector<uint32_t> back;
    ASSERT_EQ(ParsePaletteColors(format, bytes.data(), bytes.size(), back).error,
              PaletteParseError::kNone);
    EXPECT_EQ(back, colors);
  }
}

// A damaged palette file ends the run with its reason and leaves the palette as it was; a
// headerless palette file loads exactly as before and forgets the 8-bit colours.
TEST(BatchRetro, DamagedPaletteFilesChangeNothing) {
  AppRun run;
  const std::string bad = run.Path("bad.gpl");
  const std::string text = "GIMP Palette\n1 2 3\n4 5 six\n";
  test::WriteFileBytes(bad, {text.begin(), text.end()});
  EXPECT_EQ(RunBatchCommands(run, {"+pico8", "l" + bad}), 1);
  EXPECT_EQ(run.platform.ErrorLines(),
            std::vector<std::string>{"kelvaro: " + bad +
                                     ": GIMP palette line 3: expected red green blue, each 0..255"});
  EXPECT_EQ(run.platform.ConsoleLines().back(), "Error: data decode error ");
  // The failed load must leave the pico8 palette loaded by "+pico8", with its 16 colours, in
  // place.
  EXPECT_EQ(run.app->palettes.paletteColors, FindBuiltinPalette("pico8")->colors);
  EXPECT_EQ(run.app->params.paletteSize, 16);

  AppRun run2;
  const std::string raw = run2.Path("raw.pal");
  // Six bytes with no header hold two colours of three bytes each, so the palette size becomes 2.
  test::WriteFileBytes(raw, {0x4D, 0x00, 0xFF, 0x00, 0x00, 0x00});
  ASSERT_EQ(RunBatchCommands(run2, {"+pico8", "l" + raw}), 0);
  // Loading a headerless file clears the 8-bit colour list that "+pico8" had filled.
  EXPECT_TRUE(run2.app->palettes.paletteColors.empty());
  std::vector<uint32_t> expected(kPaletteCapacity, 0);
  int size = 0;
  const std::vector<uint8_t> bytes = test::ReadFileBytes(raw);
  // The entries parsed here directly by ParsePaletteFile are what the App must hold after loading
  // the same bytes.
  ASSERT_EQ(ParsePaletteFile(bytes.data(), bytes.size(), expected, size), PaletteFileError::kNone);
  EXPECT_EQ(run2.app->params.paletteSize, 2);
  EXPECT_EQ(run2.app->palettes.palette[0], expected[0]);
  EXPECT_EQ(run2.app->palettes.palette[1], expected[1]);

  // More than 256 colours cannot go into an Adobe table: the run ends and writes nothing.
  AppRun run3;
  // "vcolors300" sets a generated palette of 300 entries. The ".act" write must refuse it before
  // creating the file.
  EXPECT_EQ(RunBatchCommands(run3, {"+palette", "vcolors300", "w" + run3.Path("x.act")}), 1);
  EXPECT_FALSE(std::filesystem::exists(run3.Path("x.act")));
  ASSERT_EQ(run3.platform.ErrorLines().size(), 1u);
  EXPECT_EQ(run3.platform.ErrorLines()[0],
            "kelvaro: " + run3.Path("x.act") + ": Adobe colour table: at most 256 colours, the palette has 300");
}

// The refined palette beats the merge on squared error and keeps its 8-bit colours.
TEST(BatchRetro, RefinedPaletteHasLowerErrorThanTheMerge) {
  ImageBuffer source = GradientImage();
  // error[0] holds the run without "+refine" and error[1] the run with it.
  double error[2];
  for (int refine = 0; refine < 2; ++refine) {
    AppRun run;
    const std::string in = run.Path("in.bmp"), out = run.Path("out.bmp");
    test::WriteBmp(in, kW, kH, Gradient);
    std::vector<std::string> args = {"o" + in, "+palette", "vcolors8", "vt24", "s" + out};
    // Inserting at position 2 puts "+refine" right after "+palette", giving o, +palette, +refine,
    // vcolors8, vt24, s.
    if (refine) args.insert(args.begin() + 2, "+refine");
    ASSERT_EQ(RunBatchCommands(run, args), 0);
    ImageBuffer saved;
    ASSERT_TRUE(saved.Allocate(kW, kH));
    const std::vector<uint32_t> pixels = ReadBmpPixels(out);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kW * kH));
    // Rebuilds an image from the row-major list: pixel (r, c) sits at r*kW+c, so r=1, c=0 is index
    // 40.
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) saved.Row(r)[c] = pixels[static_cast<size_t>(r * kW + c)];
    // Both runs are measured against the same unconverted gradient, so the two errors can be
    // compared.
    error[refine] = MeanSquaredError(source, saved, kW, kH);
    std::set<uint32_t> used(pixels.begin(), pixels.end());
    // Eight colours were asked for, so no saved image may use more than eight distinct values.
    EXPECT_LE(used.size(), 8u);
    if (refine) {
      EXPECT_EQ(run.app->palettes.paletteColors.size(), 8u);
      // With refine on, every saved colour must appear unchanged in the App's 8-bit palette list.
      for (uint32_t p : used)
        EXPECT_NE(std::find(run.app->palettes.paletteColors.begin(),
                            run.app->palettes.paletteColors.end(), p),
                  run.app->palettes.paletteColors.end());
    }
  }
  EXPECT_LT(error[1], error[0]);
}

// An 8-bit BMP of a palette with 8-bit colours holds those colours, not their 6-bit keys: the
// same pixels as the 24-bit save.
TEST(BatchRetro, EightBitBmpKeepsTheFullColours) {
  AppRun run;
  const std::string in = run.Path("in.bmp");
  test::WriteBmp(in, kW, kH, Gradient);
  // The same state is saved twice, first as 8-bit and then as 24-bit. Equal pixels show that the
  // 8-bit file's colour table holds the same values as the 24-bit pixels.
  ASSERT_EQ(RunBatchCommands(run, {"o" + in, "+pico8", "+floyd", "vt8", "s" + run.Path("8.bmp"), "vt24",
                           "s" + run.Path("24.bmp")}),
            0);
  const std::vector<uint32_t> eight = ReadBmpPixels(run.Path("8.bmp"));
  EXPECT_EQ(eight, ReadBmpPixels(run.Path("24.bmp")));
  const std::vector<uint32_t>& pico8 = FindBuiltinPalette("pico8")->colors;
  for (uint32_t p : std::set<uint32_t>(eight.begin(), eight.end()))
    EXPECT_NE(std::find(pico8.begin(), pico8.end(), p), pico8.end()) << std::hex << p;
}

TEST(BatchRetro, HelpListsTheNewWords) {
  // The usage text must mention each retro switch, value, palette name and palette file extension,
  // and the example "+pico8 +bluenoise".
  const std::string help = BatchUsage();
  for (const char* word : {"+refine", "+perceptual", "+serpentine", "vstrength<n>", "+bluenoise",
                           "+jjn", "pico8", "gameboy", "cga1h", ".gpl", ".act", ".hex",
                           "+pico8 +bluenoise"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace kelvaro
