// Shared helpers of the tests: the corpus folder, temporary folders, files, reference decoders
// run as processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/image_buffers.h"
#include "jpeg/dct_basis.h"

namespace kelvaro::test {

// The DCT basis table, built once for the whole test program.
const DctBasisTable& DctBasis();

// The folder of the test image corpus: the environment variable KELVARO_CORPUS_DIR when set and
// not empty, the build's default (the CMake cache variable of the same name) otherwise.
std::string CorpusDir();
// A file or folder inside the corpus, `relative` to its top ("kodak/kodim23.png").
std::string CorpusPath(const std::string& relative);
// Whether the corpus folder exists.
bool HaveCorpus();
// Whether a missing corpus is a failure (KELVARO_REQUIRE_CORPUS=1, set by CI) or a skip.
bool CorpusRequired();
// What a test that needs the corpus says when it is missing.
std::string MissingCorpusMessage();

// A fresh empty folder under the system's temporary folder.
std::string MakeTempFolder(const std::string& tag);
std::vector<std::string> ListFilesRecursive(const std::string& folder,
                                            const std::string& extension);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Decoded pixels of a reference decoder: width, height and RGB bytes.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
// Decodes every file with Pillow in one process; files Pillow refuses are left out.
std::map<std::string, RgbImage> DecodeWithPillow(const std::vector<std::string>& files);
// Every frame of an animated file as Pillow composes it, with each frame's duration in ms.
struct PillowFrame {
  RgbImage image;
  int durationMs = 0;
};
std::vector<PillowFrame> DecodeFramesWithPillow(const std::string& file);
// Decodes one file with ImageMagick; false when it refuses.
bool DecodeWithImageMagick(const std::string& file, RgbImage& out);
// Runs a shell command; returns its exit status.
int RunCommand(const std::string& command);
// `s` as one word for the shell.
std::string ShellQuote(const std::string& s);
std::string ReadTextFile(const std::string& path);

// What a run of the real program gave.
struct ProgramResult {
  int exitCode = -1;
  std::string out, err;
};
// Runs `program` in `folder` with `arguments` (already quoted where needed) and `environment`
// ("NAME=value ..." added), no standard input, the display taken away so that anything reaching
// for a window fails, and the user's folders redirected into `folder`.
ProgramResult RunProgram(const std::string& program, const std::string& folder,
                         const std::string& arguments, const std::string& environment = "");

// A well-mixed 32-bit hash of a pixel position, for test images with noise in them.
uint32_t PixelNoise(int c, int r);

// A copy of an image buffer (the whole allocated area).
ImageBuffer CopyImage(const ImageBuffer& source);
// A w x h buffer of random words (fourth byte included) from a fixed seed.
ImageBuffer RandomImage(int w, int h, uint32_t seed);

// Writes a 24-bit BMP of w x h through the program's BMP writer, every pixel `color` (0xRRGGBB).
void WriteBmp(const std::string& path, int w, int h, uint32_t color);
// The same with pixel (c, r) = pixel(c, r).
void WriteBmp(const std::string& path, int w, int h,
              const std::function<uint32_t(int c, int r)>& pixel);

}  // namespace kelvaro::test

// The first statement of a test that reads the corpus: without the corpus folder the test is
// skipped, or fails when KELVARO_REQUIRE_CORPUS=1.
#define KELVARO_REQUIRE_CORPUS()                                 \
  do {                                                           \
    if (!::kelvaro::test::HaveCorpus()) {                        \
      if (::kelvaro::test::CorpusRequired())                     \
        GTEST_FAIL() << ::kelvaro::test::MissingCorpusMessage(); \
      GTEST_SKIP() << ::kelvaro::test::MissingCorpusMessage();   \
    }                                                            \
  } while (false)
