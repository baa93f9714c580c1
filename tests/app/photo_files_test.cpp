// Photos end to end: the 16 corpus orientation files turned upright in batch mode and in the
// window (the headless program) against Pillow's exif_transpose on libjpeg's decode; the
// settings-file key and the batch switches that turn orientation and metadata off; JPEG saves
// that keep every pixel, the Exif block (orientation 1) and the ICC profile, read back by Pillow;
// the 1..100 quality scale; a damaged Exif block.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "platform/file.h"
#include "support/app_fixture.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using test::RgbImage;

const std::string& Program() {
  static const std::string path = std::string(KELVARO_BINARY_DIR) + "/kelvaro_headless";
  return path;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> b = test::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// A binary PPM (P6, maxval 255).
bool ReadPpm(const std::string& path, RgbImage& image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> image.width >> image.height >> maxval) || magic != "P6" || maxval != 255)
    return false;
  in.get();
  image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()),
          static_cast<std::streamsize>(image.rgb.size()));
  return static_cast<bool>(in);
}

// A 24-bit BMP through the program's own reader.
bool ReadBmp(const std::string& path, RgbImage& image) {
  File file;
  if (!file.OpenReadOnly(path) || file.ReadU16LE() != 0x4D42) return false;
  ImageBuffers buffers;
  int bits = 0;
  if (ReadBmpImage(file, buffers, bits) != BmpReadError::kNone) return false;
  image.width = buffers.imageWidth;
  image.height = buffers.imageHeight;
  image.rgb.clear();
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = buffers.image.Row(y)[x];
      image.rgb.insert(image.rgb.end(), {static_cast<uint8_t>(p >> 16),
                                         static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
    }
  }
  return true;
}

