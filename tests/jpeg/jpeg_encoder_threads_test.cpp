// The JPEG encoder's first pass split over threads: the file of every thread count is the
// one-thread file, byte for byte (the one-thread path is the oracle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_encoder_internal.h"
#include "platform/file.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

// Smooth gradients with noise: DC values change from block to block, so the DC difference at a
// seam between two parts differs from the DC value a part starts with.
ImageBuffer MakePhotoLike(int w, int h, uint32_t seed) {
  std::mt19937 random(seed);
  ImageBuffer image;
  EXPECT_TRUE(image.Allocate(w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int r = (x * 7 + y * 3 + static_cast<int>(random() % 24)) & 0xFF;
      const int g = (x * 2 + y * 9 + static_cast<int>(random() % 16)) & 0xFF;
      const int b = ((x ^ y) * 5 + static_cast<int>(random() % 40)) & 0xFF;
      image.Row(y)[x] =
          static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    }
  }
  return image;
}

// A small APP1 Exif segment (big-endian TIFF header, empty IFD0).
std::vector<uint8_t> ExifSegment() {
  const std::vector<uint8_t> body = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42,
                                     0,   0,   0,   8,   0, 0, 0,   0,   0, 0};
  std::vector<uint8_t> segment = {0xFF, 0xE1, 0, static_cast<uint8_t>(body.size() + 2)};
  segment.insert(segment.end(), body.begin(), body.end());
  return segment;
}

// The file, and the runs the encoder split the rows into (at most one per block row).
std::vector<uint8_t> EncodeWith(const ImageBuffer& image, int w, int h, int quality,
                                const JpegEncodeExtras& extras, int threads,
                                size_t minimumBlocksPerPart, int* partCount = nullptr) {
  JpegEncoderState state;
  state.minimumBlocksPerPart = minimumBlocksPerPart;
  std::vector<uint8_t> file;
  EXPECT_EQ(
      EncodeJpegToMemory(file, image, w, h, quality, state, test::DctBasis(), extras, threads),
      JpegEncodeError::kNone);
  EXPECT_TRUE(state.symbolList.empty());
  if (partCount) *partCount = state.lastPartCount;
  return file;
}

// Threads 2, 3 and more than the image has block rows, against one thread, on one image.
void ExpectSameForEveryThreadCount(const ImageBuffer& image, int w, int h, int quality,
                                   const JpegEncodeExtras& extras, size_t minimumBlocksPerPart) {
  const std::vector<uint8_t> one = EncodeWith(image, w, h, quality, extras, 1, 1);
  ASSERT_FALSE(one.empty());
  const int blockRows = (h + 7) / 8;
  for (const int threads : {2, 3, blockRows + 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    int parts = 0;
    EXPECT_EQ(EncodeWith(image, w, h, quality, extras, threads, minimumBlocksPerPart, &parts), one);
    EXPECT_EQ(parts, std::min(threads, blockRows));
  }
}

struct SizeCase {
  int width, height;
};

// Odd sides (not multiples of 8 or 16), one row, one column, one pixel, a side of exactly 8.
const SizeCase kSizes[] = {{1, 1}, {1, 61},  {301, 1},  {37, 53},
                           {8, 8}, {129, 9}, {16, 200}, {45, 130}};

TEST(JpegEncodeThreads, EveryQualityAndSizeEqualsOneThread) {
  for (const SizeCase& size : kSizes) {
    const ImageBuffer image = MakePhotoLike(size.width, size.height, 7);
    for (int quality = 1; quality <= 6; ++quality) {
      SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " quality " +
                   std::to_string(quality));
      ExpectSameForEveryThreadCount(image, size.width, size.height, quality, {}, 1);
    }
  }
}

TEST(JpegEncodeThreads, PercentQualityAndSegmentsEqualOneThread) {
  const ImageBuffer image = MakePhotoLike(203, 77, 11);
  for (const int percent : {1, 30, 85, 100}) {
    for (const bool exif : {false, true}) {
      SCOPED_TRACE("quality " + std::to_string(percent) + (exif ? " with Exif" : ""));
      JpegEncodeExtras extras;
      extras.qualityPercent = percent;
      if (exif) extras.segments = ExifSegment();
      ExpectSameForEveryThreadCount(image, 203, 77, 4, extras, 1);
    }
  }
}

