#include "jpeg/jpeg_decoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

const DctBasisTable& Basis() {
  static const DctBasisTable table = [] {
    DctBasisTable t;
    BuildDctBasisTable(t);
    return t;
  }();
  return table;
}

// Loads `data` the way the loader does: an FF D8 signature hands the file, positioned on its
// third byte, to the decoder; anything else is an unrecognised file. `reason` receives the
// decoder's reason when it ran.
StatusMessage LoadJpeg(const Bytes& data, ImageBuffers& buffers, JpegDecoderState& state,
                       JpegDecodePath path = JpegDecodePath::kFast, JpegError* reason = nullptr,
                       int threads = 1, std::string* damage = nullptr) {
  // An in-memory file: the damage tests load thousands of variants, and a disk file each
  // time would make them wait on I/O.
  static const int fd = memfd_create("kelvaro_jpeg_decoder_test", 0);
  static const std::string name = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, 0), 0);
  EXPECT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  File file;
  if (!file.OpenReadOnly(name)) return kStatusCouldNotOpen;
  uint8_t signature[2];
  file.Read(signature, 2);
  if (signature[0] != 0xFF || signature[1] != 0xD8) return kStatusUnrecognizedFile;
  const JpegError error = DecodeJpeg(file, buffers, state, Basis(), path, threads).error;
  if (reason) *reason = error;
  if (damage) *damage = file.Damage();
  return JpegErrorStatus(error);
}

// The decoder's reason for `data`, loaded into fresh buffers and tables.
JpegError Reason(const Bytes& data, JpegDecodePath path = JpegDecodePath::kFast) {
  ImageBuffers b;
  JpegDecoderState s;
  JpegError reason = JpegError::kNone;
  EXPECT_NE(LoadJpeg(data, b, s, path, &reason), kStatusUnrecognizedFile);
  return reason;
}

// Loads with the fast decoder into `buffers` and `state`, and with the plain one into copies;
// both must give the same status, the same tables and, on success, the same pixels.
StatusMessage LoadBothWays(const Bytes& data, ImageBuffers& buffers, JpegDecoderState& state) {
  ImageBuffers plain;
  JpegDecoderState plainState = state;
  const StatusMessage fast = LoadJpeg(data, buffers, state, JpegDecodePath::kFast);
  const StatusMessage reference = LoadJpeg(data, plain, plainState, JpegDecodePath::kReference);
  EXPECT_EQ(fast, reference);
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(state.huffmanTables[t].defined, plainState.huffmanTables[t].defined);
    EXPECT_EQ(state.huffmanTables[t].codeWords, plainState.huffmanTables[t].codeWords);
  }
  if (fast == kStatusFileLoaded) {
    EXPECT_TRUE(std::equal(
        buffers.image.pixels.data(), buffers.image.pixels.data() + buffers.image.pixels.size(),
        plain.image.pixels.data(), plain.image.pixels.data() + plain.image.pixels.size()));
  }
  return fast;
}

// The whole allocated buffer, margins included.
std::vector<uint32_t> AllPixels(const ImageBuffers& b) {
  return std::vector<uint32_t>(b.image.pixels.data(),
                               b.image.pixels.data() + b.image.pixels.size());
}

// ---------------------------------------------------------------------------------------------
// Hand-made files.

// Builds a JPEG file segment by segment; scan data are written as bit strings ("01 010"), packed
// most significant bit first, FF-stuffed and padded with 1 bits (T.81 F.1.2.3).
class JpegWriter {
 public:
  JpegWriter() { bytes_ = {0xFF, 0xD8}; }
  explicit JpegWriter(const Bytes& start) : bytes_(start) {}

