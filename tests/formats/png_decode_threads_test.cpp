// The PNG decoder on two threads (inflate on one, unfiltering and pixel conversion on the
// other) against the one-thread decoder: the same result, pixels, damage note and palette for
// every PngSuite file, damaged and cut files, streams that stop inside a row and go on in a
// later IDAT chunk, and one-row and one-column images.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/png_decoder.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const std::string kCorpus = test::CorpusDir();

struct Decoded {
  PngResult result;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::string damage;
  Bytes palette;
};

Decoded Decode(const Bytes& png, int threads, PngDecoderKind kind = PngDecoderKind::kFast) {
  Decoded d;
  File file;
  EXPECT_TRUE(file.OpenMemory(png.data(), png.size()));
  file.ReadByte();
  file.ReadByte();
  ImageBuffers buffers;
  PngDecoderState state;
  d.result = DecodePngImage(file, buffers, state, kind, threads);
  d.width = buffers.imageWidth;
  d.height = buffers.imageHeight;
  for (int y = 0; y < buffers.imageHeight; ++y) {
    const uint32_t* row = buffers.image.Row(y);
    d.pixels.insert(d.pixels.end(), row, row + buffers.imageWidth);
  }
  d.damage = file.Damage();
  d.palette.assign(&state.palette[0][0], &state.palette[0][0] + sizeof state.palette);
  return d;
}

// Threads 2 and 3 give exactly what one thread gives.
void ExpectSameOnThreads(const Bytes& png, PngDecoderKind kind = PngDecoderKind::kFast) {
  const Decoded one = Decode(png, 1, kind);
  for (int threads : {2, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Decoded many = Decode(png, threads, kind);
    ASSERT_EQ(many.result, one.result)
        << PngResultText(many.result) << " / " << PngResultText(one.result);
    ASSERT_EQ(many.width, one.width);
    ASSERT_EQ(many.height, one.height);
    ASSERT_TRUE(many.pixels == one.pixels);
    EXPECT_EQ(many.damage, one.damage);
    EXPECT_TRUE(many.palette == one.palette);
  }
}

std::vector<std::string> PngFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".png") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void AddChunk(Bytes& png, const char* type, const Bytes& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32(png, 0);  // CRC, not checked
}

Bytes Compress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

// An 8-bit RGB PNG of the rows `raw` (filter byte + data per row), its stream cut into IDAT
// chunks after each of `streams` (each a zlib stream of its own part of `raw`).
Bytes MakeRgbPng(uint32_t width, uint32_t height, const Bytes& raw,
                 std::vector<size_t> parts = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  Put32(ihdr, width);
  Put32(ihdr, height);
  for (uint8_t b : {8, 2, 0, 0, 0}) ihdr.push_back(b);
  AddChunk(png, "IHDR", ihdr);
  parts.push_back(raw.size());
  size_t from = 0;
  for (size_t to : parts) {
    AddChunk(png, "IDAT", Compress(Bytes(raw.begin() + from, raw.begin() + to)));
    AddChunk(png, "tEXt", {'a', 0, 'b'});
    from = to;
  }
  AddChunk(png, "IEND", {});
  return png;
}

// Rows with every filter type in turn over noisy pixels.
Bytes RandomRows(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(static_cast<uint8_t>(y % 5));
    for (int x = 0; x < width * 3; ++x) raw.push_back(static_cast<uint8_t>(rng() % 48 + x));
  }
  return raw;
}

TEST(PngDecodeThreads, PngSuiteAndDerivedFilesMatchOneThread) {
  KELVARO_REQUIRE_CORPUS();
  std::vector<std::string> files = PngFilesIn(kCorpus + "/pngsuite");
  ASSERT_GT(files.size(), 150u);
  // Larger than the ring (512 rows): grey and RGBA rows.
  files.push_back(kCorpus + "/png-derived/kodim23_pil_gray8.png");
  files.push_back(kCorpus + "/png-derived/kodim23_pil_rgba.png");
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    ExpectSameOnThreads(test::ReadFileBytes(path));
  }
}