TEST(JpegEncodeThreads, SourceWiderThanTheEncodedArea) {
  // The top-left 50 x 41 pixels of a 64 x 64 buffer.
  const ImageBuffer image = MakePhotoLike(64, 64, 5);
  ExpectSameForEveryThreadCount(image, 50, 41, 3, {}, 1);
}

// The split itself: each part records into chunks of its own, so the list has at least one
// chunk per part, and the joined list and counts are those of one thread.
TEST(JpegEncodeThreads, PartsJoinToTheOneThreadSymbolList) {
  const ImageBuffer image = MakePhotoLike(96, 72, 3);  // 9 block rows
  const JpegFrameGeometry geometry = MakeJpegFrameGeometry(96, 72);
  const std::array<uint8_t, 64> steps[2] = {JpegWorkingQuantTable(0, 4),
                                            JpegWorkingQuantTable(1, 4)};
  auto record = [&](int threads, JpegEncoderState& state, JpegFrequencies& frequency) {
    state.minimumBlocksPerPart = 1;
    state.transform = std::make_unique<JpegForwardTransform>();
    PrepareJpegForwardTransform(test::DctBasis(), *state.transform);
    frequency = {};
    EXPECT_TRUE(
        RecordJpegSymbols(image, geometry, steps, state, test::DctBasis(), frequency, threads));
  };
  auto entries = [](const JpegEncoderState& state) {
    std::vector<uint32_t> all;
    for (const JpegEncoderState::SymbolChunk& chunk : state.symbolList) {
      all.insert(all.end(), chunk.entries.get(), chunk.entries.get() + chunk.count);
    }
    return all;
  };
  JpegEncoderState oneState;
  JpegFrequencies oneFrequency;
  record(1, oneState, oneFrequency);
  EXPECT_EQ(oneState.symbolList.size(), 1u);
  for (const int threads : {2, 3, 9, 40}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    JpegEncoderState state;
    JpegFrequencies frequency;
    record(threads, state, frequency);
    EXPECT_EQ(state.symbolList.size(), static_cast<size_t>(std::min(threads, 9)));
    EXPECT_EQ(entries(state), entries(oneState));
    EXPECT_EQ(frequency, oneFrequency);
  }
}

