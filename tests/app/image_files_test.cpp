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
  KELVARO_REQUIRE_CORPUS();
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
    std::string reason;  // lastFailureReason after the step
  } steps[] = {
      {CorpusPath("bmp/bmpsuite/g/pal8.bmp"), kStatusFileLoaded, 8, "", 127, ""},
      // Every loaded format becomes the format " Save" writes.
      {CorpusPath("pngsuite/basn2c08.png"), kStatusFileLoaded, kSavePng, "", 32, ""},
      {CorpusPath("jpeg/libjpeg-turbo/testorig.jpg"), kStatusFileLoaded, 70, "", 227, ""},
      {run.Path("text.bmp"), kStatusUnrecognizedFile, 70, "keep", 227, ""},
      {run.Path("cut.png"), kStatusDataDecodeError, 70, "keep", 227, "file ended early"},
      {run.Path("absent.jpg"), kStatusCouldNotOpen, 70, "keep", 227, ""},
      {"", kStatusCanceled, 70, "keep", 227, ""},
      {run.Path("folder"), kStatusCouldNotOpen, 70, "keep", 227, ""},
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
    EXPECT_EQ(app.lastFailureReason, s.reason);
  }
  // A name that did not exist still does not: loads never create files.
  EXPECT_FALSE(std::filesystem::exists(run.Path("absent.jpg")));
}

TEST(LoadImageFile, FourthByteIsZeroForEveryFormat) {
  KELVARO_REQUIRE_CORPUS();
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

// Corrupt files through the loader: the status the user sees, and the codec's reason kept for
// batch mode.
TEST(LoadImageFile, CorruptFilesGiveTheirStatusAndReason) {
  KELVARO_REQUIRE_CORPUS();
  AppRun run;
  run.Start();
  App& app = *run.app;
  std::vector<uint8_t> bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;  // info header size
  bmp[18] = 1;   // width 1
  bmp[22] = 1;   // height 1
  bmp[28] = 32;  // bit count
  test::WriteFileBytes(run.Path("bits32.bmp"), bmp);
  struct Case {
    std::string name;
    uint8_t status;
    std::string reason;
  } cases[] = {
      {CorpusPath("pngsuite/xlfn0g04.png"), kStatusDataDecodeError, "chunk length of 2^31 or more"},
      {CorpusPath("pngsuite/xs1n0g01.png"), kStatusUnrecognizedFile, ""},
      {CorpusPath("pngsuite/xs2n0g01.png"), kStatusUnrecognizedFile, ""},
      {CorpusPath("pngsuite/xcsn0g01.png"), kStatusFileLoaded, ""},
      {run.Path("bits32.bmp"), kStatusDataDecodeError, "BMP bit count other than 8, 16 or 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.lastFailureReason = "stale";
    app.enteredFileName = c.name;
    LoadImageFile(app);
    EXPECT_EQ(app.statusMessage, c.status);
    EXPECT_EQ(app.lastFailureReason, c.reason);
  }
}

// Each codec outcome becomes the status the user saw before the codecs had reasons; an encoder
// or BMP writer that cannot get its memory says "Error: size is too large".
TEST(LoadImageFile, CodecReasonsMapToStatuses) {
  EXPECT_EQ(BmpLoadStatus(BmpReadError::kNone), kStatusFileLoaded);
  for (BmpReadError e :
       {BmpReadError::kShortInfoHeader, BmpReadError::kBadWidth, BmpReadError::kBadHeight,
        BmpReadError::kCompressed, BmpReadError::kUnsupportedBitCount, BmpReadError::kSizeTooLarge,
        BmpReadError::kOutOfMemory}) {
    EXPECT_EQ(BmpLoadStatus(e), kStatusDataDecodeError) << BmpReadErrorText(e);
  }
  EXPECT_EQ(PngLoadStatus(PngResult{}), kStatusFileLoaded);
  EXPECT_EQ(PngLoadStatus({PngError::kOutOfMemory, InflateError::kNone, {}}), kStatusDataDecodeError);
  EXPECT_EQ(PngLoadStatus({PngError::kCompressedData, InflateError::kDistanceTooFarBack, {}}),
            kStatusDataDecodeError);
  struct SaveCase {
    JpegEncodeError jpeg;
    uint8_t status;
  } jpegCases[] = {
      {JpegEncodeError::kNone, kStatusFileSaved},
      {JpegEncodeError::kBadSize, kStatusSizeTooLarge},
      {JpegEncodeError::kSideTooLarge, kStatusSizeTooLarge},
      {JpegEncodeError::kOutOfMemory, kStatusSizeTooLarge},
      {JpegEncodeError::kWriteFailed, kStatusCouldNotOpen},
  };
  for (const SaveCase& c : jpegCases) {
    EXPECT_EQ(JpegSaveStatus(c.jpeg), c.status) << JpegEncodeErrorText(c.jpeg);
  }
  EXPECT_EQ(BmpSaveStatus(BmpWriteError::kNone), kStatusFileSaved);
  EXPECT_EQ(BmpSaveStatus(BmpWriteError::kWriteFailed), kStatusCouldNotOpen);
  EXPECT_EQ(BmpSaveStatus(BmpWriteError::kOutOfMemory), kStatusSizeTooLarge);
}

}  // namespace
}  // namespace kelvaro
