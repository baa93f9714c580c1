// The BMP reader and writer on two threads against one thread (the same bytes and pixels),
// and the SIMD row packers against the plain one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "platform/atomic_file_writer.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

// Widths around the SIMD blocks (8, 16 and 32 pixels, the 11-pixel reach of the 32-byte store),
// odd ones, and a photo's.
const int kWidths[] = {1,  2,   3,   4,   5,   7,   8,   9,    10,   11,   12,   13,
                       15, 16,  17,  18,  19,  23,  24,  27,   31,   32,   33,   34,
                       35, 43,  47,  48,  49,  63,  64,  65,   66,   67,   95,   96,
                       97, 127, 128, 129, 255, 256, 257, 1021, 4000, 4001, 4002, 4003};

std::vector<BmpPackPath> AvailablePaths() {
  std::vector<BmpPackPath> paths;
  for (BmpPackPath p : {BmpPackPath::kSsse3, BmpPackPath::kAvx2})
    if (BmpPackPathAvailable(p)) paths.push_back(p);
  return paths;
}

// The unpacker reads only its row (ASan sees a read past the vector) and gives the plain pixels.
void ExpectUnpackersAgree(int width, std::mt19937& rng) {
  Bytes row(3 * static_cast<size_t>(width));
  for (uint8_t& b : row) b = static_cast<uint8_t>(rng());
  std::vector<uint32_t> plain(static_cast<size_t>(width) + 4, 0xA5A5A5A5u);
  UnpackBmpRow24(BmpPackPath::kPlain, row.data(), plain.data(), width);
  for (int c = 0; c < width; ++c)
    ASSERT_EQ(plain[c],
              static_cast<uint32_t>(row[3 * c] | row[3 * c + 1] << 8 | row[3 * c + 2] << 16));
  for (BmpPackPath path : AvailablePaths()) {
    std::vector<uint32_t> fast(plain.size(), 0xA5A5A5A5u);
    UnpackBmpRow24(path, row.data(), fast.data(), width);
    EXPECT_EQ(fast, plain) << "width " << width;
  }
}

class BmpThreads : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test::MakeTempFolder("bmp_threads"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const std::string& name) { return folder_ + "/" + name; }

  Bytes Write(const ImageBuffers& b, int bits, int threads, const uint32_t* palette,
              const uint32_t* colors) {
    const std::string path = Path("out.bmp");
    AtomicFileWriter out;
    EXPECT_TRUE(out.Open(path));
    EXPECT_EQ(WriteBmpImage(out, b.image, b.imageWidth, b.imageHeight, bits, palette, 200, colors,
                            threads),
              BmpWriteError::kNone);
    EXPECT_TRUE(out.Commit());
    return test::ReadFileBytes(path);
  }
  std::string folder_;
};

TEST_F(BmpThreads, SimdPackersAndUnpackersGiveThePlainBytesAndWriteNothingBeyond) {
  EXPECT_TRUE(BmpPackPathAvailable(BmpPackPath::kPlain));
  EXPECT_TRUE(BmpPackPathAvailable(BmpFastestPackPath()));
  std::mt19937 rng(1);
  for (int width : kWidths) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width));
    for (uint32_t& p : pixels) p = static_cast<uint32_t>(rng());  // fourth byte not zero
    Bytes plain(3 * static_cast<size_t>(width) + 40, 0xA5);
    PackBmpRow24(BmpPackPath::kPlain, pixels.data(), plain.data(), width);
    for (int c = 0; c < width; ++c) {
      ASSERT_EQ(plain[3 * c] | plain[3 * c + 1] << 8 | plain[3 * c + 2] << 16,
                static_cast<int>(pixels[c] & 0xFFFFFF));
    }
    for (BmpPackPath path : AvailablePaths()) {
      SCOPED_TRACE("width " + std::to_string(width) + " path " +
                   std::to_string(static_cast<int>(path)));
      Bytes fast(plain.size(), 0xA5);
      PackBmpRow24(path, pixels.data(), fast.data(), width);
      EXPECT_EQ(fast, plain);  // the 0xA5 bytes after the row included
    }
    ExpectUnpackersAgree(width, rng);
  }
}

struct Loaded {
  BmpReadError error = BmpReadError::kNone;
  int bits = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::string damage;
  bool operator==(const Loaded&) const = default;
};

Loaded Read(const Bytes& bmp, int threads) {
  Loaded l;
  File f;
  EXPECT_TRUE(f.OpenMemory(bmp.data(), bmp.size()));
  f.ReadU16LE();
  ImageBuffers b;
  l.error = ReadBmpImage(f, b, l.bits, threads).error;
  l.width = b.imageWidth;
  l.height = b.imageHeight;
  for (int y = 0; y < b.imageHeight; ++y)
    l.pixels.insert(l.pixels.end(), b.image.Row(y), b.image.Row(y) + b.imageWidth);
  l.damage = f.Damage();
  return l;
}

// Threads 2 and 3 (or only 2: a third thread is never used, the split is the same).
void ExpectSameReadOnThreads(const Bytes& bmp, bool alsoThree = true) {
  const Loaded one = Read(bmp, 1);
  for (int threads : {2, 3}) {
    if (threads == 3 && !alsoThree) continue;
    SCOPED_TRACE("threads " + std::to_string(threads));
    EXPECT_TRUE(Read(bmp, threads) == one);
  }
}

