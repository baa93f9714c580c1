// Files that end early: every cut of a PNG or baseline JPEG that still loads says so on the
// error stream, unless the picture is exactly the whole file's; --strict turns that into a
// failed load with no output.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "support/app_fixture.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using test::AppRun;

struct Picture {
  bool loaded = false;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::vector<std::string> errors;
};

Picture Load(const std::string& path) {
  AppRun run;
  run.Start({"batch"});
  run.app->enteredFileName = path;
  LoadImageFile(*run.app);
  Picture p;
  p.loaded = run.app->statusMessage == kStatusFileLoaded;
  p.errors = run.platform.ErrorLines();
  if (!p.loaded) return p;
  const ImageBuffers& b = run.app->buffers;
  p.width = b.imageWidth;
  p.height = b.imageHeight;
  for (int y = 0; y < b.imageHeight; ++y)
    p.pixels.insert(p.pixels.end(), b.image.Row(y), b.image.Row(y) + b.imageWidth);
  return p;
}

TEST(CutFiles, EveryCutThatChangesThePictureWarnsAndStrictRefusesIt) {
  KELVARO_REQUIRE_CORPUS();
  const char* files[] = {
      "pngsuite/f02n2c08.png",                    // filtered rows
      "pngsuite/basi2c08.png",                    // interlaced
      "pngsuite/basn3p04.png",                    // 4-bit palette
      "pngsuite/basn2c16.png",                    // 16-bit samples
      "jpeg/derived/kodim23_420.jpg",             // 4:2:0
      "jpeg/derived/kodim23_gray.jpg",            // one component
      "jpeg/derived/kodim23_420_restart1row.jpg",  // a restart interval that ends the image
      "jpeg/derived/kodim23_444_restart7blocks.jpg",
  };
  const std::string folder = test::MakeTempFolder("cuts");
  int cuts = 0, loadedCuts = 0, warned = 0, sameAsWhole = 0;
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(test::CorpusPath(name));
    ASSERT_GT(bytes.size(), 100u);
    const Picture whole = Load(test::CorpusPath(name));
    ASSERT_TRUE(whole.loaded);
    EXPECT_TRUE(whole.errors.empty()) << whole.errors[0];
    // Cuts spread over the whole file, and the last few bytes one by one (EOI, IEND, CRC).
    std::vector<size_t> lengths;
    for (int i = 1; i <= 24; ++i) lengths.push_back(bytes.size() * static_cast<size_t>(i) / 25);
    for (size_t k = 1; k <= 14; ++k) lengths.push_back(bytes.size() - k);
    for (const size_t length : lengths) {
      SCOPED_TRACE(length);
      ++cuts;
      const std::string cut = folder + "/cut" + fs::path(name).extension().string();
      test::WriteFileBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
      const Picture p = Load(cut);
      if (!p.loaded) continue;  // a failed load says why already
      ++loadedCuts;
      if (p.errors.empty()) {
        // Silence is only right when nothing of the picture was missing.
        EXPECT_TRUE(p.width == whole.width && p.height == whole.height && p.pixels == whole.pixels);
        ++sameAsWhole;
        continue;
      }
      ++warned;
      ASSERT_EQ(p.errors.size(), 1u);
      EXPECT_EQ(p.errors[0].rfind("kelvaro: " + cut + ": the file ends ", 0), 0u) << p.errors[0];
      // --strict: the same cut fails the load; the run ends with exit 1 before the save.
      AppRun strict;
      strict.Start({"batch", "--strict", "o" + cut, "s" + strict.Path("out.bmp")});
      EXPECT_EQ(strict.Run(), 1);
      EXPECT_FALSE(fs::exists(strict.Path("out.bmp")));
      ASSERT_EQ(strict.platform.ErrorLines().size(), 1u);
      EXPECT_NE(strict.platform.ErrorLines()[0].find("(refused by --strict)"), std::string::npos);
    }
  }
  fs::remove_all(folder);
  EXPECT_GT(warned, 0);
  std::printf("[ CUTS     ] %d cuts: %d loaded, %d of them warned, %d gave the whole picture\n",
              cuts, loadedCuts, warned, sameAsWhole);
}

// The two cuts found loading silently: they load, warn on one line, and exit 0 without --strict.
TEST(CutFiles, TheReportedCutsWarn) {
  KELVARO_REQUIRE_CORPUS();
  struct Case {
    const char* file;
    size_t length;
    const char* note;
  } cases[] = {
      {"pngsuite/f02n2c08.png", 864, "the file ends inside the image data"},
      {"jpeg/camera/orientation/landscape_8.jpg", 70643, "the file ends inside the scan data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(test::CorpusPath(c.file));
    ASSERT_GT(bytes.size(), c.length);
    AppRun run;
    const std::string cut = run.Path("c" + fs::path(c.file).extension().string());
    test::WriteFileBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.length));
    run.Start({"batch", "o" + cut, "vt24", "s" + run.Path("o.bmp")});
    EXPECT_EQ(run.Run(), 0);
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    EXPECT_EQ(run.platform.ErrorLines()[0].rfind("kelvaro: " + cut + ": " + c.note, 0), 0u)
        << run.platform.ErrorLines()[0];
    EXPECT_TRUE(fs::exists(run.Path("o.bmp")));
  }
}

// The environment variable does what --strict does.
TEST(CutFiles, StrictFromTheEnvironment) {
  KELVARO_REQUIRE_CORPUS();
  const std::vector<uint8_t> bytes = test::ReadFileBytes(test::CorpusPath("pngsuite/f02n2c08.png"));
  AppRun run;
  test::WriteFileBytes(run.Path("c.png"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 864));
  ::setenv("KELVARO_STRICT", "1", 1);
  run.Start({"batch", "o" + run.Path("c.png"), "s" + run.Path("o.bmp")});
  ::unsetenv("KELVARO_STRICT");
  EXPECT_EQ(run.Run(), 1);
  EXPECT_FALSE(fs::exists(run.Path("o.bmp")));
}

}  // namespace
}  // namespace kelvaro