  JpegWriter& Segment(uint8_t marker, const Bytes& payload) {
    bytes_.push_back(0xFF);
    bytes_.push_back(marker);
    const size_t length = payload.size() + 2;
    bytes_.push_back(static_cast<uint8_t>(length >> 8));
    bytes_.push_back(static_cast<uint8_t>(length));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
  }
  JpegWriter& Quant(int table, uint8_t dcStep, uint8_t acStep = 1) {
    Bytes p = {static_cast<uint8_t>(table), dcStep};
    p.insert(p.end(), 63, acStep);
    return Segment(0xDB, p);
  }
  // counts[i] = number of codes of length i + 1.
  JpegWriter& Huffman(int tableClass, int id, const std::vector<int>& counts,
                      const Bytes& symbols) {
    Bytes p = {static_cast<uint8_t>(tableClass << 4 | id)};
    for (int i = 0; i < 16; ++i) p.push_back(i < static_cast<int>(counts.size()) ? counts[i] : 0);
    p.insert(p.end(), symbols.begin(), symbols.end());
    return Segment(0xC4, p);
  }
  // The test tables: DC codes 00 -> 0x00, 01 -> 0x03, 10 -> 0x08;
  // AC codes 00 -> EOB, 01 -> F0 (ZRL), 100 -> 0x01, 101 -> 0x31.
  JpegWriter& TestTables() {
    Huffman(0, 0, {0, 3}, {0x00, 0x03, 0x08});
    return Huffman(1, 0, {0, 2, 2}, {0x00, 0xF0, 0x01, 0x31});
  }
  JpegWriter& Frame(int width, int height, const std::vector<Bytes>& components,
                    int precision = 8) {
    Bytes p = {static_cast<uint8_t>(precision), static_cast<uint8_t>(height >> 8),
               static_cast<uint8_t>(height),    static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(width),     static_cast<uint8_t>(components.size())};
    for (const Bytes& c : components) p.insert(p.end(), c.begin(), c.end());
    return Segment(0xC0, p);
  }
  JpegWriter& GrayFrame(int width, int height) { return Frame(width, height, {{1, 0x11, 0}}); }
  JpegWriter& Restart(int interval) {
    return Segment(0xDD, {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
  }
  // components: identifier, table byte (DC << 4 | AC) pairs.
  JpegWriter& Scan(const std::vector<Bytes>& components) {
    Bytes p = {static_cast<uint8_t>(components.size())};
    for (const Bytes& c : components) p.insert(p.end(), c.begin(), c.end());
    p.insert(p.end(), {0, 63, 0});
    return Segment(0xDA, p);
  }
  JpegWriter& GrayScan() { return Scan({{1, 0x00}}); }
  // A progressive scan header: spectral selection ss..se, successive approximation ah, al.
  JpegWriter& ProgressiveScan(const std::vector<Bytes>& components, int ss, int se, int ah,
                              int al) {
    Bytes p = {static_cast<uint8_t>(components.size())};
    for (const Bytes& c : components) p.insert(p.end(), c.begin(), c.end());
    p.insert(p.end(), {static_cast<uint8_t>(ss), static_cast<uint8_t>(se),
                       static_cast<uint8_t>(ah << 4 | al)});
    return Segment(0xDA, p);
  }
  // Tables for progressive scans: DC as TestTables; AC codes 00 -> 0x01, 01 -> 0x20 (EOB run
  // of 4 + 2 bits), 100 -> 0x00 (EOB), 101 -> 0x10 (EOB run of 2 + 1 bit), 110 -> 0x11.
  JpegWriter& ProgressiveTables() {
    Huffman(0, 0, {0, 3}, {0x00, 0x03, 0x08});
    return Huffman(1, 0, {0, 2, 3}, {0x01, 0x20, 0x00, 0x10, 0x11});
  }
  JpegWriter& Bits(const std::string& bits) {
    int current = 0, count = 0;
    auto flush = [&] {
      bytes_.push_back(static_cast<uint8_t>(current));
      if (current == 0xFF) bytes_.push_back(0x00);
      current = count = 0;
    };
    for (char c : bits) {
      if (c != '0' && c != '1') continue;
      current = current << 1 | (c - '0');
      if (++count == 8) flush();
    }
    if (count > 0) {
      while (count < 8) current = current << 1 | 1, ++count;
      flush();
    }
    return *this;
  }
  JpegWriter& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  JpegWriter& End() { return Raw({0xFF, 0xD9}); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A grey pixel from a luma accumulator, as the colour conversion gives it with zero chroma.
uint32_t Gray(int64_t accumulator) {
  const int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(accumulator));
  const int32_t y = std::max((acc >> 10) + 32768, 0);
  const uint32_t g = static_cast<uint32_t>(std::min(y >> 8, 255));
  return g << 16 | g << 8 | g;
}

// A grey pixel of `level` in all three channels. A block holding only its DC coefficient is flat
// at 128 + DC x step / 8 (the inverse transform's DC term and level shift, T.81 A.3.3), rounded
// down; the tests below write that level worked out by hand.
constexpr uint32_t GrayPixel(uint32_t level) { return level << 16 | level << 8 | level; }

// The top-left pixel of each 8x8 block along the first block row.
std::vector<uint32_t> BlockCorners(const ImageBuffers& b, int blocks) {
  std::vector<uint32_t> out;
  for (int i = 0; i < blocks; ++i) out.push_back(b.image.Row(0)[i * 8]);
  return out;
}

TEST(JpegDecoder, DcDifferencesMinusFiveAndPlusSix) {
  // Size 3 with bits 010 is -5, with bits 110 is +6 (T.81 Table F.1); the second block's
  // predictor is -5 + 6 = 1. With step 16: 128 - 80 / 8 = 118 and 128 + 16 / 8 = 130.
  const Bytes file = JpegWriter()
                         .Quant(0, 16)
                         .TestTables()
                         .GrayFrame(16, 8)
                         .GrayScan()
                         .Bits("01 010 00  01 110 00")
                         .End()
                         .bytes();
  ImageBuffers b;
  JpegDecoderState s;
  ASSERT_EQ(LoadBothWays(file, b, s), kStatusFileLoaded);
  EXPECT_EQ(BlockCorners(b, 2), (std::vector<uint32_t>{GrayPixel(118), GrayPixel(130)}));
  EXPECT_EQ(b.image.Row(0)[0], 0x767676u);   // 118
  EXPECT_EQ(b.image.Row(7)[15], 0x828282u);  // 130
}

TEST(JpegDecoder, ZeroRunsAdvanceSixteenPositions) {
  // F0 F0 then 0x01 with value +1 puts the coefficient at zigzag 33; the block is then
  // complete at EOB.
  const Bytes file = JpegWriter()
                         .Quant(0, 1, 3)
                         .TestTables()
                         .GrayFrame(8, 8)
                         .GrayScan()
                         .Bits("00  01 01 100 1 00")
                         .End()
                         .bytes();
  ImageBuffers b;
  JpegDecoderState s;
  ASSERT_EQ(LoadBothWays(file, b, s), kStatusFileLoaded);
  const int n = kZigzagToNatural[33];
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.image.Row(i / 8)[i % 8], Gray(int64_t{3} * Basis().entries[n * 64 + i]));
  }
}

TEST(JpegDecoder, RunPastLastCoefficientEndsTheBlock) {
  // Three ZRLs bring k to 49; a fourth would carry it to 64, and 0x31 at k = 61 to 64: both
  // end the block, and the next block's DC follows directly.
  struct Case {
    const char* name;
    const char* firstBlockAc;
  };
  const Case cases[] = {
      {"fourth ZRL", "01 01 01 01"},
      {"run of 3 from 61",
       "01 01 01 100 1 100 1 100 1 100 1 100 1 100 1 100 1 100 1 100 1 100 1 100 1 100 1 101 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = JpegWriter()
                           .Quant(0, 16, 0)
                           .TestTables()
                           .GrayFrame(16, 8)
                           .GrayScan()
                           .Bits(std::string("00 ") + c.firstBlockAc + " 01 110 00")
                           .End()
                           .bytes();
    ImageBuffers b;
    JpegDecoderState s;
    ASSERT_EQ(LoadBothWays(file, b, s), kStatusFileLoaded);
    // DC 0, then 6 x 16 / 8 = 12 above 128.
    EXPECT_EQ(BlockCorners(b, 2), (std::vector<uint32_t>{GrayPixel(128), GrayPixel(140)}));
  }
}

TEST(JpegDecoder, StuffedZeroAfterFfIsSkipped) {
  // Two 7-bit blocks, then DC symbol 0x08 whose eight value bits 11111111 fill the third byte:
  // it is written as FF 00 and must read as +255.
  const Bytes file = JpegWriter()
                         .Quant(0, 1)
                         .TestTables()
                         .GrayFrame(24, 8)
                         .GrayScan()
                         .Bits("01 010 00  01 110 00  10 11111111 00")
                         .End()
                         .bytes();
  const Bytes stuffed = {0xFF, 0x00};
  ASSERT_NE(std::search(file.begin(), file.end(), stuffed.begin(), stuffed.end()), file.end());
  ImageBuffers b;
  JpegDecoderState s;
  ASSERT_EQ(LoadBothWays(file, b, s), kStatusFileLoaded);
  // Step 1, DC -5, 1, 256: 128 - 0.625 and 128 + 0.125, rounded down, and 128 + 32.
  EXPECT_EQ(BlockCorners(b, 3),
            (std::vector<uint32_t>{GrayPixel(127), GrayPixel(128), GrayPixel(160)}));
}

TEST(JpegDecoder, RestartIntervalResetsPredictorsAndSkipsTwoBytes) {
  // Interval 2: after every second MCU the rest of the byte is dropped, two bytes are skipped
  // unexamined (here a misnumbered RST5) and the predictors restart at 0.
  const Bytes withRestarts = JpegWriter()
                                 .Quant(0, 16)
                                 .TestTables()
                                 .Restart(2)
                                 .GrayFrame(32, 8)
                                 .GrayScan()
                                 .Bits("01 010 00  01 110 00")
                                 .Raw({0xFF, 0xD5})
                                 .Bits("01 110 00  01 010 00")
                                 .End()
                                 .bytes();
  ImageBuffers b;
  JpegDecoderState s;
  for (JpegDecodePath path : {JpegDecodePath::kFast, JpegDecodePath::kReference}) {
    ASSERT_EQ(LoadJpeg(withRestarts, b, s, path), kStatusFileLoaded);
    // DC -5, 1; after the restart 6, 1; each x 16 / 8 around 128.
    EXPECT_EQ(BlockCorners(b, 4), (std::vector<uint32_t>{GrayPixel(118), GrayPixel(130),
                                                         GrayPixel(140), GrayPixel(130)}));
  }
  // Without DRI there are no restarts: the restart interval of the previous load does not
  // carry over, and the same four blocks written without a break keep one predictor.
  const Bytes noRestarts = JpegWriter()
                               .GrayFrame(32, 8)
                               .GrayScan()
                               .Bits("01 010 00  01 110 00  01 110 00  01 010 00")
                               .End()
                               .bytes();
  ASSERT_EQ(LoadBothWays(noRestarts, b, s), kStatusFileLoaded);
  EXPECT_EQ(s.restartInterval, 0);
  // DC -5, 1, 7, 2.
  EXPECT_EQ(BlockCorners(b, 4), (std::vector<uint32_t>{GrayPixel(118), GrayPixel(130),
                                                       GrayPixel(142), GrayPixel(132)}));
}

TEST(JpegDecoder, TablesPersistBetweenLoads) {
  const Bytes tables = JpegWriter().Quant(0, 16).TestTables().End().bytes();
  const Bytes bare =
      JpegWriter().GrayFrame(16, 8).GrayScan().Bits("01 010 00  01 110 00").End().bytes();
  ImageBuffers b;
  JpegDecoderState s;
  // Tables that no load has defined: refused.
  EXPECT_EQ(LoadBothWays(bare, b, s), kStatusDataDecodeError);
  // A file that only defines tables fails at its EOI, but its tables stay.
  EXPECT_EQ(LoadBothWays(tables, b, s), kStatusDataDecodeError);
  ASSERT_EQ(LoadBothWays(bare, b, s), kStatusFileLoaded);
  EXPECT_EQ(BlockCorners(b, 2), (std::vector<uint32_t>{GrayPixel(118), GrayPixel(130)}));
  // A later file redefines only what it contains.
  const Bytes newQuant = JpegWriter()
                             .Quant(0, 32)
                             .GrayFrame(16, 8)
                             .GrayScan()
                             .Bits("01 010 00  01 110 00")
                             .End()
                             .bytes();
  ASSERT_EQ(LoadBothWays(newQuant, b, s), kStatusFileLoaded);
  // Step 32: 128 - 160 / 8 and 128 + 32 / 8.
  EXPECT_EQ(BlockCorners(b, 2), (std::vector<uint32_t>{GrayPixel(108), GrayPixel(132)}));
}

TEST(JpegDecoder, SegmentsHoldingSeveralTables) {
  // One DQT with two tables and one DHT with four tables define all of them; application
  // and comment segments in front change nothing.
  Bytes dqt = {0x00};
  dqt.insert(dqt.end(), 64, 1);
  dqt.push_back(0x01);
  dqt.push_back(16);
  dqt.insert(dqt.end(), 63, 1);
  Bytes dht;
  for (uint8_t tc : {0x00, 0x01, 0x10, 0x11}) {
    dht.push_back(tc);
    Bytes counts(16, 0);
    if (tc & 0x10) {
      counts[1] = 2, counts[2] = 2;
      dht.insert(dht.end(), counts.begin(), counts.end());
      dht.insert(dht.end(), {0x00, 0xF0, 0x01, 0x31});
    } else {
      counts[1] = 3;
      dht.insert(dht.end(), counts.begin(), counts.end());
      dht.insert(dht.end(), {0x00, 0x03, 0x08});
    }
  }
  const Bytes scan = JpegWriter()
                         .Frame(16, 8, {{1, 0x11, 1}})
                         .Scan({{1, 0x11}})
                         .Bits("01 010 00  01 110 00")
                         .bytes();
  const Bytes plain = JpegWriter()
                          .Segment(0xDB, dqt)
                          .Segment(0xC4, dht)
                          .Raw({scan.begin() + 2, scan.end()})
                          .End()
                          .bytes();
  const Bytes decorated = JpegWriter()
                              .Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0})
                              .Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3})
                              .Segment(0xFE, {'h', 'i'})
                              .Segment(0xDB, dqt)
                              .Segment(0xC4, dht)
                              .Raw({scan.begin() + 2, scan.end()})
                              .End()
                              .bytes();
  ImageBuffers b;
  JpegDecoderState s;
  ASSERT_EQ(LoadBothWays(plain, b, s), kStatusFileLoaded);
  for (int t = 0; t < 2; ++t) EXPECT_TRUE(s.quantTables[t].defined);
  for (int t : {0, 1, 4, 5}) EXPECT_TRUE(s.huffmanTables[t].defined);
  EXPECT_EQ(BlockCorners(b, 2), (std::vector<uint32_t>{GrayPixel(118), GrayPixel(130)}));
  const std::vector<uint32_t> first = AllPixels(b);
  JpegDecoderState fresh;
  ASSERT_EQ(LoadBothWays(decorated, b, fresh), kStatusFileLoaded);
  EXPECT_EQ(AllPixels(b), first);
}

