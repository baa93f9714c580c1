/*
 * Tests the BMP reader and writer on files built byte by byte and on files WriteBmpImage produces.
 * ReadBmpFile consumes the two-byte signature, then ReadBmpImage reads the rest into ImageBuffers
 * and reports the bit count. MakeBmp builds inputs with any info header size, and WriteToBytes
 * writes through an AtomicFileWriter and returns the committed bytes. Pixels compare as 0xRRGGBB
 * words, and written files and a corpus are also checked against Pillow and ImageMagick decodes.
 */
#include "formats/bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/atomic_file_writer.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using test::CorpusPath;
using test::ReadFileBytes;
using test::WriteFileBytes;

BmpReadError ReadBmpFile(const std::string& path, ImageBuffers& b, int& bits) {
  File f;
  EXPECT_TRUE(f.OpenReadOnly(path)) << path;
  // The signature is read but not checked here, so ReadBmpImage starts at the byte after it.
  f.ReadU16LE();
  return ReadBmpImage(f, b, bits).error;
}

// Stores the low `bytes` bytes of value little-endian at offset at. v must already reach that far.
void PutLe(std::vector<uint8_t>& v, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// A BMP built by hand: 40-byte info header, optional colour table, rows as given (stored order).
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, int bits,
                             const std::vector<uint8_t>& table, const std::vector<uint8_t>& rows,
                             uint32_t infoSize = 40, uint32_t compression = 0) {
  // Room for every field the reader looks at, even behind a short info header.
  std::vector<uint8_t> v(std::max<size_t>(14 + infoSize, 54), 0);
  v[0] = 'B';
  v[1] = 'M';
  // Pixel data follows the 14-byte file header, the info header and the table. The file size field
  // at offset 2 stays 0.
  PutLe(v, 10, static_cast<uint32_t>(14 + infoSize + table.size()), 4);
  PutLe(v, 14, infoSize, 4);
  PutLe(v, 18, static_cast<uint32_t>(width), 4);
  PutLe(v, 22, static_cast<uint32_t>(height), 4);
  PutLe(v, 26, 1, 2);
  PutLe(v, 28, static_cast<uint32_t>(bits), 2);
  PutLe(v, 30, compression, 4);
  v.insert(v.end(), table.begin(), table.end());
  v.insert(v.end(), rows.begin(), rows.end());
  return v;
}

// Each test gets its own temporary folder, which is removed with its contents afterwards.
class BmpTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test::MakeTempFolder("bmp"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const std::string& name) { return folder_ + "/" + name; }
  std::string folder_;
};

TEST_F(BmpTest, PaddedRowsLoadWithoutSkew) {
  // 8-bit, width 3 (1 padding byte), 2 rows stored bottom-up; table entries 0..2.
  std::vector<uint8_t> table = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
  // The stride is 4 bytes for three indices, and the 0xEE padding must be skipped. The bottom row
  // {2, 1, 0} is stored first, so image row 0 is {0, 1, 2}.
  std::vector<uint8_t> rows = {2, 1, 0, 0xEE, 0, 1, 2, 0xEE};
  ASSERT_TRUE(WriteFileBytes(Path("p8.bmp"), MakeBmp(3, 2, 8, table, rows)));
  ImageBuffers b;
  int bits = 0;
  ASSERT_EQ(ReadBmpFile(Path("p8.bmp"), b, bits), BmpReadError::kNone);
  EXPECT_EQ(bits, 8);
  // Index 0 is table entry B 10, G 20, R 30, giving 0x1E140A.
  EXPECT_EQ(b.image.Row(0)[0], 0x1E140Au);  // top row = stored row 1
  EXPECT_EQ(b.image.Row(0)[2], 0x5A5046u);
  EXPECT_EQ(b.image.Row(1)[0], 0x5A5046u);

  // 16-bit, width 1 (2 padding bytes): 0x7FFF is 248, 248, 248; bit 15 ignored.
  rows = {0xFF, 0xFF, 0xAB, 0xCD, 0x1F, 0x00, 0, 0};
  ASSERT_TRUE(WriteFileBytes(Path("p16.bmp"), MakeBmp(1, 2, 16, {}, rows)));
  ASSERT_EQ(ReadBmpFile(Path("p16.bmp"), b, bits), BmpReadError::kNone);
  // Image row 1 is the first stored row, 0x7FFF. Each 5-bit channel is 31, and 31 shifted left by
  // 3 gives 248. The 0xAB 0xCD padding is ignored.
  EXPECT_EQ(b.image.Row(1)[0], 0xF8F8F8u);
  EXPECT_EQ(b.image.Row(0)[0], 0x0000F8u);

  // 24-bit, width 1 (1 padding byte), top-down (negative height).
  rows = {1, 2, 3, 0, 4, 5, 6, 0};
  ASSERT_TRUE(WriteFileBytes(Path("p24.bmp"), MakeBmp(1, -2, 24, {}, rows)));
  ASSERT_EQ(ReadBmpFile(Path("p24.bmp"), b, bits), BmpReadError::kNone);
  // With a negative height, the first stored row is the top row: B 1, G 2, R 3.
  EXPECT_EQ(b.image.Row(0)[0], 0x030201u);
  EXPECT_EQ(b.image.Row(1)[0], 0x060504u);
}

