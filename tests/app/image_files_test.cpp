// Loading through the program state: format recognition, statuses, saveFormat and file names.
#include "app/image_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using test::AppRun;
using test::CorpusPath;

TEST(LoadImageFile, StatusesSaveFormatAndNames) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  test::WriteFileBytes(run.Path("text.bmp"), {'h', 'i'});
  test::WriteFileBytes(run.Path("cut.png"), {0x89, 0x50, 0x4E, 0x47});
  std::filesystem::create_directory(run.Path("folder"));
  struct Step {
    std::string name;
    uint8_t status;
    int saveFormat;       // after the step
    std::string current;  // currentFileName after the step
    int width;
  } steps[] = {
      {CorpusPath("bmp/bmpsuite/g/pal8.bmp"), kStatusFileLoaded, 8, "", 127},
      {CorpusPath("pngsuite/basn2c08.png"), kStatusFileLoaded, 8, "", 32},  // PNG keeps saveFormat
      {CorpusPath("jpeg/libjpeg-turbo/testorig.jpg"), kStatusFileLoaded, 70, "", 227},
      {run.Path("text.bmp"), kStatusUnrecognizedFile, 70, "keep", 227},
      {run.Path("cut.png"), kStatusDataDecodeError, 70, "keep", 227},
      {run.Path("absent.jpg"), kStatusCouldNotOpen, 70, "keep", 227},
      {"", kStatusCanceled, 70, "keep", 227},
      {run.Path("folder"), kStatusCouldNotOpen, 70, "keep", 227},
  };
  std::string current;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    app.enteredFileName = s.name;
    LoadImageFile(app);
    EXPECT_EQ(app.statusMessage, s.status);
    EXPECT_EQ(app.saveFormat, s.saveFormat);
    if (s.current.empty()) current = s.name;
    EXPECT_EQ(app.currentFileName, current);
    EXPECT_EQ(app.buffers.imageWidth, s.width);
  }
  // A name that did not exist still does not: loads never create files.
  EXPECT_FALSE(std::filesystem::exists(run.Path("absent.jpg")));
}

TEST(LoadImageFile, FourthByteIsZeroForEveryFormat) {
  AppRun run;
  run.Start();
  App& app = *run.app;
  for (const std::string& name :
       {CorpusPath("bmp/bmpsuite/g/rgb24.bmp"), CorpusPath("pngsuite/basn6a08.png"),
        CorpusPath("jpeg/libjpeg-turbo/testorig.jpg")}) {
    SCOPED_TRACE(name);
    app.enteredFileName = name;
    LoadImageFile(app);
    ASSERT_EQ(app.statusMessage, kStatusFileLoaded);
    uint32_t any = 0;
    for (int r = 0; r < app.buffers.imageHeight; ++r)
      for (int c = 0; c < app.buffers.imageWidth; ++c) any |= app.buffers.image.Row(r)[c];
    EXPECT_EQ(any >> 24, 0u);
    EXPECT_NE(any, 0u);
  }
}

}  // namespace
}  // namespace kelvaro