class VectorSink final : public JpegByteSink {
 public:
  bool Write(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// The second pass on hand-made symbol lists cut into parts of every length, from a few bits up:
// parts that begin anywhere in a byte, lie wholly inside one, or share an FF byte (extra bits of
// all ones make many), give the bytes of the list coded in one piece.
TEST(JpegEncodeThreads, ScanDataPartsJoinToTheOneThreadBytes) {
  std::mt19937 random(2024);
  const uint8_t symbols[] = {0x00, 0x01, 0x03, 0x0F, 0x1A, 0x37, 0xF0, 0xA5};
  int sharedFf = 0, insideOneByte = 0;
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    JpegEncoderState state;
    const int chunkCount = 2 + static_cast<int>(random() % 12);
    std::vector<JpegSymbolPart> parts;
    JpegFrequencies total{};
    for (int c = 0; c < chunkCount; ++c) {
      if (c == 0 || random() % 2) parts.push_back({static_cast<size_t>(c), {}});
      JpegEncoderState::SymbolChunk chunk;
      chunk.count = 1 + random() % (random() % 4 ? 3 : 40);
      chunk.entries.reset(new uint32_t[chunk.count]);
      for (size_t e = 0; e < chunk.count; ++e) {
        const int table = static_cast<int>(random() % 4);
        const int symbol = symbols[random() % 8];
        const uint32_t bits = random() % 3 ? 0xFFFF : random() & 0xFFFF;
        chunk.entries[e] =
            static_cast<uint32_t>(table) << 24 | static_cast<uint32_t>(symbol) << 16 | bits;
        ++parts.back().frequency[table][symbol];
        ++total[table][symbol];
      }
      state.symbolList.push_back(std::move(chunk));
    }
    JpegHuffmanTable tables[4];
    for (int t = 0; t < 4; ++t) BuildJpegHuffmanTable(total[t], tables[t]);

    VectorSink oneSink, partSink;
    {
      JpegOutput out(oneSink);
      WriteJpegScanData(out, state, tables);
      out.Flush();
    }
    {
      JpegOutput out(partSink);
      WriteJpegScanData(out, state, tables, parts);
      out.Flush();
    }
    ASSERT_EQ(partSink.bytes, oneSink.bytes) << parts.size() << " parts";

    // What the trial covered: the bytes the seams fall in (without the stuffed zeros).
    std::vector<uint8_t> plain;
    for (size_t i = 0; i < oneSink.bytes.size(); ++i) {
      plain.push_back(oneSink.bytes[i]);
      if (oneSink.bytes[i] == 0xFF) ++i;
    }
    uint64_t bits = 0;
    for (const JpegSymbolPart& part : parts) {
      uint64_t partBits = 0;
      for (int t = 0; t < 4; ++t) {
        for (int symbol = 0; symbol < 256; ++symbol) {
          partBits +=
              uint64_t{part.frequency[t][symbol]} * (tables[t].length[symbol] + (symbol & 15));
        }
      }
      if (bits % 8 && plain[bits / 8] == 0xFF) ++sharedFf;
      if (bits % 8 && bits / 8 == (bits + partBits) / 8) ++insideOneByte;
      bits += partBits;
    }
  }
  EXPECT_GT(sharedFf, 20);
  EXPECT_GT(insideOneByte, 20);
}

TEST(JpegEncodeThreads, PlainTransformSplitEqualsOneThread) {
  const ImageBuffer image = MakePhotoLike(40, 35, 13);
  JpegEncoderState one, split;
  one.usePlainTransform = split.usePlainTransform = true;
  split.minimumBlocksPerPart = 1;
  std::vector<uint8_t> a, b;
  ASSERT_EQ(EncodeJpegToMemory(a, image, 40, 35, 5, one, test::DctBasis()), JpegEncodeError::kNone);
  ASSERT_EQ(EncodeJpegToMemory(b, image, 40, 35, 5, split, test::DctBasis(), {}, 3),
            JpegEncodeError::kNone);
  EXPECT_EQ(a, b);
}

TEST(JpegEncodeThreads, KodakImagesEqualOneThread) {
  KELVARO_REQUIRE_CORPUS();
  for (const char* name : {"kodak/kodim13.png", "kodak/kodim20.png"}) {
    ImageBuffer image;
    ASSERT_TRUE(test::LoadPngWithLibpng(test::CorpusPath(name), image)) << name;
    for (const int quality : {1, 6}) {
      SCOPED_TRACE(std::string(name) + " quality " + std::to_string(quality));
      // The default part size (768 x 512 makes two or three parts) and one block row per part.
      const std::vector<uint8_t> one =
          EncodeWith(image, image.width, image.height, quality, {}, 1, 1);
      for (const int threads : {2, 3}) {
        int parts = 0;
        EXPECT_EQ(EncodeWith(image, image.width, image.height, quality, {}, threads,
                             JpegEncoderState{}.minimumBlocksPerPart, &parts),
                  one);
        EXPECT_EQ(parts, threads);
      }
      int parts = 0;
      EXPECT_EQ(EncodeWith(image, image.width, image.height, quality, {}, 64, 1, &parts), one);
      EXPECT_EQ(parts, 64);
    }
  }
}

TEST(JpegEncodeThreads, ReferencePhotoEqualsOneThread) {
  KELVARO_REQUIRE_CORPUS();
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(ReadWholeFile(test::CorpusPath("photos/42_IndexError.jpg"), jpeg));
  const test::LibjpegImage decoded = test::DecodeWithLibjpeg(jpeg, test::LibjpegMode::kDefault);
  ASSERT_TRUE(decoded.ok) << decoded.message;
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(decoded.width, decoded.height));
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint8_t* p = decoded.rgb.data() + i * 3;
    image.pixels[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
  const JpegEncodeExtras extras;
  const size_t minimum = JpegEncoderState{}.minimumBlocksPerPart;
  const std::vector<uint8_t> one =
      EncodeWith(image, image.width, image.height, 4, extras, 1, minimum);
  int parts = 0;
  EXPECT_EQ(EncodeWith(image, image.width, image.height, 4, extras, 2, minimum, &parts), one);
  EXPECT_EQ(parts, 2);
}

}  // namespace
}  // namespace kelvaro