TEST(JpegDecoder, SizesAndMargins) {
  struct Case {
    const char* name;
    Bytes file;
    int width, height;
  };
  const Case cases[] = {
      // 1x1 grey: one MCU, buffers of 17 x 17.
      {"1x1 grey",
       JpegWriter().Quant(0, 1).TestTables().GrayFrame(1, 1).GrayScan().Bits("00 00").End().bytes(),
       1, 1},
      // Height 0: no MCU is decoded, the load succeeds.
      {"height 0", JpegWriter().Quant(0, 1).TestTables().GrayFrame(32, 0).GrayScan().End().bytes(),
       32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffers b;
    JpegDecoderState s;
    ASSERT_EQ(LoadBothWays(c.file, b, s), kStatusFileLoaded);
    EXPECT_EQ(b.imageWidth, c.width);
    EXPECT_EQ(b.imageHeight, c.height);
    EXPECT_EQ(b.allocatedWidth, c.width + 16);
    EXPECT_EQ(b.allocatedHeight, c.height + 16);
    EXPECT_EQ(b.image.width, c.width + 16);
  }
}

TEST(JpegDecoder, AllZeroColourScanIsMidGrey) {
  // 17x17 at 4:2:0 is 2 x 2 MCUs of 16 x 16 pixels: every MCU is 4 luma blocks, Cb, Cr, each
  // DC 0 and EOB. Every written pixel, margins included, is 128 grey; the rest stays black.
  std::string mcu;
  for (int i = 0; i < 6; ++i) mcu += "00 00 ";
  std::string bits;
  for (int i = 0; i < 4; ++i) bits += mcu;
  const Bytes file = JpegWriter()
                         .Quant(0, 1)
                         .TestTables()
                         .Frame(17, 17, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}})
                         .Scan({{1, 0x00}, {2, 0x00}, {3, 0x00}})
                         .Bits(bits)
                         .End()
                         .bytes();
  ImageBuffers b;
  JpegDecoderState s;
  ASSERT_EQ(LoadBothWays(file, b, s), kStatusFileLoaded);
  ASSERT_EQ(b.image.width, 33);
  for (int r = 0; r < 33; ++r) {
    for (int c = 0; c < 33; ++c) {
      ASSERT_EQ(b.image.Row(r)[c], (r < 32 && c < 32) ? 0x808080u : 0u) << r << "," << c;
    }
  }
}

TEST(JpegDecoder, RefusedFilesFail) {
  auto base = [] { return JpegWriter().Quant(0, 1).TestTables(); };
  const std::string block = "00 00";
  struct Case {
    const char* name;
    Bytes file;
    JpegError reason;
  };
  Bytes bigDht = {0x00};
  for (int i = 0; i < 16; ++i) bigDht.push_back(17);  // 272 symbols
  bigDht.insert(bigDht.end(), 272, 0);
  Bytes dqt16 = {0x10};
  dqt16.insert(dqt16.end(), 128, 1);
  const Bytes grayFrame = {8, 0, 8, 0, 8, 1, 1, 0x11, 0};
  const Bytes grayFrame12 = {12, 0, 8, 0, 8, 1, 1, 0x11, 0};
  const Case cases[] = {
      {"SOI EOI", JpegWriter().End().bytes(), JpegError::kNoScan},
      {"progressive frame, scan of a sequential band",
       base().Segment(0xC2, grayFrame).GrayScan().Bits(block).bytes(), JpegError::kBadProgression},
      {"extended frame only", base().Segment(0xC1, grayFrame).GrayScan().Bits(block).bytes(),
       JpegError::kExtendedSequential},
      {"12-bit extended frame", base().Segment(0xC1, grayFrame12).GrayScan().bytes(),
       JpegError::kPrecision12},
      {"12-bit progressive frame", base().Segment(0xC2, grayFrame12).GrayScan().bytes(),
       JpegError::kPrecision12},
      {"arithmetic sequential", base().Segment(0xC9, grayFrame).GrayScan().bytes(),
       JpegError::kArithmeticCoding},
      {"arithmetic progressive", base().Segment(0xCA, grayFrame).GrayScan().bytes(),
       JpegError::kArithmeticCoding},
      {"lossless", base().Segment(0xC3, grayFrame).GrayScan().bytes(), JpegError::kLossless},
      {"hierarchical", base().Segment(0xDE, grayFrame).bytes(), JpegError::kHierarchical},
      {"differential progressive", base().Segment(0xC6, grayFrame).bytes(),
       JpegError::kHierarchical},
      {"scan before any frame", base().GrayScan().Bits(block).bytes(), JpegError::kScanBeforeFrame},
      {"baseline and progressive frames", base().GrayFrame(8, 8).Segment(0xC2, grayFrame).bytes(),
       JpegError::kSecondFrame},
      {"no marker", base().Raw({0x12, 0x34}).bytes(), JpegError::kBadMarker},
      {"file ends in the walk", base().bytes(), JpegError::kTruncated},
      {"DC selector 4", base().GrayFrame(8, 8).Scan({{1, 0x40}}).Bits(block).bytes(),
       JpegError::kBadTableSelector},
      {"AC selector 4", base().GrayFrame(8, 8).Scan({{1, 0x04}}).Bits(block).bytes(),
       JpegError::kBadTableSelector},
      {"quant table 4", base().Frame(8, 8, {{1, 0x11, 4}}).GrayScan().Bits(block).bytes(),
       JpegError::kBadQuantTableNumber},
      {"DHT of 272 symbols",
       base().Segment(0xC4, bigDht).GrayFrame(8, 8).GrayScan().Bits(block).bytes(),
       JpegError::kBadHuffmanTable},
      {"16-bit DQT", base().Segment(0xDB, dqt16).GrayFrame(8, 8).GrayScan().Bits(block).bytes(),
       JpegError::kQuantTable16Bit},
      {"12-bit frame", base().Frame(8, 8, {{1, 0x11, 0}}, 12).GrayScan().Bits(block).bytes(),
       JpegError::kPrecision12},
      {"16-bit frame", base().Frame(8, 8, {{1, 0x11, 0}}, 16).GrayScan().Bits(block).bytes(),
       JpegError::kBadPrecision},
      {"two components",
       base().Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}).Scan({{1, 0}, {2, 0}}).Bits(block).bytes(),
       JpegError::kComponentCount},
      {"five components",
       base()
           .Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}})
           .Scan({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}})
           .bytes(),
       JpegError::kComponentCount},
      {"chroma 2x1 and 1x2",
       base()
           .Frame(8, 8, {{1, 0x22, 0}, {2, 0x21, 0}, {3, 0x12, 0}})
           .Scan({{1, 0}, {2, 0}, {3, 0}})
           .bytes(),
       JpegError::kUnsupportedSampling},
      {"sampling factor 0",
       base()
           .Frame(8, 8, {{1, 0x01, 0}, {2, 0x11, 0}, {3, 0x11, 0}})
           .Scan({{1, 0}, {2, 0}, {3, 0}})
           .bytes(),
       JpegError::kUnsupportedSampling},
      {"sampling factor 5",
       base()
           .Frame(8, 8, {{1, 0x51, 0}, {2, 0x11, 0}, {3, 0x11, 0}})
           .Scan({{1, 0}, {2, 0}, {3, 0}})
           .bytes(),
       JpegError::kUnsupportedSampling},
      {"scan out of frame order",
       base()
           .Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}})
           .Scan({{1, 0}, {3, 0}, {2, 0}})
           .bytes(),
       JpegError::kBadScanHeader},
      {"scan of an unknown component",
       base().Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}).Scan({{4, 0}}).bytes(),
       JpegError::kBadScanHeader},
      {"undefined quant table", base().Frame(8, 8, {{1, 0x11, 2}}).GrayScan().Bits(block).bytes(),
       JpegError::kUndefinedTable},
      {"undefined AC table", base().GrayFrame(8, 8).Scan({{1, 0x03}}).Bits(block).bytes(),
       JpegError::kUndefinedTable},
      {"segment length 1",
       base().Raw({0xFF, 0xE0, 0x00, 0x01}).GrayFrame(8, 8).GrayScan().Bits(block).bytes(),
       JpegError::kBadSegmentLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (JpegDecodePath path : {JpegDecodePath::kFast, JpegDecodePath::kReference}) {
      ImageBuffers b;
      JpegDecoderState s;
      JpegError reason = JpegError::kNone;
      EXPECT_EQ(LoadJpeg(c.file, b, s, path, &reason), kStatusDataDecodeError);
      EXPECT_EQ(reason, c.reason) << JpegErrorText(reason);
    }
  }
}

TEST(JpegDecoder, EveryReasonHasTextAndStatus) {
  for (int i = 0; i <= static_cast<int>(JpegError::kBadProgression); ++i) {
    const JpegError e = static_cast<JpegError>(i);
    SCOPED_TRACE(i);
    EXPECT_GT(std::string(JpegErrorText(e)).size(), 5u);
    const bool loads = e == JpegError::kNone || e == JpegError::kPartialImage;
    EXPECT_EQ(JpegErrorStatus(e), loads ? kStatusFileLoaded : kStatusDataDecodeError);
  }
  EXPECT_STREQ(JpegErrorText(JpegError::kArithmeticCoding),
               "arithmetic-coded JPEG is not supported");
}

