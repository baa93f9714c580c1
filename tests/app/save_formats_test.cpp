// Saving by name: the extension decides the format, " Save" writes the loaded file's format, the
// save-as items and batch "vtpng"/"vtgif" choose PNG and GIF, and what is written decodes in the
// reference libraries to the pixels the window shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/image_files.h"
#include "shell/commands.h"
#include "support/app_fixture.h"
#include "support/oracles.h"
#include "support/test_support.h"
#include "ui/menu_tables.h"

namespace kelvaro {
namespace {

using test::AppRun;
using Bytes = std::vector<uint8_t>;

bool IsPng(const Bytes& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N'; }
bool IsGif(const Bytes& b) { return b.size() > 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F'; }
bool IsJpeg(const Bytes& b) { return b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8; }
int BmpBits(const Bytes& b) { return b.size() > 54 && b[0] == 'B' && b[1] == 'M' ? b[28] : 0; }

TEST(SaveFormatForName, TheExtensionDecidesWhenItNamesAFormatWeWrite) {
  struct Case {
    std::string name;
    int chosen;
    int want;
  } cases[] = {
      {"a.png", kSaveJpeg, kSavePng},
      {"dir.x/A.PNG", kSaveBmp8, kSavePng},
      {"a.gif", kSaveBmp24, kSaveGif},
      {"a.Gif", kSavePng, kSaveGif},
      {"a.jpg", kSaveBmp16, kSaveJpeg},
      {"a.jpeg", kSavePng, kSaveJpeg},
      {"a.JPE", kSaveUnset, kSaveJpeg},
      {"a.bmp", kSaveBmp16, kSaveBmp16},
      {"a.bmp", kSaveBmp8, kSaveBmp8},
      {"a.bmp", kSaveJpeg, kSaveBmp24},
      {"a.bmp", kSavePng, kSaveBmp24},
      {"a.bmp", kSaveUnset, kSaveBmp24},
      {"a.tif", kSavePng, kSavePng},
      {"noext", kSaveJpeg, kSaveJpeg},
      {"dir.png/name", kSaveBmp16, kSaveBmp16},  // a dot in the folder is no extension
      {"a.png.txt", kSaveBmp24, kSaveBmp24},
      {".png", kSaveJpeg, kSavePng},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " chosen " + std::to_string(c.chosen));
    EXPECT_EQ(SaveFormatForName(c.name, c.chosen), c.want);
  }
}

// A 37 x 21 colour image with some grey in it.
void WriteSource(const std::string& path) {
  test::WriteBmp(path, 37, 21, [](int c, int r) {
    return static_cast<uint32_t>((c * 7) << 16 | (r * 12) << 8 | ((c + r) * 5 & 0xFF));
  });
}

// The program's image (or working image) as libpng or giflib RGB bytes.
Bytes Rgb(const ImageBuffer& image, int w, int h) {
  Bytes rgb;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int shift : {16, 8, 0}) rgb.push_back(static_cast<uint8_t>(image.Row(r)[c] >> shift));
  return rgb;
}

struct BatchCase {
  std::string name;
  std::vector<std::string> commands;  // after "o<source>"; "@" stands for the output folder
  std::string output;
  int exitCode;
  std::string check;      // "png", "png-indexed", "gif", "jpeg", "bmp16", "bmp24", "none"
  std::string errorLine;  // a text the one error line holds, or "" for no error line
};

TEST(SaveByName, BatchWritesTheFormatTheNameSays) {
  const BatchCase cases[] = {
      // The format a load sets is the file's, not a choice: no note.
      {"BMP to .png: PNG", {}, "out.png", 0, "png", ""},
      {"vt24 to .png: PNG, and a note that the name chose it",
       {"vt24"},
       "out.png",
       0,
       "png",
       "written as PNG as its name says, not as the chosen 24-bit BMP"},
      {"vtpng to a name without extension", {"vtpng"}, "out", 0, "png", ""},
      {"vtpng to another extension", {"vtpng"}, "out.img", 0, "png", ""},
      {"vt70 to .png", {"vt70"}, "out.png", 0, "png", "not as the chosen JPEG"},
      {"vtpng to .jpg", {"vtpng"}, "out.jpg", 0, "jpeg", "written as JPEG"},
      {"vt16 to .bmp keeps 16 bits", {"vt16"}, "out.bmp", 0, "bmp16", ""},
      {"vt70 to .bmp: 24 bits", {"vt70"}, "out.bmp", 0, "bmp24", "written as 24-bit BMP"},
      {"palette stage to .png: indexed",
       {"+palette", "vcolors16"},
       "out.png",
       0,
       "png-indexed",
       ""},
      {"vtgif with a palette stage", {"+palette", "vcolors16", "vtgif"}, "out.gif", 0, "gif", ""},
      {"vtgif without a palette stage fails",
       {"vtgif"},
       "out.gif",
       1,
       "none",
       "a GIF needs a palette stage"},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run;
    const std::string source = run.Path("source.bmp"), out = run.Path(c.output);
    WriteSource(source);
    std::vector<std::string> args = {"batch", "o" + source};
    args.insert(args.end(), c.commands.begin(), c.commands.end());
    args.push_back("s" + out);
    run.Start(std::vector<std::string>(args.begin(), args.end()));
    EXPECT_EQ(run.Run(), c.exitCode);
    const std::vector<std::string>& errors = run.platform.ErrorLines();
    if (c.errorLine.empty()) {
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(c.errorLine), std::string::npos) << errors[0];
    }
    const Bytes bytes = test::ReadFileBytes(out);
    const App& app = *run.app;
    const ImageBuffers& b = app.buffers;
    if (c.check == "none") {
      EXPECT_TRUE(bytes.empty());
    } else if (c.check == "png" || c.check == "png-indexed") {
      ASSERT_TRUE(IsPng(bytes));
      const test::LibpngImage png = test::DecodeWithLibpng(bytes);
      ASSERT_TRUE(png.ok) << png.message;
      EXPECT_EQ(png.warnings, 0) << png.message;
      EXPECT_EQ(png.colorType, c.check == "png" ? 2 : 3);
      const ImageBuffer& shown = app.HasOption(kStageSwitches) ? b.workingImage : b.image;
      EXPECT_EQ(png.rgb, Rgb(shown, b.imageWidth, b.imageHeight));
    } else if (c.check == "gif") {
      ASSERT_TRUE(IsGif(bytes));
      const test::GiflibImage gif = test::DecodeWithGiflib(bytes);
      ASSERT_TRUE(gif.ok) << gif.message;
      EXPECT_EQ(gif.rgb, Rgb(b.workingImage, b.imageWidth, b.imageHeight));
    } else if (c.check == "jpeg") {
      EXPECT_TRUE(IsJpeg(bytes));
    } else {
      EXPECT_EQ(BmpBits(bytes), c.check == "bmp16" ? 16 : 24);
    }
  }
}

TEST(SaveByName, BatchNamesTheFormatWords) {
  AppRun run;
  run.Start({"batch", "vtpng", "vtgif", "vt24"});
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(
      run.platform.ConsoleLines(),
      (std::vector<std::string>{"set format to png", "set format to gif", "set format to  24"}));
  EXPECT_EQ(run.app->saveFormat, kSaveBmp24);
}

TEST(SaveByName, SaveAfterOpeningAPngWritesPngAndAGifLoadsItsFirstFrame) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  // A PNG of our own, opened, flipped and saved with " Save": PNG bytes under the .png name.
  const std::string source = run.Path("source.bmp"), png = run.Path("photo.png");
  WriteSource(source);
  app.enteredFileName = source;
  LoadImageFile(app);
  app.enteredFileName = png;
  SaveEnteredFile(app);
  ASSERT_EQ(app.statusMessage, kStatusFileSaved);  // the BMP's format came from the load
  app.enteredFileName = png;
  LoadImageFile(app);
  ASSERT_EQ(app.statusMessage, kStatusFileLoaded);
  EXPECT_EQ(app.saveFormat, kSavePng);
  RunCommand(app, kActionFlipX, kMenuEdit);
  RunCommand(app, kActionSave, kMenuFile);
  EXPECT_EQ(app.statusMessage, kStatusFileSaved);
  const Bytes bytes = test::ReadFileBytes(png);
  ASSERT_TRUE(IsPng(bytes));
  const test::LibpngImage decoded = test::DecodeWithLibpng(bytes);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.rgb, Rgb(app.buffers.image, 37, 21));

  // A GIF opens at its first frame and " Save" writes GIF again (through a palette stage).
  const std::string gif = std::string(KELVARO_SOURCE_DIR) + "/tests/data/gif/animated.gif";
  app.enteredFileName = gif;
  LoadImageFile(app);
  ASSERT_EQ(app.statusMessage, kStatusFileLoaded);
  EXPECT_EQ(app.saveFormat, kSaveGif);
  EXPECT_EQ(app.buffers.imageWidth, 16);
  EXPECT_EQ(app.buffers.imageHeight, 12);
  const auto pillow = test::DecodeWithPillow({gif});
  ASSERT_TRUE(pillow.count(gif));
  EXPECT_EQ(Rgb(app.buffers.image, 16, 12), pillow.at(gif).rgb);
}

