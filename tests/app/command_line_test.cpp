// The program as a command-line tool: --help and --version, the README's worked examples, the
// error output and exit codes, and parallel runs from one program folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/batch.h"
#include "app/startup.h"
#include "app/version.h"
#include "formats/bmp.h"
#include "formats/palette_file.h"
#include "jpeg/dct_basis.h"
#include "jpeg/jpeg_decoder.h"
#include "pipeline/color_reduce.h"
#include "pipeline/palette.h"
#include "pipeline/view.h"
#include "platform/file.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(KELVARO_BINARY_DIR) + "/kelvaro";
const std::string kSample = std::string(KELVARO_SOURCE_DIR) + "/samples/kodim23-small.bmp";
const std::string kCgaPalette = std::string(KELVARO_SOURCE_DIR) + "/samples/cga16.pal";

std::string Quote(const std::string& s) { return test::ShellQuote(s); }
std::string ReadText(const std::string& path) { return test::ReadTextFile(path); }
using test::ProgramResult;

ProgramResult RunProgram(const std::string& folder, const std::string& arguments,
                         const std::string& environment = "") {
  return test::RunProgram(kProgram, folder, arguments, environment);
}

#define REQUIRE_PROGRAM() \
  if (!fs::exists(kProgram)) GTEST_SKIP() << "the program is not built"

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CommandLine, HelpAndVersionPrintAndCreateNothing) {
  REQUIRE_PROGRAM();
  const std::string folder = test::MakeTempFolder("help");
  const bool iniBefore = fs::exists(std::string(KELVARO_BINARY_DIR) + "/KELVARO.INI");
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    ProgramResult r = RunProgram(folder, option);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, BatchUsage());
    EXPECT_EQ(r.err, "");
  }
  ProgramResult r = RunProgram(folder, "--version");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string("kelvaro ") + kVersion + "\n");
  // A mistyped option is a wrong command line: exit 2, no window, no file.
  r = RunProgram(folder, "--hepl");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kelvaro: unknown option --hepl; kelvaro --help lists the options\n");
  EXPECT_TRUE(FolderEntries(folder).empty());  // no settings, no clipboard, no config folder
  EXPECT_EQ(fs::exists(std::string(KELVARO_BINARY_DIR) + "/KELVARO.INI"), iniBefore);
  fs::remove_all(folder);
}

// The names a --help text lists: on each line indented by exactly two blanks, the column
// before the first gap of two blanks, split at ", " and " | "; a usage line ("  kelvaro each
// ...") is a name as a whole. Indented lines without a gap are prose. Placeholders lose their
// angle brackets ("o<file>" -> "ofile"), as the manual page sets them in italics right after
// the letter.
std::vector<std::string> HelpNames(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    line = line.substr(2);
    const size_t end = line.find("  ");
    if (end == std::string::npos && line.rfind("kelvaro ", 0) != 0) continue;
    std::string column = line.substr(0, end);
    for (const std::string separator : {", ", " | "}) {
      for (size_t at; (at = column.find(separator)) != std::string::npos;) {
        column.replace(at, separator.size(), "\n");
      }
    }
    std::istringstream parts(column);
    for (std::string name; std::getline(parts, name);) {
      std::erase(name, '<');
      std::erase(name, '>');
      names.push_back(name);
    }
  }
  return names;
}

// The text of a manual page as it reads: comments dropped, macro names dropped (their
// arguments joined as the alternating-font macros set them), font changes and escapes removed,
// blanks collapsed, angle brackets dropped as in HelpNames.
std::string ManPageText(const std::string& troff) {
  std::string text;
  std::istringstream lines(troff);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".\\\"", 0) == 0) continue;
    if (!line.empty() && line[0] == '.') {
      const size_t space = line.find(' ');
      const std::string macro = line.substr(1, space == std::string::npos ? line.npos : space - 1);
      std::string arguments = space == std::string::npos ? "" : line.substr(space + 1);
      const bool alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != line.npos &&
                               std::string("BIR").find(macro[1]) != line.npos;
      std::string joined;
      bool quoted = false;
      for (char c : arguments) {
        if (c == '"') {
          quoted = !quoted;
        } else if (c == ' ' && !quoted && alternating) {
          continue;
        } else {
          joined += c;
        }
      }
      line = joined;
    }
    text += line + " ";
  }
  for (const char* escape : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"}) {
    for (size_t at; (at = text.find(escape)) != std::string::npos;) text.erase(at, 3);
  }
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  std::erase(text, '<');
  std::erase(text, '>');
  std::string collapsed;
  for (char c : text) {
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += c;
  }
  return collapsed;
}