TEST_F(BmpTest, ColourTableFollowsLongerInfoHeaders) {
  std::vector<uint8_t> table = {1, 2, 3, 0, 200, 100, 50, 0};
  // A 124-byte info header moves the table to offset 138. Index 1 is B 200, G 100, R 50, so the
  // pixel is 0x3264C8.
  ASSERT_TRUE(WriteFileBytes(Path("v5.bmp"), MakeBmp(1, 1, 8, table, {1, 0, 0, 0}, 124)));
  ImageBuffers b;
  int bits = 0;
  ASSERT_EQ(ReadBmpFile(Path("v5.bmp"), b, bits), BmpReadError::kNone);
  EXPECT_EQ(b.image.Row(0)[0], 0x3264C8u);
}

TEST_F(BmpTest, UnreadableHeadersFailBeforeTheImageIsTouched) {
  // 65536 x 65536 is 2^32 pixels. INT32_MIN has no positive counterpart in 32 bits, and it is
  // refused as a bad height.
  struct Case {
    const char* what;
    int32_t width, height;
    int bits;
    uint32_t infoSize, compression;
    BmpReadError reason;
  } cases[] = {
      {"width 0", 0, 1, 24, 40, 0, BmpReadError::kBadWidth},
      {"negative width", -4, 1, 24, 40, 0, BmpReadError::kBadWidth},
      {"height 0", 4, 0, 24, 40, 0, BmpReadError::kBadHeight},
      {"32 bits", 1, 1, 32, 40, 0, BmpReadError::kUnsupportedBitCount},
      {"4 bits", 1, 1, 4, 40, 0, BmpReadError::kUnsupportedBitCount},
      {"RLE8", 1, 1, 8, 40, 1, BmpReadError::kCompressed},
      {"bit fields", 1, 1, 16, 40, 3, BmpReadError::kCompressed},
      {"core header", 1, 1, 24, 12, 0, BmpReadError::kShortInfoHeader},
      {"too many pixels", 1 << 16, 1 << 16, 24, 40, 0, BmpReadError::kSizeTooLarge},
      {"height INT_MIN", 1, INT32_MIN, 24, 40, 0, BmpReadError::kBadHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(Path("bad.bmp"), MakeBmp(c.width, c.height, c.bits, {}, {0, 0, 0, 0},
                                                        c.infoSize, c.compression)));
    ImageBuffers b;
    // The prepared pixel, width and bits 99 show that a refused header changes neither the buffers
    // nor the bit count.
    ASSERT_TRUE(AllocateImage(b, 2, 2));
    b.image.Row(1)[1] = 0xABCDEF;
    int bits = 99;
    const BmpReadError reason = ReadBmpFile(Path("bad.bmp"), b, bits);
    EXPECT_EQ(reason, c.reason) << BmpReadErrorText(reason);
    EXPECT_EQ(b.imageWidth, 2);
    EXPECT_EQ(b.image.Row(1)[1], 0xABCDEFu);
    EXPECT_EQ(bits, 99);
  }
}