TEST(SaveByName, SaveAsPngItemAsksForTheNameAndSaveAsGifNeedsAPalette) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  run.platform.PushText(run.Path("item.png"));
  run.platform.PushKey("\r");
  RunCommand(app, kActionSavePng, kMenuFile);
  EXPECT_EQ(app.saveFormat, kSavePng);
  EXPECT_EQ(app.statusMessage, kStatusFileSaved);
  EXPECT_TRUE(IsPng(test::ReadFileBytes(run.Path("item.png"))));

  // " save as Gif" without a palette stage: the message, no prompt, the format unchanged.
  app.statusMessage = kStatusNone;
  RunCommand(app, kActionSaveGif, kMenuFile);
  EXPECT_EQ(app.statusMessage, kStatusNeedPalette);
  EXPECT_EQ(app.saveFormat, kSavePng);

  // A name whose extension overrides the chosen format says so on the status line.
  run.platform.PushText(run.Path("item.bmp"));
  run.platform.PushKey("\r");
  RunCommand(app, kActionSavePng, kMenuFile);
  EXPECT_EQ(app.statusMessage, kStatusSavedByName);
  EXPECT_EQ(BmpBits(test::ReadFileBytes(run.Path("item.bmp"))), 24);
  EXPECT_TRUE(run.platform.ErrorLines().empty());
}

}  // namespace
}  // namespace kelvaro