TEST(JpegDecoder, RefusedFrameKeepsThePreviousImage) {
  const Bytes good = JpegWriter()
                         .Quant(0, 1)
                         .TestTables()
                         .GrayFrame(16, 8)
                         .GrayScan()
                         .Bits("01 010 00  01 110 00")
                         .End()
                         .bytes();
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      // 65551 x 65551 pixels is beyond kMaxImagePixels: refused before anything is freed.
      {"too large", JpegWriter().GrayFrame(65535, 65535).GrayScan().bytes()},
      {"progressive", JpegWriter().Segment(0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0}).bytes()},
      {"five components",
       JpegWriter()
           .Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}})
           .bytes()},
      {"four components, the fourth sampled apart",
       JpegWriter().Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x22, 0}}).bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffers b;
    JpegDecoderState s;
    ASSERT_EQ(LoadJpeg(good, b, s), kStatusFileLoaded);
    const std::vector<uint32_t> before = AllPixels(b);
    EXPECT_EQ(LoadJpeg(c.file, b, s), kStatusDataDecodeError);
    EXPECT_EQ(b.imageWidth, 16);
    EXPECT_EQ(b.imageHeight, 8);
    EXPECT_EQ(AllPixels(b), before);
  }
}

TEST(JpegDecoder, OneComponentFrameIsNonInterleaved) {
  // A grey frame that declares 2 x 2 sampling still has one block per MCU (T.81 A.2.2): the
  // blocks are in raster order across the 16 x 16 image.
  const Bytes file = JpegWriter()
                         .Quant(0, 16)
                         .TestTables()
                         .Frame(16, 16, {{7, 0x22, 0}})
                         .Scan({{7, 0x00}})
                         .Bits("01 010 00  01 110 00  01 110 00  01 110 00")
                         .End()
                         .bytes();
  ImageBuffers b;
  JpegDecoderState s;
  ASSERT_EQ(LoadBothWays(file, b, s), kStatusFileLoaded);
  // DC -5, 1, 7, 13 with step 16.
  EXPECT_EQ(b.image.Row(0)[0], GrayPixel(118));
  EXPECT_EQ(b.image.Row(0)[8], GrayPixel(130));
  EXPECT_EQ(b.image.Row(8)[0], GrayPixel(142));
  EXPECT_EQ(b.image.Row(8)[8], GrayPixel(154));
}

// ---------------------------------------------------------------------------------------------
// Progressive frames (T.81 Annex G) and baseline frames with separate component scans.

// The grey pixel at index i of a block with DC term dc and AC terms (zigzag position, value),
// with DC step 16 and AC step 4.
uint32_t ProgressivePixel(int dc, const std::vector<std::pair<int, int>>& ac, int i) {
  int64_t accumulator = int64_t{dc} * 16 * 32768;
  for (auto [k, value] : ac) {
    accumulator += int64_t{value} * 4 * Basis().entries[kZigzagToNatural[k] * 64 + i];
  }
  return Gray(accumulator);
}

// Every pixel of the 8x8 block at block column bx, block row by.
void ExpectBlock(const ImageBuffers& b, int bx, int by, int dc,
                 const std::vector<std::pair<int, int>>& ac) {
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(b.image.Row(by * 8 + i / 8)[bx * 8 + i % 8], ProgressivePixel(dc, ac, i))
        << "block " << bx << "," << by << " pixel " << i;
  }
}

// Loads with both paths (which must agree on status, reason and every pixel).
JpegError LoadProgressive(const Bytes& file, ImageBuffers& b) {
  JpegDecoderState s, plainState;
  ImageBuffers plain;
  JpegError fast = JpegError::kNone, reference = JpegError::kNone;
  LoadJpeg(file, b, s, JpegDecodePath::kFast, &fast);
  LoadJpeg(file, plain, plainState, JpegDecodePath::kReference, &reference);
  EXPECT_EQ(fast, reference);
  EXPECT_TRUE(AllPixels(b) == AllPixels(plain));
  return fast;
}

TEST(JpegProgressive, EndOfBandRunAcrossBlockRows) {
  // 3 x 3 blocks. The AC scan codes block 0, then one end-of-band run of 5 blocks (symbol
  // 0x20 with bits 01: 4 + 1) that covers the rest of row 0 and all of row 1 but its last
  // block, then block 6, then two single EOBs.
  std::string dc = "01 110";
  for (int i = 0; i < 8; ++i) dc += " 00";
  const Bytes file = JpegWriter()
                         .Quant(0, 16, 4)
                         .ProgressiveTables()
                         .Segment(0xC2, {8, 0, 24, 0, 24, 1, 1, 0x11, 0})
                         .ProgressiveScan({{1, 0x00}}, 0, 0, 0, 0)
                         .Bits(dc)
                         .ProgressiveScan({{1, 0x00}}, 1, 63, 0, 0)
                         .Bits("00 1 100  01 01  00 1 100  100  100")
                         .End()
                         .bytes();
  ImageBuffers b;
  ASSERT_EQ(LoadProgressive(file, b), JpegError::kNone);
  ASSERT_EQ(b.imageWidth, 24);
  for (int block = 0; block < 9; ++block) {
    SCOPED_TRACE(block);
    // Every DC difference after the first is 0: all blocks have DC 6.
    const bool coded = block == 0 || block == 6;
    ExpectBlock(
        b, block % 3, block / 3, 6,
        coded ? std::vector<std::pair<int, int>>{{1, 1}} : std::vector<std::pair<int, int>>{});
  }
}

// One block refined over six scans: DC 6 << 2, then its bits 1 and 0 (27); AC zigzag 1 first
// at 1 << 2, corrected to 6 and kept; AC zigzag 2 zero in the first scan, new at -2 in the
// second (bit 1) and corrected to -3 in the third (bit 0).
Bytes RefinedBlockFile() {
  return JpegWriter()
      .Quant(0, 16, 4)
      .ProgressiveTables()
      .Segment(0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})
      .ProgressiveScan({{1, 0x00}}, 0, 0, 0, 2)
      .Bits("01 110")
      .ProgressiveScan({{1, 0x00}}, 0, 0, 2, 1)
      .Bits("1")
      .ProgressiveScan({{1, 0x00}}, 0, 0, 1, 0)
      .Bits("1")
      .ProgressiveScan({{1, 0x00}}, 1, 2, 0, 2)
      .Bits("00 1  100")
      // New coefficient (0x01, sign 0 = negative) after the correction bit 1 of zigzag 1.
      .ProgressiveScan({{1, 0x00}}, 1, 2, 2, 1)
      .Bits("00 0  1")
      // EOB, then correction bits 0 (zigzag 1) and 1 (zigzag 2).
      .ProgressiveScan({{1, 0x00}}, 1, 2, 1, 0)
      .Bits("100  0 1")
      .End()
      .bytes();
}

TEST(JpegProgressive, CoefficientNewInARefinementScanIsRefinedLater) {
  ImageBuffers b;
  ASSERT_EQ(LoadProgressive(RefinedBlockFile(), b), JpegError::kNone);
  ExpectBlock(b, 0, 0, 27, {{1, 6}, {2, -3}});
}

TEST(JpegProgressive, RestartInsideAcRefinementScan) {
  // Restart interval 1 over two blocks in every scan. In the refinement scan block 0 starts an
  // end-of-band run of 2 (0x10, bit 0) and the restart ends it: block 1 codes its own new
  // coefficient (0x01, sign 1) after the correction bit 0 of zigzag 1. The DC predictor
  // restarts too: block 1 has DC 0.
  const Bytes file = JpegWriter()
                         .Quant(0, 16, 4)
                         .ProgressiveTables()
                         .Restart(1)
                         .Segment(0xC2, {8, 0, 8, 0, 16, 1, 1, 0x11, 0})
                         .ProgressiveScan({{1, 0x00}}, 0, 0, 0, 0)
                         .Bits("01 110")
                         .Raw({0xFF, 0xD0})
                         .Bits("00")
                         .ProgressiveScan({{1, 0x00}}, 1, 2, 0, 1)
                         .Bits("00 1 100")
                         .Raw({0xFF, 0xD1})
                         .Bits("00 1 100")
                         .ProgressiveScan({{1, 0x00}}, 1, 2, 1, 0)
                         .Bits("101 0  1")
                         .Raw({0xFF, 0xD2})
                         .Bits("00 1  0")
                         .End()
                         .bytes();
  ImageBuffers b;
  ASSERT_EQ(LoadProgressive(file, b), JpegError::kNone);
  ExpectBlock(b, 0, 0, 6, {{1, 3}});
  ExpectBlock(b, 1, 0, 0, {{1, 2}, {2, 1}});
}