void Fill(ImageBuffers& b, int width, int height, uint32_t seed) {
  ASSERT_TRUE(AllocateImage(b, width, height));
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.image.Row(y)[x] = rng() & 0xFFFFFF;
}

// Every bit count, sizes of one and of several 1 MiB batches, widths around the SIMD blocks:
// threads 2 and 3 write the bytes of one thread, and those read back the same on any count.
TEST_F(BmpThreads, WrittenBytesAndReadPixelsMatchOneThread) {
  std::vector<uint32_t> palette(256), colors(256);
  std::mt19937 rng(4);
  for (int i = 0; i < 256; ++i) {
    colors[i] = rng() & 0xFFFFFF;
    const uint32_t c = colors[i];
    palette[i] = (c & 0xFF) / 4 + ((c >> 8) & 0xFF) / 4 * 64 + ((c >> 16) & 0xFF) / 4 * 4096;
  }
  struct Size {
    int width, height;
  };
  // (Every width of kWidths goes through the packers above; here the rows' padding.)
  const std::vector<Size> sizes = {
      {1, 1},  {1, 900}, {2000, 1}, {700, 520}, {4001, 3},  {7, 5},
      {16, 3}, {17, 2},  {33, 3},   {65, 2},    {350000, 2}};  // 24-bit rows longer than a batch
  for (const Size& s : sizes) {
    ImageBuffers b;
    Fill(b, s.width, s.height, static_cast<uint32_t>(s.width * 7 + s.height));
    // Some pixels of palette colours, for the 8-bit indices.
    for (int x = 0; x < s.width; x += 3) b.image.Row(0)[x] = colors[x % 256];
    for (int bits : {24, 16, 8}) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " bits " +
                   std::to_string(bits));
      const Bytes one = Write(b, bits, 1, palette.data(), colors.data());
      ASSERT_EQ(one.size(), 54 + (bits == 8 ? 1024 : 0) +
                                static_cast<size_t>(BmpRowStride(s.width, bits)) * s.height);
      for (int threads : {2, 3})
        EXPECT_EQ(Write(b, bits, threads, palette.data(), colors.data()), one);
      ExpectSameReadOnThreads(one);
    }
  }
}

// A multi-batch file cut anywhere (inside the header, inside rows, at batch ends), stored top-down
// and bottom-up: the same pixels, black rows and damage note on any thread count.
TEST_F(BmpThreads, CutFilesReadTheSameOnThreads) {
  for (int bits : {24, 8}) {
    // Two batches of rows.
    const int width = bits == 24 ? 700 : 1030, height = bits == 24 ? 520 : 1040;
    ImageBuffers b;
    Fill(b, width, height, 9);
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = static_cast<uint32_t>(i) * 1021;
    Bytes full = Write(b, bits, 1, palette.data(), nullptr);
    Bytes topDown = full;
    const int32_t negative = -height;
    std::memcpy(topDown.data() + 22, &negative, 4);
    const size_t stride = static_cast<size_t>(BmpRowStride(width, bits));
    const size_t data = 54 + (bits == 8 ? 1024 : 0);
    const size_t batch = (size_t{1} << 20) / stride * stride;
    ASSERT_LT(batch, full.size() - data);
    for (const Bytes& file :
         bits == 24 ? std::vector<Bytes>{full, topDown} : std::vector<Bytes>{full}) {
      for (size_t cut : {data + stride - 1, data + batch + 5, file.size() - 1}) {
        if (cut >= file.size()) continue;
        SCOPED_TRACE("bits " + std::to_string(bits) + " cut " + std::to_string(cut));
        ExpectSameReadOnThreads(Bytes(file.begin(), file.begin() + static_cast<long>(cut)), false);
      }
    }
  }
}

TEST_F(BmpThreads, CorpusFilesReadTheSameOnThreads) {
  KELVARO_REQUIRE_CORPUS();
  const std::vector<std::string> files = test::ListFilesRecursive(test::CorpusPath("bmp"), ".bmp");
  ASSERT_GT(files.size(), 200u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ExpectSameReadOnThreads(test::ReadFileBytes(file));
  }
}

// A write that fails in the middle (a file size limit, as a full disk) fails the same way on
// two threads, and the old file stays.
TEST_F(BmpThreads, FailedWriteOnTwoThreadsKeepsTheOldFile) {
  ImageBuffers b;
  Fill(b, 1000, 1000, 2);
  test::WriteFileBytes(Path("keep.bmp"), {'o', 'l', 'd'});
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1536 * 1024;  // inside the second batch
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  BmpWriteError error;
  bool committed;
  {
    AtomicFileWriter out;
    EXPECT_TRUE(out.Open(Path("keep.bmp")));
    error = WriteBmpImage(out, b.image, 1000, 1000, 24, nullptr, 1, nullptr, 2);
    committed = out.Commit();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error, BmpWriteError::kWriteFailed);
  EXPECT_FALSE(committed);
  EXPECT_EQ(test::ReadFileBytes(Path("keep.bmp")), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace kelvaro