TEST_F(BmpTest, ShortFileGivesBlackRows) {
  std::vector<uint8_t> rows = {9, 9, 9, 0};  // only the bottom row of 2
  ASSERT_TRUE(WriteFileBytes(Path("short.bmp"), MakeBmp(1, 2, 24, {}, rows)));
  ImageBuffers b;
  int bits = 0;
  ASSERT_EQ(ReadBmpFile(Path("short.bmp"), b, bits), BmpReadError::kNone);
  EXPECT_EQ(b.image.Row(1)[0], 0x090909u);
  EXPECT_EQ(b.image.Row(0)[0], 0u);
}

// Writes `image` with the given bit count and returns the file's bytes.
std::vector<uint8_t> WriteToBytes(const std::string& path, const ImageBuffers& b, int bits,
                                  const std::vector<uint32_t>& palette, int entries) {
  AtomicFileWriter out;
  EXPECT_TRUE(out.Open(path));
  EXPECT_EQ(WriteBmpImage(out, b.image, b.imageWidth, b.imageHeight, bits, palette.data(), entries),
            BmpWriteError::kNone);
  EXPECT_TRUE(out.Commit());
  return ReadFileBytes(path);
}

uint32_t Le32(const std::vector<uint8_t>& v, size_t at) {
  // The top byte is widened before the shift by 24, so it cannot land in an int's sign bit.
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

TEST_F(BmpTest, WrittenLayoutPerBitCount) {
  std::vector<uint32_t> palette(256, 0);
  palette[0] = 0x3FFFF;  // white
  palette[1] = 0;        // black
  ImageBuffers b;
  ASSERT_TRUE(AllocateImage(b, 3, 2));
  // Pixel values are 0x102030 times 1 to 6 in row-major order, so the bottom-left pixel is 4 *
  // 0x102030 = 0x4080C0.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      b.image.Row(r)[c] = 0x102030u * static_cast<uint32_t>(r * 3 + c + 1);
  std::vector<uint8_t> v = WriteToBytes(Path("w24.bmp"), b, 24, palette, 256);
  // Width 3 at 24 bits is 9 bytes, padded to a 12-byte stride, so the file is 54 + 2 * 12 = 78
  // bytes.
  ASSERT_EQ(v.size(), 78u);
  EXPECT_EQ(Le32(v, 2), 78u);
  EXPECT_EQ(Le32(v, 10), 54u);
  // Offset 34 holds the pixel data size, 24 bytes, and offset 38 holds the horizontal resolution.
  EXPECT_EQ(Le32(v, 34), 24u);
  EXPECT_EQ(Le32(v, 38), 3780u);
  EXPECT_EQ(v[54 + 9], 0);           // padding
  EXPECT_EQ(v[54], 0x30 * 4 % 256);  // bottom row first: pixel 4 = 0x4080C0 → blue 0xC0
  EXPECT_EQ(v[54], 0xC0);

  ASSERT_TRUE(AllocateImage(b, 5, 1));
  b.image.Row(0)[0] = 0xFFFFFF;
  v = WriteToBytes(Path("w16.bmp"), b, 16, palette, 256);
  // Five 2-byte pixels make 10 bytes, padded to 12. White packs to 0x7FFF with bit 15 clear.
  ASSERT_EQ(v.size(), 54u + 12u);
  EXPECT_EQ(v[54] | v[55] << 8, 0x7FFF);
  EXPECT_EQ(v[64], 0);
  EXPECT_EQ(v[65], 0);

  ASSERT_TRUE(AllocateImage(b, 6, 1));
  b.image.Row(0)[0] = 0xFFFFFF;
  b.image.Row(0)[1] = 0x123456;  // not in the palette: index = entry count
  v = WriteToBytes(Path("w8.bmp"), b, 8, palette, 2);
  // All 1024 table bytes are written even with 2 entries in use, putting pixels at offset 1078.
  // Six one-byte indices pad to 8.
  ASSERT_EQ(v.size(), 1078u + 8u);
  EXPECT_EQ(Le32(v, 10), 1078u);
  // Palette entries hold 6-bit channels, which are written scaled by 4.
  EXPECT_EQ(v[54], 252);  // entry 0: 63 * 4
  EXPECT_EQ(v[1078], 0);
  EXPECT_EQ(v[1079], 2);
  // The third pixel keeps its allocated black and maps to entry 1.
  EXPECT_EQ(v[1080], 1);  // black
}

TEST_F(BmpTest, WrittenFilesMatchPillowAndImageMagick) {
  std::mt19937 rng(7);
  std::vector<uint32_t> palette(256);
  // Each palette colour packs three 6-bit channels into 18 bits: blue lowest, then green, then
  // red.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = (i * 977) & 0x3FFFF;
  ImageBuffers b;
  ASSERT_TRUE(AllocateImage(b, 13, 7));
  std::vector<std::string> files;
  for (int bits : {24, 16, 8}) {
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 13; ++c) {
        uint32_t v = rng() & 0xFFFFFF;
        if (bits == 8) {  // a palette colour
          uint32_t k = palette[rng() % 256];
          // Each 6-bit channel moves to the top of its byte, so the pixel is a palette colour and
          // the 8-bit file is expected back exactly.
          v = (k & 63) << 2 | ((k >> 6) & 63) << 10 | ((k >> 12) & 63) << 18;
        }
        b.image.Row(r)[c] = v;
      }
    }
    std::string path = Path("rt" + std::to_string(bits) + ".bmp");
    WriteToBytes(path, b, bits, palette, 256);
    // What the file should show, per the bit count.
    test::RgbImage expected{13, 7, {}};
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 13; ++c) {
        uint32_t v = b.image.Row(r)[c];
        uint8_t px[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                         static_cast<uint8_t>(v)};
        for (uint8_t x : px)
          expected.rgb.push_back(bits == 16 ? static_cast<uint8_t>(x & 0xF8) : x);
      }
    }
    auto pillow = test::DecodeWithPillow({path});
    ASSERT_EQ(pillow.count(path), 1u) << bits;
    test::RgbImage magick;
    ASSERT_TRUE(test::DecodeWithImageMagick(path, magick)) << bits;
    for (const test::RgbImage* got : {&pillow[path], &magick}) {
      ASSERT_EQ(got->width, 13);
      ASSERT_EQ(got->height, 7);
      std::vector<uint8_t> rgb = got->rgb;
      // 5-bit channels: readers widen them differently; the top five bits must match.
      if (bits == 16)
        for (auto& x : rgb) x &= 0xF8;
      EXPECT_EQ(rgb, expected.rgb) << bits;
    }
  }
}