TEST(JpegProgressive, FileEndingAfterSomeScansShowsThem) {
  const Bytes full = RefinedBlockFile();
  // The prefix up to the fourth scan header: the three DC scans.
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < full.size(); ++i) {
    if (full[i] == 0xFF && full[i + 1] == 0xDA) scans.push_back(i);
  }
  ASSERT_EQ(scans.size(), 6u);
  ImageBuffers b;
  ASSERT_EQ(LoadProgressive(Bytes(full.begin(), full.begin() + scans[3]), b),
            JpegError::kPartialImage);
  ExpectBlock(b, 0, 0, 27, {});
  // The same scans closed by EOI load completely, with the same pixels.
  Bytes closed(full.begin(), full.begin() + scans[3]);
  closed.insert(closed.end(), {0xFF, 0xD9});
  ImageBuffers c;
  ASSERT_EQ(LoadProgressive(closed, c), JpegError::kNone);
  EXPECT_TRUE(AllPixels(b) == AllPixels(c));
  // Cut inside the last scan's data: what was read is shown.
  ASSERT_EQ(LoadProgressive(Bytes(full.begin(), full.end() - 3), b), JpegError::kPartialImage);
  ExpectBlock(b, 0, 0, 27, {{1, 6}, {2, -2}});
  // A progressive file ending before any scan has nothing to show.
  EXPECT_EQ(Reason(Bytes(full.begin(), full.begin() + scans[0])), JpegError::kTruncated);
}

TEST(JpegProgressive, DamagedFileKeepsThePreviousImage) {
  const Bytes good = JpegWriter()
                         .Quant(0, 1)
                         .TestTables()
                         .GrayFrame(16, 8)
                         .GrayScan()
                         .Bits("01 010 00  01 110 00")
                         .End()
                         .bytes();
  const Bytes refined = RefinedBlockFile();
  auto withByte = [&](size_t offsetFromScan, int scan, uint8_t value) {
    Bytes b = refined;
    int seen = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) {
      if (b[i] == 0xFF && b[i + 1] == 0xDA && seen++ == scan) {
        b[i + offsetFromScan] = value;
        break;
      }
    }
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    JpegError reason;
  };
  const Case cases[] = {
      // Fifth scan header: Ss = 0 with Se = 2.
      {"DC band with AC", withByte(7, 4, 0), JpegError::kBadProgression},
      // Fifth scan header: Ah = 2, Al = 0.
      {"refinement skips a bit", withByte(9, 4, 0x20), JpegError::kBadProgression},
      // Fifth scan header: a component that is not in the frame.
      {"unknown component", withByte(5, 4, 9), JpegError::kBadScanHeader},
      {"AC scan of two components",
       JpegWriter()
           .Quant(0, 16, 4)
           .ProgressiveTables()
           .Segment(0xC2, {8, 0, 8, 0, 8, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0})
           .ProgressiveScan({{1, 0x00}, {2, 0x00}}, 1, 5, 0, 0)
           .End()
           .bytes(),
       JpegError::kBadProgression},
      {"second frame",
       JpegWriter(Bytes(refined.begin(), refined.end() - 2))
           .Segment(0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})
           .bytes(),
       JpegError::kSecondFrame},
      {"garbage after a scan",
       JpegWriter(Bytes(refined.begin(), refined.end() - 2))
           .Segment(0xFE, {'x'})
           .Raw({0x12, 0x34})
           .End()
           .bytes(),
       JpegError::kBadMarker},
      // 4:4:4 at 12000 x 12000: the image buffer alone (144 M pixels) is within the bound, with
      // the 432 M coefficients (216 M pixels' worth) it is not.
      {"coefficients beyond the bound",
       JpegWriter()
           .Segment(0xC2, {8, 0x2E, 0xE0, 0x2E, 0xE0, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0})
           .bytes(),
       JpegError::kSizeTooLarge},
      {"frame beyond the bound",
       JpegWriter().Segment(0xC2, {8, 255, 255, 255, 255, 1, 1, 0x11, 0}).bytes(),
       JpegError::kSizeTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffers b;
    JpegDecoderState s;
    ASSERT_EQ(LoadJpeg(good, b, s), kStatusFileLoaded);
    const std::vector<uint32_t> before = AllPixels(b);
    JpegError reason = JpegError::kNone;
    EXPECT_EQ(LoadJpeg(c.file, b, s, JpegDecodePath::kFast, &reason), kStatusDataDecodeError);
    EXPECT_EQ(reason, c.reason) << JpegErrorText(reason);
    EXPECT_EQ(b.imageWidth, 16);
    EXPECT_EQ(b.imageHeight, 8);
    EXPECT_EQ(AllPixels(b), before);
  }
}

TEST(JpegProgressive, BaselineComponentsInSeparateScans) {
  // A 4:4:4 frame of one block whose components come one scan each, out of the interleaved
  // order being required: Y (DC +6), then Cb and Cr (DC 0, a +1 at zigzag 1 each).
  const Bytes separate = JpegWriter()
                             .Quant(0, 16, 4)
                             .TestTables()
                             .Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}})
                             .Scan({{1, 0x00}})
                             .Bits("01 110 00")
                             .Scan({{2, 0x00}})
                             .Bits("00 100 1 00")
                             .Scan({{3, 0x00}})
                             .Bits("00 100 1 00")
                             .End()
                             .bytes();
  const Bytes interleaved = JpegWriter()
                                .Quant(0, 16, 4)
                                .TestTables()
                                .Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}})
                                .Scan({{1, 0x00}, {2, 0x00}, {3, 0x00}})
                                .Bits("01 110 00  00 100 1 00  00 100 1 00")
                                .End()
                                .bytes();
  ImageBuffers a, b;
  ASSERT_EQ(LoadProgressive(separate, a), JpegError::kNone);
  JpegDecoderState s;
  ASSERT_EQ(LoadJpeg(interleaved, b, s), kStatusFileLoaded);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) ASSERT_EQ(a.image.Row(r)[c], b.image.Row(r)[c]) << r << "," << c;
  }
  EXPECT_NE(a.image.Row(0)[0], a.image.Row(0)[7]);  // the chroma terms are there
  // The luma scan alone: the file ends after it; chroma stays 0.
  const Bytes lumaOnly = JpegWriter()
                             .Quant(0, 16, 4)
                             .TestTables()
                             .Frame(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}})
                             .Scan({{1, 0x00}})
                             .Bits("01 110 00")
                             .bytes();
  ASSERT_EQ(LoadProgressive(lumaOnly, a), JpegError::kPartialImage);
  EXPECT_EQ(a.image.Row(3)[3], GrayPixel(140));  // 128 + 6 x 16 / 8
}

// ---------------------------------------------------------------------------------------------
// Against libjpeg-turbo.

struct LibjpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

using test::LibjpegImage;
using test::LibjpegMode;

double Psnr(const ImageBuffers& ours, const LibjpegImage& theirs) {
  double sum = 0;
  for (int r = 0; r < theirs.height; ++r) {
    const uint32_t* row = ours.image.Row(r);
    const uint8_t* ref = theirs.rgb.data() + static_cast<size_t>(r) * theirs.width * 3;
    for (int c = 0; c < theirs.width; ++c) {
      const int rgb[3] = {static_cast<int>(row[c] >> 16 & 255), static_cast<int>(row[c] >> 8 & 255),
                          static_cast<int>(row[c] & 255)};
      for (int k = 0; k < 3; ++k) {
        const double d = rgb[k] - ref[c * 3 + k];
        sum += d * d;
      }
    }
  }
  const double mse = sum / (3.0 * theirs.width * theirs.height);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct ManifestEntry {
  std::string file, process, sampling, djpeg;
  int precision = 0, components = 0, scans = 0;
};

std::vector<ManifestEntry> ReadManifest() {
  std::vector<ManifestEntry> entries;
  std::ifstream in(test::CorpusPath("jpeg/MANIFEST.tsv"));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    ManifestEntry e;
    e.file = f[0];
    e.process = f.size() > 2 ? f[2] : "";
    if (f.size() >= 10) {
      e.precision = std::atoi(f[3].c_str());
      e.components = std::atoi(f[5].c_str());
      e.sampling = f[6];
      e.scans = std::atoi(f[8].c_str());
      e.djpeg = f[9];
    } else {
      e.djpeg = f.back();
    }
    entries.push_back(e);
  }
  return entries;
}

// Baseline or progressive, 8-bit, one component or three with a layout we decode.
bool InScope(const ManifestEntry& e) {
  if (e.process != "baseline" && e.process != "progressive") return false;
  if (e.precision != 8) return false;
  if (e.components == 1) return true;
  if (e.components != 3) return false;
  int h[3], v[3];
  if (std::sscanf(e.sampling.c_str(), "%dx%d,%dx%d,%dx%d", &h[0], &v[0], &h[1], &v[1], &h[2],
                  &v[2]) != 6) {
    return false;
  }
  if (h[1] != h[2] || v[1] != v[2]) return false;
  return (h[1] == 1 && v[1] == 1) || (h[1] == h[0] && v[1] == v[0]);
}

// What jpegtran does, in-process: the coefficients of `data` rewritten losslessly with the
// scan script `script` (nullptr: libjpeg's standard progression, jpegtran -progressive; an
// empty script: one sequential interleaved scan) and a restart interval. Empty on failure.
Bytes Transcode(const Bytes& data, const std::vector<jpeg_scan_info>* script,
                int restartInterval = 0) {
  jpeg_decompress_struct in;
  jpeg_compress_struct out;
  LibjpegError error;
  in.err = out.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<LibjpegError*>(c->err)->jump, 1);
  };
  jpeg_create_decompress(&in);
  jpeg_create_compress(&out);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return {};
  }
  jpeg_mem_src(&in, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  jpeg_copy_critical_parameters(&in, &out);
  jpeg_mem_dest(&out, &buffer, &size);
  if (!script) {
    jpeg_simple_progression(&out);
  } else if (!script->empty()) {
    out.scan_info = script->data();
    out.num_scans = static_cast<int>(script->size());
  }
  out.restart_interval = static_cast<unsigned int>(restartInterval);
  jpeg_write_coefficients(&out, coefficients);
  jpeg_finish_compress(&out);
  jpeg_finish_decompress(&in);
  Bytes result(buffer, buffer + size);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  std::free(buffer);
  return result;
}