// The plain decoders (bit-serial inflate, byte-by-byte unfilter) take the same two-thread path.
TEST(PngDecodeThreads, ReferenceDecoderMatchesOneThread) {
  ExpectSameOnThreads(MakeRgbPng(61, 300, RandomRows(61, 300, 5)), PngDecoderKind::kReference);
}

TEST(PngDecodeThreads, TwelveMegapixelPhotoMatchesOneThread) {
  KELVARO_REQUIRE_CORPUS();
  const Bytes png = test::ReadFileBytes(kCorpus + "/png-derived/E-P3_12MP_pil_default.png");
  const Decoded one = Decode(png, 1);
  const Decoded two = Decode(png, 2);
  ASSERT_TRUE(one.result.ok());
  EXPECT_EQ(two.result, one.result);
  EXPECT_EQ(two.width, one.width);
  EXPECT_TRUE(two.pixels == one.pixels);
}

// Cut at many places (inside rows, between chunks, in the last block) and damaged bytes: the
// same failure or the same partial image. 400 rows: the ring (256 rows) goes round.
TEST(PngDecodeThreads, CutAndDamagedFilesMatchOneThread) {
  const Bytes original = MakeRgbPng(150, 400, RandomRows(150, 400, 13), {30000, 90000});
  ASSERT_GT(original.size(), 100000u);
  std::mt19937 rng(11);
  for (int i = 0; i < 16; ++i) {
    const size_t cut = i < 4 ? original.size() - 1 - static_cast<size_t>(i) * 7
                             : 8 + rng() % (original.size() - 8);
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ExpectSameOnThreads(Bytes(original.begin(), original.begin() + cut));
  }
  for (int i = 0; i < 16; ++i) {
    Bytes damaged = original;
    const size_t at = 100 + rng() % (original.size() - 100);
    damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    SCOPED_TRACE("byte " + std::to_string(at));
    ExpectSameOnThreads(damaged);
  }
}

// The image data as several zlib streams: a stream that ends inside a row hands the rest of
// the image to the one-thread path, which goes on from that row.
TEST(PngDecodeThreads, StreamsEndingInsideRowsMatchOneThread) {
  const int width = 37, height = 90;
  const Bytes raw = RandomRows(width, height, 3);
  const size_t row = 1 + width * 3;
  const std::vector<std::vector<size_t>> cases = {
      {},                            // one stream
      {row * 40},                    // at a row boundary
      {row * 40 + 17},               // inside a row
      {row * 2 + 1, row * 60 + 50},  // after a filter byte, then inside a row
      {5},                           // inside the first row
  };
  for (const auto& parts : cases) {
    SCOPED_TRACE(parts.empty() ? 0 : parts[0]);
    ExpectSameOnThreads(MakeRgbPng(width, height, raw, parts));
  }
  // The stream ends early and nothing follows: the rest stays black, also when it ends just
  // after a complete row (nothing of the next row may be drawn from the last one's bytes).
  for (size_t end : {row * 50 + 20, row * 50, row * 50 + 1}) {
    SCOPED_TRACE(end);
    Bytes shortRaw(raw.begin(), raw.begin() + static_cast<long>(end));
    ExpectSameOnThreads(MakeRgbPng(width, height, shortRaw));
  }
}

// One row (stays on one thread), one column, two rows, and a tall image that cycles the ring.
TEST(PngDecodeThreads, ThinImagesMatchOneThread) {
  const struct {
    int width, height;
  } sizes[] = {{1, 1}, {300, 1}, {1, 2}, {1, 700}, {2, 2}, {5000, 3}, {3, 2000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const Bytes png = MakeRgbPng(s.width, s.height, RandomRows(s.width, s.height, 7));
    const Decoded one = Decode(png, 1);
    ASSERT_TRUE(one.result.ok());
    ExpectSameOnThreads(png);
  }
}

}  // namespace
}  // namespace kelvaro