TEST(BmpCorpus, MatchesPillowOrEndsWithAStatus) {
  // The test skips unless the corpus is present, and then needs more than 200 files.
  KELVARO_REQUIRE_CORPUS();
  std::vector<std::string> files = test::ListFilesRecursive(CorpusPath("bmp"), ".bmp");
  ASSERT_GT(files.size(), 200u);
  std::map<std::string, test::RgbImage> reference = test::DecodeWithPillow(files);
  int loaded = 0, compared = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ImageBuffers b;
    int bits = 0;
    // Files the reader refuses are skipped; only loaded files count.
    if (ReadBmpFile(file, b, bits) != BmpReadError::kNone) continue;
    ++loaded;
    // The suite's bad files only must not crash (pal8badindex, for one, indexes past its table).
    if (file.find("/bmpsuite/b/") != std::string::npos) continue;
    auto it = reference.find(file);
    if (it == reference.end()) continue;  // Pillow refuses it; we only must not crash
    const test::RgbImage& ref = it->second;
    ASSERT_EQ(ref.width, b.imageWidth);
    ASSERT_EQ(ref.height, b.imageHeight);
    ++compared;
    int mismatches = 0;
    // Comparison stops after the first row holding a mismatch, so a bad file reports only that
    // row's count.
    for (int r = 0; r < ref.height && mismatches == 0; ++r) {
      for (int c = 0; c < ref.width; ++c) {
        const uint8_t* p = &ref.rgb[(static_cast<size_t>(r) * static_cast<size_t>(ref.width) +
                                     static_cast<size_t>(c)) *
                                    3];
        uint32_t v = b.image.Row(r)[c];
        uint32_t want = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        if (bits == 16) want &= 0xF8F8F8;  // we shift 5-bit values left by 3, Pillow widens fully
        if (v != want) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  // 8-, 16- and 24-bit uncompressed files of the suites and the derived Kodak files.
  EXPECT_GE(loaded, 30);
  // At least 25 loaded files must have a Pillow reference that matches.
  EXPECT_GE(compared, 25);
}

}  // namespace
}  // namespace kelvaro