// Whether two loads hold the same image (the margins may differ: a scan of one component codes
// only the blocks that reach into the image, an interleaved one whole MCUs).
bool SameImage(const ImageBuffers& a, const ImageBuffers& b) {
  if (a.imageWidth != b.imageWidth || a.imageHeight != b.imageHeight) return false;
  for (int r = 0; r < a.imageHeight; ++r) {
    if (!std::equal(a.image.Row(r), a.image.Row(r) + a.imageWidth, b.image.Row(r))) return false;
  }
  return true;
}

const std::vector<jpeg_scan_info> kOneScan;

TEST(JpegDecoderCorpus, MatchesLibjpegAndRefusesWhatIsOutOfScope) {
  KELVARO_REQUIRE_CORPUS();
  const std::vector<ManifestEntry> entries = ReadManifest();
  ASSERT_GT(entries.size(), 150u);
  // Baseline files of one scan, and files decoded through coefficients (progressive, or
  // baseline with separate component scans), counted apart.
  std::vector<double> psnrs, coefficientPsnrs;
  int inScope = 0, outOfScope = 0, referenceChecked = 0, damaged = 0;
  for (const ManifestEntry& e : entries) {
    SCOPED_TRACE(e.file);
    const Bytes data = test::ReadFileBytes(test::CorpusPath(e.file));
    ASSERT_FALSE(data.empty());
    ImageBuffers b;
    JpegDecoderState s;
    JpegError reason = JpegError::kNone;
    const StatusMessage status = LoadJpeg(data, b, s, JpegDecodePath::kFast, &reason);
    if (e.components == 4) {
      // CMYK and YCCK: libjpeg gives no RGB to compare with here; JpegCmyk compares its CMYK.
      EXPECT_EQ(status, kStatusFileLoaded) << JpegErrorText(reason);
      continue;
    }
    if (!InScope(e)) {
      ++outOfScope;
      EXPECT_TRUE(status == kStatusDataDecodeError || status == kStatusUnrecognizedFile)
          << int{status};
      continue;
    }
    const LibjpegImage reference = test::DecodeWithLibjpeg(data, LibjpegMode::kLikeOurDecoder);
    if (!reference.ok || reference.warnings > 0) {
      // Damaged files (libjpeg warns or fails): any status, never a crash.
      EXPECT_TRUE(status == kStatusFileLoaded || status == kStatusDataDecodeError);
      ++damaged;
      continue;
    }
    ++inScope;
    ASSERT_EQ(status, kStatusFileLoaded) << JpegErrorText(reason);
    EXPECT_EQ(reason, JpegError::kNone) << JpegErrorText(reason);
    ASSERT_EQ(b.imageWidth, reference.width);
    ASSERT_EQ(b.imageHeight, reference.height);
    const double psnr = Psnr(b, reference);
    if (e.process == "progressive" || e.scans > 1) {
      // The same coefficients in one baseline scan give the same pixels. Where they are below
      // 44 dB, the baseline arithmetic is the reason, not the progressive decoding.
      const Bytes sequential = Transcode(data, &kOneScan);
      ASSERT_FALSE(sequential.empty());
      ImageBuffers baseline;
      JpegDecoderState baselineState;
      ASSERT_EQ(LoadJpeg(sequential, baseline, baselineState), kStatusFileLoaded);
      EXPECT_TRUE(SameImage(b, baseline));
      if (psnr < 44.0) {
        std::cout << "[ JPEG     ] " << e.file << ": " << psnr
                  << " dB, as its single-scan baseline form\n";
      } else {
        coefficientPsnrs.push_back(psnr);
      }
    } else {
      EXPECT_GE(psnr, 40.0);
      psnrs.push_back(psnr);
    }
    // The plain decoder gives the same pixels, margins included (kept to the smaller files:
    // it is slow by design).
    if (static_cast<int64_t>(b.imageWidth) * b.imageHeight <= 1000000) {
      ImageBuffers plain;
      JpegDecoderState plainState;
      ASSERT_EQ(LoadJpeg(data, plain, plainState, JpegDecodePath::kReference), kStatusFileLoaded);
      EXPECT_TRUE(AllPixels(plain) == AllPixels(b));
      ++referenceChecked;
    }
  }
  std::sort(psnrs.begin(), psnrs.end());
  std::sort(coefficientPsnrs.begin(), coefficientPsnrs.end());
  ASSERT_FALSE(psnrs.empty());
  ASSERT_FALSE(coefficientPsnrs.empty());
  std::cout << "[ JPEG     ] " << inScope << " files against libjpeg; " << psnrs.size()
            << " single-scan baseline: PSNR min " << psnrs.front() << " dB, median "
            << psnrs[psnrs.size() / 2] << " dB; " << coefficientPsnrs.size()
            << " more progressive or multi-scan: PSNR min " << coefficientPsnrs.front()
            << " dB, median " << coefficientPsnrs[coefficientPsnrs.size() / 2] << " dB; "
            << referenceChecked << " equal to the plain decoder; " << damaged << " damaged; "
            << outOfScope << " out of scope refused\n";
  EXPECT_GT(psnrs.size(), 80u);
  EXPECT_GT(coefficientPsnrs.size(), 40u);
}

// Layouts beyond the usual ones, written by libjpeg itself: equal factors on all three
// components, luma factors up to 4 with one chroma block (4:1:1 and more), identifiers other
// than 1, 2, 3, a restart interval. Each decodes like libjpeg and identically on both paths.
Bytes EncodeWithLibjpeg(int width, int height, const std::vector<std::pair<int, int>>& factors,
                        const std::vector<int>& identifiers, int restartInterval) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  uint32_t seed = 7;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = static_cast<uint8_t>(128 + 60 * std::sin(x * 0.3) * std::cos(y * 0.2) + (seed >> 28));
    }
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  for (int i = 0; i < 3; ++i) {
    cinfo.comp_info[i].h_samp_factor = factors[i].first;
    cinfo.comp_info[i].v_samp_factor = factors[i].second;
    cinfo.comp_info[i].component_id = identifiers[i];
  }
  cinfo.restart_interval = static_cast<unsigned int>(restartInterval);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes file(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return file;
}

TEST(JpegDecoder, SamplingLayoutsAgainstLibjpeg) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> factors;
    std::vector<int> identifiers;
    int restartInterval;
  };
  const Case cases[] = {
      {"4:4:4", {{1, 1}, {1, 1}, {1, 1}}, {1, 2, 3}, 0},
      {"4:2:0, restart 3", {{2, 2}, {1, 1}, {1, 1}}, {1, 2, 3}, 3},
      {"4:1:1", {{4, 1}, {1, 1}, {1, 1}}, {1, 2, 3}, 0},
      {"4x2 luma", {{4, 2}, {1, 1}, {1, 1}}, {1, 2, 3}, 0},
      {"1x4 luma", {{1, 4}, {1, 1}, {1, 1}}, {1, 2, 3}, 0},
      {"3x1 luma", {{3, 1}, {1, 1}, {1, 1}}, {1, 2, 3}, 0},
      {"2x3 luma", {{2, 3}, {1, 1}, {1, 1}}, {1, 2, 3}, 0},
      {"all 2x1", {{2, 1}, {2, 1}, {2, 1}}, {1, 2, 3}, 0},
      {"all 1x2, restart 2", {{1, 2}, {1, 2}, {1, 2}}, {1, 2, 3}, 2},
      {"identifiers R G B", {{2, 1}, {1, 1}, {1, 1}}, {'R', 'G', 'B'}, 0},
      {"identifiers 0 7 200", {{1, 1}, {1, 1}, {1, 1}}, {0, 7, 200}, 5},
  };
  for (const Case& c : cases) {
    for (auto [width, height] : {std::pair{61, 37}, std::pair{64, 48}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" +
                   std::to_string(height));
      const Bytes file =
          EncodeWithLibjpeg(width, height, c.factors, c.identifiers, c.restartInterval);
      const LibjpegImage reference = test::DecodeWithLibjpeg(file, LibjpegMode::kLikeOurDecoder);
      ASSERT_TRUE(reference.ok);
      ImageBuffers fast, plain;
      JpegDecoderState fastState, plainState;
      ASSERT_EQ(LoadJpeg(file, fast, fastState), kStatusFileLoaded);
      ASSERT_EQ(LoadJpeg(file, plain, plainState, JpegDecodePath::kReference), kStatusFileLoaded);
      EXPECT_TRUE(AllPixels(fast) == AllPixels(plain));
      EXPECT_GE(Psnr(fast, reference), 40.0);
    }
  }
}