double Psnr(const RgbImage& a, const RgbImage& b) {
  double squared = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    squared += d * d;
  }
  const double mse = squared / static_cast<double>(a.rgb.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Runs the Python script `script` with /usr/bin/python3 and the arguments; its stdout.
std::string RunPython(const std::string& folder, const std::string& script,
                      const std::string& args) {
  const std::string path = folder + "/script.py";
  std::ofstream(path) << script;
  const std::string out = folder + "/python.out";
  EXPECT_EQ(test::RunCommand("cd " + Quote(folder) + " && /usr/bin/python3 " + Quote(path) + " " +
                             args + " > " + Quote(out) + " 2>&1"),
            0)
      << ReadText(out);
  return ReadText(out);
}

struct RunResult {
  int exitCode = -1;
  std::string out, err;
};

// kelvaro_headless with its arguments after the program name, run in `folder`.
RunResult RunHeadless(const std::string& folder, const std::string& program,
                      const std::vector<std::string>& args) {
  std::string command = "cd " + Quote(folder) + " && " + Quote(program);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " > out.txt 2> err.txt";
  RunResult r;
  const int status = test::RunCommand(command);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadText(folder + "/out.txt");
  r.err = ReadText(folder + "/err.txt");
  return r;
}

RunResult Batch(const std::string& folder, const std::vector<std::string>& commands) {
  std::vector<std::string> args = {"/dev/null", "", "batch"};
  args.insert(args.end(), commands.begin(), commands.end());
  return RunHeadless(folder, Program(), args);
}

std::string OrientationFile(const std::string& kind, int v) {
  return test::CorpusPath("jpeg/camera/orientation/" + kind + "_" + std::to_string(v) + ".jpg");
}

class Photos : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "kelvaro_headless not built";
    dir_ = test::MakeTempFolder("photos");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Pillow (libjpeg's decode) of each file as stored and after exif_transpose, as PPM files
// <i>-plain.ppm and <i>-upright.ppm.
constexpr const char* kPillowTranspose =
    "import sys\n"
    "from PIL import Image, ImageOps\n"
    "for i, name in enumerate(sys.argv[2:]):\n"
    "    im = Image.open(name)\n"
    "    im.convert('RGB').save('%s/%d-plain.ppm' % (sys.argv[1], i))\n"
    "    ImageOps.exif_transpose(im).convert('RGB').save('%s/%d-upright.ppm' % (sys.argv[1], i))\n";

TEST_F(Photos, OrientationFilesComeOutUprightInBatchAndWindow) {
  KELVARO_REQUIRE_CORPUS();
  std::vector<std::string> files;
  for (const char* kind : {"landscape", "portrait"})
    for (int v = 1; v <= 8; ++v) files.push_back(OrientationFile(kind, v));
  std::string args = Quote(dir_);
  for (const std::string& f : files) args += " " + Quote(f);
  RunPython(dir_, kPillowTranspose, args);
  // The window runs in a program folder of their own (the settings template: 800 x 600).
  const std::string windowFolder = Path("window");
  fs::create_directories(windowFolder);
  const std::string windowProgram = windowFolder + "/kelvaro_headless";
  fs::copy_file(Program(), windowProgram);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    SCOPED_TRACE(file);
    const std::string n = std::to_string(i);
    ASSERT_EQ(Batch(dir_, {"o" + file, "vt24", "s" + n + "-upright.bmp"}).exitCode, 0);
    ASSERT_EQ(Batch(dir_, {"-orient", "o" + file, "vt24", "s" + n + "-plain.bmp"}).exitCode, 0);
    RgbImage ours, oursPlain, pillow, pillowPlain;
    ASSERT_TRUE(ReadBmp(Path(n + "-upright.bmp"), ours));
    ASSERT_TRUE(ReadBmp(Path(n + "-plain.bmp"), oursPlain));
    ASSERT_TRUE(ReadPpm(Path(n + "-upright.ppm"), pillow));
    ASSERT_TRUE(ReadPpm(Path(n + "-plain.ppm"), pillowPlain));
    ASSERT_EQ(ours.width, pillow.width);
    ASSERT_EQ(ours.height, pillow.height);
    ASSERT_EQ(oursPlain.width, pillowPlain.width);
    ASSERT_EQ(oursPlain.height, pillowPlain.height);
    // Turning moves pixels and changes none, so the upright picture is as close to Pillow's as
    // the decode as stored is: the same PSNR, in the decoder's band against libjpeg.
    const double plain = Psnr(oursPlain, pillowPlain);
    EXPECT_NEAR(Psnr(ours, pillow), plain, 1e-9);
    EXPECT_GT(plain, 30.0);
    // The window: the screen after opening the JPEG is the screen after opening our upright
    // picture under the same name.
    const std::string jpegFolder = Path("jpeg" + n), bmpFolder = Path("bmp" + n);
    fs::create_directories(jpegFolder);
    fs::create_directories(bmpFolder);
    const std::string name = fs::path(file).filename();
    fs::copy_file(file, jpegFolder + "/" + name);
    fs::copy_file(Path(n + "-upright.bmp"), bmpFolder + "/" + name);
    EXPECT_EQ(
        RunHeadless(jpegFolder, windowProgram, {jpegFolder + "/screen.ppm", "", name}).exitCode, 0);
    EXPECT_EQ(RunHeadless(bmpFolder, windowProgram, {bmpFolder + "/screen.ppm", "", name}).exitCode,
              0);
    // The status line (text row 23, pixel rows 352..367) names the file's format, JPEG or BMP;
    // the rest of the screen, the image included, must be the same.
    const std::vector<uint8_t> screen = test::ReadFileBytes(jpegFolder + "/screen.ppm");
    const std::vector<uint8_t> bmpScreen = test::ReadFileBytes(bmpFolder + "/screen.ppm");
    const size_t header = 15, row = 800 * 3;  // "P6\n800 600\n255\n"
    ASSERT_EQ(screen.size(), header + 600 * row);
    ASSERT_EQ(bmpScreen.size(), screen.size());
    for (size_t y = 0; y < 600; ++y) {
      if (y >= 352 && y < 368) continue;
      const auto from = static_cast<ptrdiff_t>(header + y * row);
      EXPECT_TRUE(
          std::equal(screen.begin() + from, screen.begin() + from + row, bmpScreen.begin() + from))
          << "screen row " << y;
    }
  }
}

TEST_F(Photos, SettingsKeyTurnsOrientationOffInTheWindow) {
  KELVARO_REQUIRE_CORPUS();
  for (const char* settings : {"mode = 19\r\n", "mode = 19\r\norientation = 0\r\n"}) {
    SCOPED_TRACE(settings);
    test::AppRun run(settings);
    run.Start({OrientationFile("landscape", 6)});
    const bool off = std::string(settings).find("orientation") != std::string::npos;
    EXPECT_EQ(run.app->photo.applyOrientation, !off);
    EXPECT_EQ(run.app->buffers.imageWidth, off ? 450 : 600);
    EXPECT_EQ(run.app->buffers.imageHeight, off ? 600 : 450);
  }
}

// The frame size of a JPEG file (first SOF0).
bool JpegSize(const std::vector<uint8_t>& f, int& w, int& h) {
  for (size_t i = 2; i + 9 < f.size(); i += 2 + (f[i + 2] << 8 | f[i + 3])) {
    if (f[i] != 0xFF) return false;
    if (f[i + 1] == 0xC0) {
      h = f[i + 5] << 8 | f[i + 6];
      w = f[i + 7] << 8 | f[i + 8];
      return true;
    }
  }
  return false;
}

TEST_F(Photos, JpegSavesKeepEveryPixel) {
  KELVARO_REQUIRE_CORPUS();
  const std::string file = OrientationFile("landscape", 6);
  ASSERT_EQ(Batch(dir_, {"-orient", "o" + file, "vt70", "sstored.jpg"}).exitCode, 0);
  ASSERT_EQ(Batch(dir_, {"o" + file, "vt70", "supright.jpg", "vt24", "supright.bmp"}).exitCode, 0);
  int w = 0, h = 0;
  ASSERT_TRUE(JpegSize(test::ReadFileBytes(Path("stored.jpg")), w, h));
  EXPECT_EQ(w, 450);
  EXPECT_EQ(h, 600);
  ASSERT_TRUE(JpegSize(test::ReadFileBytes(Path("upright.jpg")), w, h));
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 450);
  // libjpeg's decode of the save is close to what was saved, the padded edge included.
  RunPython(dir_, "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])\n",
            Quote(Path("upright.jpg")) + " " + Quote(Path("upright.ppm")));
  RgbImage saved, decoded;
  ASSERT_TRUE(ReadBmp(Path("upright.bmp"), saved));
  ASSERT_TRUE(ReadPpm(Path("upright.ppm"), decoded));
  ASSERT_EQ(decoded.width, 600);
  ASSERT_EQ(decoded.height, 450);
  // Quality 4 (the default) on a camera photo: about 34 dB.
  const double whole = Psnr(saved, decoded);
  EXPECT_GT(whole, 32.0);
  // 450 is not a multiple of 8: the last block row was padded, and its rows kept. The last two
  // rows are as close to what was saved as the rest.
  RgbImage lastRows, lastRowsDecoded;
  const size_t from = static_cast<size_t>(448) * 600 * 3;
  lastRows.rgb.assign(saved.rgb.begin() + static_cast<ptrdiff_t>(from), saved.rgb.end());
  lastRowsDecoded.rgb.assign(decoded.rgb.begin() + static_cast<ptrdiff_t>(from), decoded.rgb.end());
  EXPECT_GT(Psnr(lastRows, lastRowsDecoded), whole - 3.0);
}