// Whether `name` stands in `text` as a word of its own (no letter or digit either side).
bool HasWord(const std::string& text, const std::string& name) {
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool startsClean = at == 0 || !isWordChar(text[at - 1]) || !isWordChar(name.front());
    const size_t after = at + name.size();
    const bool endsClean = after == text.size() || !isWordChar(text[after]) || !isWordChar(name.back());
    if (startsClean && endsClean) return true;
  }
  return false;
}

TEST(CommandLine, ManualPageNamesEverythingHelpLists) {
  REQUIRE_PROGRAM();
  const std::string folder = test::MakeTempFolder("manual");
  const ProgramResult help = RunProgram(folder, "--help");
  fs::remove_all(folder);
  ASSERT_EQ(help.exitCode, 0);
  const std::vector<std::string> names = HelpNames(help.out);
  // The parse finds the options, the batch commands and the environment variables.
  for (const std::string expected : {"kelvaro --version", "-h", "ofile", "fy", "vcontrastn",
                                     "+custommap", "KELVARO_MAX_PIXELS", "--fail-fast"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  const std::string manual =
      ManPageText(ReadText(std::string(KELVARO_SOURCE_DIR) + "/docs/kelvaro.1.in"));
  for (const std::string& name : names) {
    EXPECT_TRUE(HasWord(manual, name)) << "kelvaro --help lists \"" << name
                                       << "\" but the manual page docs/kelvaro.1.in does not";
  }
  // A name the manual does not have is found missing.
  EXPECT_FALSE(HasWord(manual, "vsepian"));
  EXPECT_FALSE(HasWord(ManPageText(".B ofile\n"), "o"));
}

TEST(CommandLine, FailuresGoToStderrWithTheFileAndTheExitCodeSaysWhich) {
  REQUIRE_PROGRAM();
  const std::string folder = test::MakeTempFolder("stderr");
  // A PNG signature and the start of a chunk header, then nothing.
  test::WriteFileBytes(folder + "/cut.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0});
  struct Case {
    std::string arguments;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {"batch oabsent.bmp r", 1, "opening file: absent.bmp\r\nError: couldn't open file\r\n",
       "kelvaro: absent.bmp: No such file or directory\n"},
      {"batch ocut.png", 1, "opening file: cut.png\r\nError: data decode error \r\n",
       "kelvaro: cut.png: file ended early\n"},
      {"batch vt24 snowhere/x.bmp", 1,
       "set format to  24\r\nsaving file: nowhere/x.bmp\r\nError: couldn't open file\r\n",
       "kelvaro: nowhere/x.bmp: No such file or directory\n"},
      {"batch +sepia", 1, "invalid argument: +sepia\r\n",
       "kelvaro: +sepia: unknown switch; kelvaro --help lists them\n"},
      {"batch", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ProgramResult r = RunProgram(folder, c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  fs::remove_all(folder);
}

// --- The README's worked examples ---------------------------------------------------------

// Decodes an image file with the codec kernels into b.image.
void DecodeWithKernels(const std::string& path, ImageBuffers& b) {
  File f;
  ASSERT_TRUE(f.OpenReadOnly(path));
  const uint16_t signature = f.ReadU16LE();
  if (signature == 0x4D42) {
    int bits = 0;
    ASSERT_EQ(ReadBmpImage(f, b, bits), BmpReadError::kNone);
  } else {
    ASSERT_EQ(signature, 0xD8FF);
    auto basis = std::make_unique<DctBasisTable>();
    BuildDctBasisTable(*basis);
    auto state = std::make_unique<JpegDecoderState>();
    ASSERT_EQ(DecodeJpegImage(f, b, *state, *basis), kStatusFileLoaded);
  }
}

struct WorkedExample {
  const char* name;
  // The commands between the open and the save, and the format.
  std::vector<std::string> commands;
  int bitCount;
  // The stages called directly on the working image.
  std::function<void(ImageBuffers&)> stages;
};

std::vector<WorkedExample> WorkedExamples() {
  return {
      {"2 levels with Floyd-Steinberg, then a generated 16-colour palette, 8-bit BMP",
       {"+depth", "vdepth2", "+dither", "+fs", "+palette", "vcolors16", "vt8"},
       8,
       [](ImageBuffers& b) {
         ColorReduction r;
         r.redLevels = r.greenLevels = r.blueLevels = 2;
         r.optionFlags = kDithering | kFloydSteinberg;
         ReduceColorSpace(b.workingImage, b.imageWidth, b.imageHeight, r);
         std::vector<uint32_t> palette(kPaletteCapacity);
         PaletteWorkspace ws;
         GeneratePalette(b.workingImage, b.imageWidth, b.imageHeight, 16, palette, ws);
       }},
      {"greyscale, 4 levels, ordered dither",
       {"+depth", "+grey", "vdepth4", "+dither", "vt24"},
       24,
       [](ImageBuffers& b) {
         ColorReduction r;
         r.redLevels = r.greenLevels = r.blueLevels = 4;
         r.optionFlags = kGreyscale | kDithering;
         ReduceColorSpace(b.workingImage, b.imageWidth, b.imageHeight, r);
       }},
      {"through a custom palette file",
       {"l" + kCgaPalette, "+custompal", "vt8"},
       8,
       [](ImageBuffers& b) {
         std::vector<uint8_t> bytes = test::ReadFileBytes(kCgaPalette);
         std::vector<uint32_t> palette;
         int size = 0;
         ASSERT_EQ(ParsePaletteFile(bytes.data(), bytes.size(), palette, size),
                   PaletteFileError::kNone);
         ApplyCustomPalette(b.workingImage, b.imageWidth, b.imageHeight, size, palette);
       }},
  };
}

// Checks that `output` is a BMP of `bitCount` bits whose pixels are the example's stages applied
// directly to the decoded input.
void ExpectStagesResult(const std::string& input, const WorkedExample& example,
                        const std::string& output) {
  ImageBuffers expected;
  DecodeWithKernels(input, expected);
  CopyToWorkingImage(expected);
  example.stages(expected);

  ImageBuffers got;
  File f;
  ASSERT_TRUE(f.OpenReadOnly(output));
  ASSERT_EQ(f.ReadU16LE(), 0x4D42);
  int bits = 0;
  ASSERT_EQ(ReadBmpImage(f, got, bits), BmpReadError::kNone);
  EXPECT_EQ(bits, example.bitCount);
  ASSERT_EQ(got.imageWidth, expected.imageWidth);
  ASSERT_EQ(got.imageHeight, expected.imageHeight);
  int64_t differing = 0;
  for (int r = 0; r < got.imageHeight; ++r)
    for (int c = 0; c < got.imageWidth; ++c)
      differing += (got.image.Row(r)[c] & 0xFFFFFF) != (expected.workingImage.Row(r)[c] & 0xFFFFFF);
  EXPECT_EQ(differing, 0);
}

TEST(CommandLine, WorkedExamplesInProcessMatchTheStageFunctions) {
  for (const WorkedExample& example : WorkedExamples()) {
    SCOPED_TRACE(example.name);
    test::AppRun run;
    std::vector<std::string> args = {"batch", "o" + kSample};
    args.insert(args.end(), example.commands.begin(), example.commands.end());
    args.push_back("s" + run.Path("out.bmp"));
    run.Start(args);
    ASSERT_EQ(run.Run(), 0);
    ExpectStagesResult(kSample, example, run.Path("out.bmp"));
  }
}

// The first `count` worked examples run by the program on `input`.
void ExpectExamplesThroughTheProgram(const std::string& input, size_t count) {
  const std::string folder = test::MakeTempFolder("examples");
  const std::vector<WorkedExample> examples = WorkedExamples();
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(input + ": " + examples[i].name);
    std::string arguments = "batch " + Quote("o" + input);
    for (const std::string& c : examples[i].commands) arguments += " " + Quote(c);
    arguments += " sout.bmp";
    ProgramResult r = RunProgram(folder, arguments);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    ExpectStagesResult(input, examples[i], folder + "/out.bmp");
  }
  fs::remove_all(folder);
}

TEST(CommandLine, WorkedExamplesThroughTheProgramMatchTheStageFunctions) {
  REQUIRE_PROGRAM();
  ExpectExamplesThroughTheProgram(kSample, 3);
}

// A full-size camera JPEG through the first example.
TEST(CommandLine, WorkedExampleThroughTheProgramOnACameraPhoto) {
  REQUIRE_PROGRAM();
  KELVARO_REQUIRE_CORPUS();
  ExpectExamplesThroughTheProgram(test::CorpusPath("photos/42_IndexError.jpg"), 1);
}

// --- Parallel runs ----------------------------------------------------------------------------

TEST(CommandLine, EightConversionsAtOnceEqualASerialRun) {
  REQUIRE_PROGRAM();
  const std::string folder = test::MakeTempFolder("parallel");
  // Eight different photos: the sample, each turned by its own contrast and halved or not.
  std::vector<std::string> inputs;
  for (int i = 0; i < 8; ++i) {
    const std::string in = folder + "/in" + std::to_string(i) + ".bmp";
    ProgramResult r = RunProgram(folder, "batch " + Quote("o" + kSample) + " +adjust vcontrast" +
                                             std::to_string(i * 12) + (i % 2 ? " 4" : "") +
                                             " vt24 " + Quote("s" + in));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    inputs.push_back(in);
  }
  // A clipboard of this run pasted into every picture: 2 x 2 pixels.
  test::WriteFileBytes(folder + "/clip.tmp", {2,   0,  0,  0, 2,  0,   0,  0, 1,  1,  1,   0,
                                              200, 10, 10, 0, 10, 200, 10, 0, 10, 10, 200, 0});
  const std::string conversion = "vh7 vv9 p +depth vdepth2 +dither +fs +palette vcolors16 vt8";
  auto commandFor = [&](const std::string& in, const std::string& out) {
    return "batch " + Quote("o" + in) + " " + conversion + " " + Quote("s" + out);
  };
  const std::string environment = "KELVARO_CLIPBOARD=" + Quote(folder + "/clip.tmp");
  for (int i = 0; i < 8; ++i) {
    ProgramResult r = RunProgram(
        folder,
        commandFor(inputs[static_cast<size_t>(i)], folder + "/serial" + std::to_string(i) + ".bmp"),
        environment);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The same eight at once, started by xargs from one list.
  {
    std::ofstream list(folder + "/jobs.txt");
    for (int i = 0; i < 8; ++i) list << i << "\n";
  }
  const std::string command = "cd " + Quote(folder) + " && env " + environment +
                              " xargs -P 8 -I N " + Quote(kProgram) + " batch oinN.bmp " +
                              conversion + " sparallelN.bmp < jobs.txt > log.txt 2>&1";
  ASSERT_EQ(test::RunCommand(command), 0) << ReadText(folder + "/log.txt");
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> serial =
        test::ReadFileBytes(folder + "/serial" + std::to_string(i) + ".bmp");
    ASSERT_GT(serial.size(), 1078u);
    EXPECT_EQ(test::ReadFileBytes(folder + "/parallel" + std::to_string(i) + ".bmp"), serial);
  }
  // Batch runs leave nothing in the program's folder or the user's.
  EXPECT_FALSE(fs::exists(folder + "/config"));
  fs::remove_all(folder);
}

// Eight first starts of the program at once, all in one fresh program folder: every one sees the
// template's mode (a half-written settings file would give another screen), and the file ends up
// whole.
TEST(CommandLine, FirstStartsAtOnceShareOneWholeSettingsFile) {
  const std::string headless = std::string(KELVARO_BINARY_DIR) + "/kelvaro_headless";
  if (!fs::exists(headless)) GTEST_SKIP() << "kelvaro_headless is not built";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = test::MakeTempFolder("firststart");
    fs::copy_file(headless, folder + "/kelvaro_headless");
    fs::permissions(folder + "/kelvaro_headless", fs::perms::owner_all);
    const std::string command = "cd " + Quote(folder) + " && seq 0 7 | HOME=" + Quote(folder) +
                                " xargs -P 8 -I N ./kelvaro_headless screenN.ppm '' > log.txt 2>&1";
    ASSERT_EQ(test::RunCommand(command), 0) << ReadText(folder + "/log.txt");
    for (int i = 0; i < 8; ++i) {
      const std::string screen = ReadText(folder + "/screen" + std::to_string(i) + ".ppm");
      EXPECT_EQ(screen.substr(0, 11), "P6\n800 600\n") << i;
    }
    std::string expected;
    for (const char* line : kSettingsTemplate) expected += std::string(line) + "\r\n";
    EXPECT_EQ(ReadText(folder + "/KELVARO.INI"), expected);
    // No temporary file is left behind.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u + 8u + 1u + 1u);  // program, screens, log, settings
    fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace kelvaro