// Every single-scan baseline corpus file made progressive as `jpegtran -progressive` makes it
// gives exactly the pixels of the original. The smaller ones also with a restart interval in
// every scan, and as baseline files with one scan per component.
TEST(JpegProgressiveCorpus, SameCoefficientsGiveTheBaselinePixels) {
  KELVARO_REQUIRE_CORPUS();
  int progressive = 0, variants = 0;
  for (const ManifestEntry& e : ReadManifest()) {
    if (!InScope(e) || e.process != "baseline" || e.scans != 1) continue;
    SCOPED_TRACE(e.file);
    const Bytes data = test::ReadFileBytes(test::CorpusPath(e.file));
    ASSERT_FALSE(data.empty());
    const LibjpegImage reference = test::DecodeWithLibjpeg(data, LibjpegMode::kLikeOurDecoder);
    if (!reference.ok || reference.warnings > 0) continue;
    ImageBuffers original;
    JpegDecoderState s;
    ASSERT_EQ(LoadJpeg(data, original, s), kStatusFileLoaded);
    std::vector<std::pair<std::string, Bytes>> files = {{"progressive", Transcode(data, nullptr)}};
    const bool small =
        static_cast<int64_t>(e.components) * reference.width * reference.height <= 300000;
    if (small) {
      std::vector<jpeg_scan_info> separate;
      for (int c = 0; c < e.components; ++c) separate.push_back({1, {c, 0, 0, 0}, 0, 63, 0, 0});
      files.push_back({"progressive, restart 7", Transcode(data, nullptr, 7)});
      files.push_back({"one scan per component", Transcode(data, &separate)});
    }
    for (const auto& [name, file] : files) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(file.empty());
      ImageBuffers b;
      JpegDecoderState state;
      JpegError reason = JpegError::kPartialImage;
      ASSERT_EQ(LoadJpeg(file, b, state, JpegDecodePath::kFast, &reason), kStatusFileLoaded);
      EXPECT_EQ(reason, JpegError::kNone);
      EXPECT_TRUE(SameImage(b, original));
      if (small) {
        ImageBuffers plain;
        JpegDecoderState plainState;
        ASSERT_EQ(LoadJpeg(file, plain, plainState, JpegDecodePath::kReference), kStatusFileLoaded);
        EXPECT_TRUE(AllPixels(plain) == AllPixels(b));
        ++variants;
      } else {
        ++progressive;
      }
    }
  }
  std::cout << "[ JPEG     ] " << progressive << " large and " << variants
            << " small transcoded files identical to their baseline originals\n";
  EXPECT_GT(progressive + variants, 150);
}

// Scan scripts beyond libjpeg's standard one, on an image libjpeg encodes: every AC
// coefficient in a scan of its own; and deep successive approximation in an unusual order
// (chroma before luma, interleaved DC refinement, luma bands refined separately) with a
// restart interval of 2 in every scan.
TEST(JpegProgressive, ScanScriptsGiveTheBaselinePixels) {
  std::vector<jpeg_scan_info> spectral = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
  for (int c = 0; c < 3; ++c) {
    for (int k = 1; k < 64; ++k) spectral.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
  }
  const std::vector<jpeg_scan_info> successive = {
      {1, {2, 0, 0, 0}, 0, 0, 0, 3},  {1, {1, 0, 0, 0}, 0, 0, 0, 3},
      {1, {0, 0, 0, 0}, 0, 0, 0, 3},  {1, {0, 0, 0, 0}, 1, 5, 0, 2},
      {3, {0, 1, 2, 0}, 0, 0, 3, 2},  {1, {1, 0, 0, 0}, 1, 63, 0, 1},
      {1, {0, 0, 0, 0}, 6, 63, 0, 2}, {3, {0, 1, 2, 0}, 0, 0, 2, 1},
      {1, {0, 0, 0, 0}, 1, 5, 2, 1},  {1, {0, 0, 0, 0}, 6, 63, 2, 1},
      {3, {0, 1, 2, 0}, 0, 0, 1, 0},  {1, {0, 0, 0, 0}, 6, 63, 1, 0},
      {1, {0, 0, 0, 0}, 1, 5, 1, 0},  {1, {1, 0, 0, 0}, 1, 63, 1, 0},
      {1, {2, 0, 0, 0}, 1, 63, 0, 0},
  };
  struct Case {
    const char* name;
    const std::vector<jpeg_scan_info>* script;
    int restartInterval;
  };
  const Case cases[] = {{"one coefficient per scan", &spectral, 0},
                        {"successive approximation, restart 2", &successive, 2}};
  for (const Case& c : cases) {
    for (auto [width, height] : {std::pair{61, 37}, std::pair{200, 24}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" +
                   std::to_string(height));
      const Bytes original =
          EncodeWithLibjpeg(width, height, {{2, 2}, {1, 1}, {1, 1}}, {1, 2, 3}, 0);
      const Bytes file = Transcode(original, c.script, c.restartInterval);
      ASSERT_FALSE(file.empty());
      ASSERT_TRUE(test::DecodeWithLibjpeg(file, LibjpegMode::kLikeOurDecoder).ok);
      ImageBuffers a, b;
      JpegDecoderState s;
      ASSERT_EQ(LoadJpeg(original, a, s), kStatusFileLoaded);
      ASSERT_EQ(LoadProgressive(file, b), JpegError::kNone);
      EXPECT_TRUE(SameImage(a, b));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged input: every prefix and many single-byte changes of one small file end in a status,
// and the fast decoder stays identical to the plain one on all of them.

void ExpectSameOutcome(const Bytes& file) {
  ImageBuffers fast, plain;
  JpegDecoderState fastState, plainState;
  const StatusMessage a = LoadJpeg(file, fast, fastState, JpegDecodePath::kFast);
  ASSERT_TRUE(a == kStatusFileLoaded || a == kStatusDataDecodeError ||
              a == kStatusUnrecognizedFile);
  // A change in the frame size can ask for a frame of millions of pixels; the plain decoder
  // would take seconds over it, so such frames are only decoded by the fast one.
  if (fast.image.pixels.size() > 100000) return;
  const StatusMessage b = LoadJpeg(file, plain, plainState, JpegDecodePath::kReference);
  ASSERT_EQ(a, b);
  ASSERT_EQ(fast.imageWidth, plain.imageWidth);
  ASSERT_EQ(fast.imageHeight, plain.imageHeight);
  ASSERT_TRUE(AllPixels(fast) == AllPixels(plain));
}

const char* const kDamageFiles[] = {"jpeg/jpeg-decoder/restarts.jpg",
                                    "jpeg/jpeg-decoder/mozilla/jpg-size-17x17.jpg",
                                    "jpeg/jpeg-decoder/mozilla/jpg-progressive.jpg"};

// A baseline file that ends inside its scan data or before EOI loads with a note saying so;
// the fast and the plain scan decoders find the same end of the data they used. A restart
// interval that ends with the last MCU is followed by EOI, not by a marker to skip.
TEST(JpegDecoderDamage, CutBaselineFilesAreNoted) {
  KELVARO_REQUIRE_CORPUS();
  const std::string folder = test::MakeTempFolder("jpeg_cuts");
  for (const char* name : {"jpeg/derived/kodim23_420.jpg", "jpeg/derived/kodim23_gray.jpg",
                           "jpeg/derived/kodim23_420_restart1row.jpg",
                           "jpeg/derived/kodim23_420_restart1block.jpg",
                           "jpeg/derived/kodim23_444_restart7blocks.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes data = test::ReadFileBytes(test::CorpusPath(name));
    ASSERT_GT(data.size(), 1000u);
    struct Cut {
      size_t length;
      const char* damage;  // how the note starts
    } cuts[] = {{data.size(), ""},
                {data.size() - 1, "the file ends after the scan data without an EOI marker"},
                {data.size() - 2, "the file ends after the scan data without an EOI marker"},
                {data.size() / 2, "the file ends inside the scan data, "}};
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(cut.length);
      const std::string path = folder + "/cut.jpg";
      test::WriteFileBytes(path, Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(cut.length)));
      std::string damage[2];
      int i = 0;
      for (JpegDecodePath decodePath : {JpegDecodePath::kFast, JpegDecodePath::kReference}) {
        File file;
        ASSERT_TRUE(file.OpenReadOnly(path));
        file.ReadU16LE();
        ImageBuffers buffers;
        JpegDecoderState state;
        EXPECT_EQ(DecodeJpeg(file, buffers, state, Basis(), decodePath), JpegError::kNone);
        damage[i++] = file.Damage();
      }
      EXPECT_EQ(damage[0], damage[1]);
      EXPECT_EQ(damage[0].rfind(cut.damage, 0), 0u) << damage[0];
      if (*cut.damage == '\0') {
        EXPECT_EQ(damage[0], "");
      }
    }
  }
  std::remove((folder + "/cut.jpg").c_str());
  std::remove(folder.c_str());
}

TEST(JpegDecoderDamage, EveryTruncation) {
  KELVARO_REQUIRE_CORPUS();
  for (const char* name : kDamageFiles) {
    const Bytes data = test::ReadFileBytes(test::CorpusPath(name));
    ASSERT_FALSE(data.empty()) << name;
    for (size_t n = 0; n <= data.size(); ++n) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(n));
      ExpectSameOutcome(Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(n)));
    }
  }
}