// A JPEG with an Exif block (orientation 6, a camera make) and an sRGB profile, made by Pillow;
// then Pillow's reading of a file: orientation, make, and the profile's length and checksum.
constexpr const char* kMakeTagged =
    "import sys\n"
    "from PIL import Image, ImageCms\n"
    "im = Image.new('RGB', (45, 30))\n"
    "im.putdata([((x * 5) % 256, (y * 8) % 256, 90) for y in range(30) for x in range(45)])\n"
    "exif = Image.Exif()\n"
    "exif[0x0112] = 6\n"
    "exif[0x010F] = 'Kelvaro Test Camera'\n"
    "icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()\n"
    "im.save(sys.argv[1], quality=95, exif=exif.tobytes(), icc_profile=icc)\n";
constexpr const char* kReadTags =
    "import sys, zlib\n"
    "from PIL import Image\n"
    "for name in sys.argv[1:]:\n"
    "    im = Image.open(name)\n"
    "    e = im.getexif()\n"
    "    icc = im.info.get('icc_profile') or b''\n"
    "    print(im.size, e.get(0x0112), e.get(0x010F), len(icc), zlib.crc32(icc))\n";

TEST_F(Photos, MetadataSurvivesJpegSavesUnlessStripped) {
  RunPython(dir_, kMakeTagged, Quote(Path("tagged.jpg")));
  ASSERT_EQ(Batch(dir_, {"otagged.jpg", "skept.jpg"}).exitCode, 0);
  ASSERT_EQ(Batch(dir_, {"otagged.jpg", "-meta", "sstripped.jpg"}).exitCode, 0);
  ASSERT_EQ(Batch(dir_, {"-orient", "otagged.jpg", "sasstored.jpg"}).exitCode, 0);
  // A BMP between carries nothing over.
  ASSERT_EQ(
      Batch(dir_, {"otagged.jpg", "vt24", "sflat.bmp", "oflat.bmp", "vt70", "sflat.jpg"}).exitCode,
      0);
  std::istringstream lines(
      RunPython(dir_, kReadTags, "tagged.jpg kept.jpg stripped.jpg asstored.jpg flat.jpg"));
  std::string source, kept, stripped, asStored, flat;
  std::getline(lines, source);
  std::getline(lines, kept);
  std::getline(lines, stripped);
  std::getline(lines, asStored);
  std::getline(lines, flat);
  // The source: 45 x 30 stored, orientation 6, a profile.
  ASSERT_EQ(source.substr(0, 24), "(45, 30) 6 Kelvaro Test ");
  const std::string profile = source.substr(source.find("Camera") + 7);
  ASSERT_NE(profile.substr(0, 2), "0 ");
  // Turned upright: 30 x 45, orientation 1, the make and the same profile.
  EXPECT_EQ(kept, "(30, 45) 1 Kelvaro Test Camera " + profile);
  EXPECT_EQ(stripped, "(30, 45) None None 0 0");
  // Not turned: the orientation stays what it was, so viewers still turn it.
  EXPECT_EQ(asStored, "(45, 30) 6 Kelvaro Test Camera " + profile);
  EXPECT_EQ(flat, "(30, 45) None None 0 0");
}