TEST(JpegDecoderDamage, SingleByteChanges) {
  KELVARO_REQUIRE_CORPUS();
  // The restart file and the progressive one: every byte inverted, and every byte set to a
  // pseudo-random value.
  for (const char* name : {kDamageFiles[0], kDamageFiles[2]}) {
    const Bytes data = test::ReadFileBytes(test::CorpusPath(name));
    ASSERT_FALSE(data.empty()) << name;
    uint32_t seed = 12345;
    for (size_t i = 0; i < data.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      for (uint8_t value :
           {static_cast<uint8_t>(data[i] ^ 0xFF), static_cast<uint8_t>(seed >> 16)}) {
        SCOPED_TRACE(std::string(name) + " byte " + std::to_string(i) + " = " +
                     std::to_string(value));
        Bytes changed = data;
        changed[i] = value;
        ExpectSameOutcome(changed);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Several threads: the same outcome, the same note and the same pixels (margins included) as
// one thread, for every thread count.

struct Load {
  StatusMessage status = kStatusFileLoaded;
  JpegError reason = JpegError::kNone;
  std::string damage;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

Load LoadWithThreads(const Bytes& data, int threads) {
  Load load;
  ImageBuffers b;
  JpegDecoderState s;
  load.status = LoadJpeg(data, b, s, JpegDecodePath::kFast, &load.reason, threads, &load.damage);
  load.width = b.imageWidth;
  load.height = b.imageHeight;
  load.pixels = AllPixels(b);
  return load;
}

// Loads with these thread counts equal the one-thread load; returns it.
Load ExpectSameWithThreads(const Bytes& data, std::initializer_list<int> counts = {2, 3}) {
  Load one = LoadWithThreads(data, 1);
  for (int threads : counts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const Load many = LoadWithThreads(data, threads);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.reason, one.reason);
    EXPECT_EQ(many.damage, one.damage);
    EXPECT_EQ(many.width, one.width);
    EXPECT_EQ(many.height, one.height);
    EXPECT_TRUE(many.pixels == one.pixels);
  }
  return one;
}

// Corpus files of every kind the decoder takes: 4:4:4, 4:2:2, 4:4:0, 4:2:0, 4:1:1, grey, odd
// sizes, restart intervals of one block, seven blocks, one and two MCU rows, progressive,
// CMYK and YCCK, files that fail (on two threads); and the Kodak file in each layout rewritten
// with a restart interval of 5 MCUs (on two and three).
TEST(JpegDecodeThreads, CorpusFilesMatchOneThread) {
  KELVARO_REQUIRE_CORPUS();
  std::vector<std::string> names;
  for (const ManifestEntry& e : ReadManifest()) {
    const bool derivedKodak = e.file.rfind("jpeg/derived/kodim23", 0) == 0;
    const bool fourComponents = e.components == 4;
    const bool otherSmall =
        e.file.rfind("jpeg/jpeg-decoder/", 0) == 0 || e.file == "jpeg/camera/32-lens_data.jpeg";
    if (derivedKodak || fourComponents || otherSmall) names.push_back(e.file);
  }
  ASSERT_GT(names.size(), 30u);
  int loaded = 0, restartVariants = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes data = test::ReadFileBytes(test::CorpusPath(name));
    ASSERT_FALSE(data.empty());
    const Load one = ExpectSameWithThreads(data, {2});
    if (one.status == kStatusFileLoaded) ++loaded;
    static const std::set<std::string> kLayouts = {
        "jpeg/derived/kodim23_411.jpg", "jpeg/derived/kodim23_420.jpg",
        "jpeg/derived/kodim23_422.jpg", "jpeg/derived/kodim23_440.jpg",
        "jpeg/derived/kodim23_444.jpg", "jpeg/derived/kodim23_gray.jpg"};
    if (kLayouts.count(name) && one.status == kStatusFileLoaded) {
      SCOPED_TRACE("restart interval 5");
      const Bytes restarted = Transcode(data, &kOneScan, 5);
      ASSERT_FALSE(restarted.empty());
      ExpectSameWithThreads(restarted);
      ++restartVariants;
    }
  }
  EXPECT_GT(loaded, 25);
  EXPECT_GE(restartVariants, 5);
}

// Every layout libjpeg writes that the decoder takes, at sizes that leave partial MCUs, one
// MCU row, one pixel row and one column, with and without restart intervals, baseline and
// progressive.
TEST(JpegDecodeThreads, SamplingLayoutsAndOddSizes) {
  const std::vector<std::vector<std::pair<int, int>>> layouts = {
      {{1, 1}, {1, 1}, {1, 1}}, {{2, 1}, {1, 1}, {1, 1}}, {{1, 2}, {1, 1}, {1, 1}},
      {{2, 2}, {1, 1}, {1, 1}}, {{4, 1}, {1, 1}, {1, 1}}, {{2, 1}, {2, 1}, {2, 1}},
      {{1, 4}, {1, 1}, {1, 1}}};
  const std::pair<int, int> sizes[] = {{61, 37}, {64, 48}, {333, 1}, {1, 129}, {97, 16}, {250, 70}};
  int files = 0;
  for (const auto& factors : layouts) {
    for (auto [width, height] : sizes) {
      for (int restart : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(factors[0].first) + "x" + std::to_string(factors[0].second) +
                     "," + std::to_string(factors[1].first) + "x" +
                     std::to_string(factors[1].second) + " " + std::to_string(width) + "x" +
                     std::to_string(height) + " restart " + std::to_string(restart));
        const Bytes file = EncodeWithLibjpeg(width, height, factors, {1, 2, 3}, restart);
        const Load one = ExpectSameWithThreads(file);
        ASSERT_EQ(one.status, kStatusFileLoaded);
        // And the plain decoder, the oracle of the one-thread path, gives those pixels too.
        ImageBuffers plain;
        JpegDecoderState plainState;
        ASSERT_EQ(LoadJpeg(file, plain, plainState, JpegDecodePath::kReference), kStatusFileLoaded);
        EXPECT_TRUE(AllPixels(plain) == LoadWithThreads(file, 3).pixels);
        if (restart == 0) {
          const Bytes progressive = Transcode(file, nullptr, 0);
          ASSERT_FALSE(progressive.empty());
          ExpectSameWithThreads(progressive);
        }
        ++files;
      }
    }
  }
  EXPECT_EQ(files, 7 * 6 * 3);
}

// Damaged data: files cut inside the scan and bytes changed inside the scan data (the decoder
// resynchronises nowhere: a changed byte can turn a restart marker into data or data into a
// marker, and a marker can go missing), without restart intervals, with them (one MCU, and
// the small corpus file with restarts), and progressive.
TEST(JpegDecodeThreads, DamagedFilesMatchOneThread) {
  KELVARO_REQUIRE_CORPUS();
  // A small photo (200 x 133, 4:2:2), rewritten; and the corpus file with restarts.
  const Bytes photo = test::ReadFileBytes(test::CorpusPath("jpeg/camera/32-lens_data.jpeg"));
  const Bytes restarts = test::ReadFileBytes(test::CorpusPath("jpeg/jpeg-decoder/restarts.jpg"));
  ASSERT_FALSE(photo.empty());
  ASSERT_FALSE(restarts.empty());
  const std::pair<const char*, Bytes> files[] = {
      {"baseline", Transcode(photo, &kOneScan)},
      {"restart interval 1", Transcode(photo, &kOneScan, 1)},
      {"progressive", photo},
      {"restarts.jpg", restarts}};
  for (const auto& [name, data] : files) {
    ASSERT_GT(data.size(), 1000u) << name;
    for (int i = 1; i <= 3; ++i) {
      const size_t cut = data.size() * static_cast<size_t>(i) / 4;
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      ExpectSameWithThreads(Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(cut)));
    }
    // A restart marker taken out, and one put in, early in the data: the markers found by
    // number are then not those the decoder's blind skips meet.
    // The first scan's data: after its header.
    size_t scan = 2;
    while (scan + 3 < data.size() && !(data[scan] == 0xFF && data[scan + 1] == 0xDA)) ++scan;
    scan += 2 + (data[scan + 2] << 8 | data[scan + 3]);
    ASSERT_LT(scan + 100, data.size()) << name;
    size_t rst = scan;
    while (rst + 1 < data.size() && !(data[rst] == 0xFF && (data[rst + 1] & 0xF8) == 0xD0)) ++rst;
    if (rst + 1 < data.size()) {
      SCOPED_TRACE(std::string(name) + " restart marker at " + std::to_string(rst) +
                   " removed, another one put in");
      Bytes removed = data;
      removed.erase(removed.begin() + static_cast<ptrdiff_t>(rst),
                    removed.begin() + static_cast<ptrdiff_t>(rst) + 2);
      ExpectSameWithThreads(removed);
      Bytes inserted = data;
      const uint8_t extra[] = {0xFF, 0xD5};
      inserted.insert(inserted.begin() + static_cast<ptrdiff_t>((scan + rst) / 2), extra,
                      extra + 2);
      ExpectSameWithThreads(inserted);
    }
    uint32_t seed = 99;
    for (int i = 0; i < 4; ++i) {
      seed = seed * 1103515245u + 12345u;
      const size_t at = scan + (seed >> 8) % (data.size() - scan - 2);
      for (uint8_t value : {uint8_t{0xFF}, static_cast<uint8_t>(data[at] ^ 0x5A)}) {
        SCOPED_TRACE(std::string(name) + " byte " + std::to_string(at) + " = " +
                     std::to_string(value));
        Bytes changed = data;
        changed[at] = value;
        if (value == 0xFF && at + 1 < changed.size()) changed[at + 1] = 0xD3;  // a false RST3
        ExpectSameWithThreads(changed);
      }
    }
  }
}

// The 12 MP camera photo (4:2:2 with restart intervals).
TEST(JpegDecodeThreads, LargePhoto) {
  KELVARO_REQUIRE_CORPUS();
  const Bytes data = test::ReadFileBytes(test::CorpusPath("photos/42_IndexError.jpg"));
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(ExpectSameWithThreads(data, {2}).status, kStatusFileLoaded);
}

}  // namespace
}  // namespace kelvaro