TEST_F(Photos, QualityScaleBesideOneToSix) {
  KELVARO_REQUIRE_CORPUS();
  const std::string file = test::CorpusPath("kodak/kodim23.png");
  const RunResult r =
      Batch(dir_, {"o" + file, "vt70", "vQ80", "sq80.jpg", "vq2", "sq2.jpg", "vQ60", "sq60.jpg",
                   "vq1", "sq1.jpg", "vQ95", "sq95.jpg", "vq1", "sback.jpg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("set jpeg quality scale to  80\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadFileBytes(Path("q80.jpg")), test::ReadFileBytes(Path("q2.jpg")));
  EXPECT_EQ(test::ReadFileBytes(Path("q60.jpg")), test::ReadFileBytes(Path("q1.jpg")));
  EXPECT_GT(test::ReadFileBytes(Path("q95.jpg")).size(),
            test::ReadFileBytes(Path("q2.jpg")).size());
  // "vq" after "vQ" is what counts.
  EXPECT_EQ(test::ReadFileBytes(Path("back.jpg")), test::ReadFileBytes(Path("q1.jpg")));
}

TEST_F(Photos, DamagedExifIsOneWarningNeverAFailedLoad) {
  KELVARO_REQUIRE_CORPUS();
  std::vector<uint8_t> bytes = test::ReadFileBytes(OrientationFile("landscape", 6));
  // The IFD0 offset of the big-endian block (the TIFF header at 2008, the offset 4 bytes on)
  // pointed far outside.
  const size_t tiff = 2008;
  ASSERT_EQ(bytes[tiff], 'M');
  bytes[tiff + 4] = 0x7F;
  ASSERT_TRUE(test::WriteFileBytes(Path("damaged.jpg"), bytes));
  const RunResult r = Batch(dir_, {"odamaged.jpg", "vt24", "sout.bmp"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "kelvaro: damaged.jpg: Exif IFD0 lies outside the block; the Exif block is ignored\n");
  RgbImage out;
  ASSERT_TRUE(ReadBmp(Path("out.bmp"), out));
  EXPECT_EQ(out.width, 450);
  EXPECT_EQ(out.height, 600);
}

}  // namespace
}  // namespace kelvaro
