// Inflate against zlib (the oracle for valid streams and for which streams are invalid) and the
// fast decoder against the plain reference decoder (same output, same bytes consumed, same
// result, also on cut and damaged streams and at every output limit).
#include "formats/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formats/inflate_reference.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the stream in runs whose sizes come from a seeded generator (0 = as one run), like
// IDAT chunks of random sizes. Refill fails at the end of the data.
class SplitSource final : public InflateSource {
 public:
  SplitSource(const Bytes& data, uint32_t seed, int maxRun)
      : data_(data), rng_(seed), maxRun_(maxRun) {
    next = end = data_.data();
  }
  bool Refill() override {
    if (position() >= data_.size()) return false;
    size_t n = data_.size() - position();
    if (maxRun_ > 0) n = std::min<size_t>(n, std::uniform_int_distribution<int>(1, maxRun_)(rng_));
    ++refills;
    next = end;
    end = next + n;
    return true;
  }
  size_t position() const { return static_cast<size_t>(next - data_.data()); }
  int refills = 0;

 private:
  const Bytes& data_;
  std::mt19937 rng_;
  int maxRun_;
};

class VectorSink final : public InflateSink {
 public:
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  Bytes bytes;
};

struct Outcome {
  InflateResult result;
  InflateError error;
  Bytes output;
  size_t consumed;
};

using test::ZlibCompress;
using test::ZlibInflate;

template <typename Decoder>
Outcome Decode(Decoder& decoder, const Bytes& stream, uint32_t seed, int maxRun, int64_t limit) {
  SplitSource source(stream, seed, maxRun);
  VectorSink sink;
  InflateResult r = decoder.InflateStream(source, sink, limit);
  return {r, decoder.error(), sink.bytes, source.position()};
}

// The concatenated IDAT data of a PNG file.
Bytes IdatStream(const Bytes& png) {
  Bytes out;
  for (size_t p = 8; p + 8 <= png.size();) {
    uint32_t length = png[p] << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3];
    if (std::equal(png.begin() + p + 4, png.begin() + p + 8, "IDAT")) {
      out.insert(out.end(), png.begin() + p + 8, png.begin() + p + 8 + length);
    }
    p += 12 + length;
  }
  return out;
}

std::vector<std::pair<std::string, Bytes>> TestData() {
  std::vector<std::pair<std::string, Bytes>> sets;
  std::mt19937 rng(7);
  Bytes random(40000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  sets.push_back({"random", random});
  Bytes skewed(60000);  // few symbols, long matches: exercises long codes and short distances
  for (auto& b : skewed)
    b = static_cast<uint8_t>(std::geometric_distribution<int>(0.3)(rng) & 0xFF);
  sets.push_back({"skewed", skewed});
  // Real data: the filtered scanlines of a photo, and this program's own source text.
  Bytes scanlines =
      test::ZlibInflateAll(IdatStream(test::ReadFileBytes(test::CorpusPath("kodak/kodim23.png"))));
  scanlines.resize(std::min<size_t>(scanlines.size(), 60000));
  sets.push_back({"photo scanlines", scanlines});
  Bytes source = test::ReadFileBytes(std::string(KELVARO_SOURCE_DIR) + "/src/formats/inflate.cpp");
  sets.push_back({"source text", source});
  Bytes kodak = test::ReadFileBytes(test::CorpusPath("kodak/kodim03.png"));
  kodak.resize(std::min<size_t>(kodak.size(), 80000));
  sets.push_back({"png bytes", kodak});
  for (const auto& set : sets) EXPECT_GT(set.second.size(), 1000u) << set.first;
  sets.push_back({"zeros", Bytes(70000, 0)});
  sets.push_back({"empty", Bytes()});
  return sets;
}

TEST(InflateTest, MatchesZlibAtEveryLevelAndStrategy) {
  KELVARO_REQUIRE_CORPUS();
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const char* strategyNames[] = {"default", "filtered", "huffman-only", "rle", "fixed"};
  Inflater fast;
  ReferenceInflater reference;
  uint32_t seed = 1;
  for (const auto& [name, data] : TestData()) {
    for (int level = 0; level <= 9; ++level) {
      for (int s = 0; s < 5; ++s) {
        SCOPED_TRACE(name + " level " + std::to_string(level) + " " + strategyNames[s]);
        Bytes stream = ZlibCompress(data, level, strategies[s]);
        // Bytes after the stream (the rest of an IDAT chunk) must not be taken.
        Bytes padded = stream;
        padded.insert(padded.end(), {0xAB, 0xCD, 0xEF});
        const int maxRun = (seed % 3 == 0) ? 0 : (seed % 3 == 1 ? 7 : 5000);
        Outcome f = Decode(fast, padded, seed, maxRun, INT64_MAX);
        ASSERT_EQ(f.result, InflateResult::kStreamEnd);
        ASSERT_TRUE(f.output == data);
        EXPECT_EQ(f.consumed, stream.size());
        if (data.size() <= 60000 && (level % 3 == 0 || s > 0)) {
          Outcome r = Decode(reference, padded, seed + 1, maxRun, INT64_MAX);
          EXPECT_EQ(r.result, InflateResult::kStreamEnd);
          EXPECT_TRUE(r.output == data);
          EXPECT_EQ(r.consumed, stream.size());
        }
        ++seed;
      }
    }
  }
}

// The output limit stops the decoder right after the byte that reaches it, with the input
// taken exactly as far as the bit-serial decoder takes it.
TEST(InflateTest, OutputLimitStopsWhereTheReferenceStops) {
  std::mt19937 rng(3);
  Bytes data(20000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>((i * i / 97) ^ (rng() % 4));
  Inflater fast;
  ReferenceInflater reference;
  for (int level : {0, 1, 6, 9}) {
    Bytes stream = ZlibCompress(data, level, level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY);
    for (int64_t limit : {int64_t{1}, int64_t{2}, int64_t{257}, int64_t{258}, int64_t{4095},
                          int64_t{12345}, int64_t{19999}, int64_t{20000}}) {
      SCOPED_TRACE("level " + std::to_string(level) + " limit " + std::to_string(limit));
      Outcome f = Decode(fast, stream, 9, 13, limit);
      Outcome r = Decode(reference, stream, 9, 13, limit);
      EXPECT_EQ(f.result, InflateResult::kOutputLimit);
      EXPECT_EQ(r.result, InflateResult::kOutputLimit);
      EXPECT_TRUE(f.output == Bytes(data.begin(), data.begin() + limit));
      EXPECT_TRUE(r.output == f.output);
      EXPECT_EQ(f.consumed, r.consumed);
    }
  }
}

// A stream cut at every byte, and streams with one byte changed: both decoders end with the
// same result and the same output; where they succeed, with the same bytes consumed.
TEST(InflateTest, CutAndDamagedStreamsMatchTheReference) {
  std::mt19937 rng(11);
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>("kelvaro inflate "[i % 16] + (rng() % 3));
  Inflater fast;
  ReferenceInflater reference;
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    Bytes stream = ZlibCompress(data, 9, strategy);
    Bytes stored = ZlibCompress(Bytes(data.begin(), data.begin() + 300), 0, Z_DEFAULT_STRATEGY);
    for (const Bytes* s : {&stream, &stored}) {
      for (size_t cut = 0; cut < s->size(); ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        Bytes part(s->begin(), s->begin() + cut);
        Outcome f = Decode(fast, part, 5, 40, INT64_MAX);
        Outcome r = Decode(reference, part, 5, 40, INT64_MAX);
        ASSERT_EQ(f.result, InflateResult::kDataError);
        ASSERT_EQ(r.result, InflateResult::kDataError);
        ASSERT_EQ(f.error, InflateError::kInputEnded);
        ASSERT_EQ(r.error, InflateError::kInputEnded);
        ASSERT_TRUE(f.output == r.output);
      }
    }
    for (int trial = 0; trial < 600; ++trial) {
      Bytes damaged = stream;
      damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      SCOPED_TRACE("trial " + std::to_string(trial));
      Outcome f = Decode(fast, damaged, trial, trial % 2 ? 0 : 33, 1 << 20);
      Outcome r = Decode(reference, damaged, trial, trial % 2 ? 0 : 33, 1 << 20);
      ASSERT_EQ(f.result, r.result);
      ASSERT_EQ(f.error, r.error) << InflateErrorText(f.error) << " / "
                                  << InflateErrorText(r.error);
      ASSERT_EQ(f.error == InflateError::kNone, f.result != InflateResult::kDataError);
      ASSERT_TRUE(f.output == r.output);
      if (f.result != InflateResult::kDataError) {
        ASSERT_EQ(f.consumed, r.consumed);
      }
    }
  }
}

// Writes deflate bit fields: values least significant bit first, Huffman codes most
// significant bit first (RFC 1951 3.1.1).
class BitWriter {
 public:
  void Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  void Align() {
    while (count_ != 0) Bit(0);
  }
  void Byte(uint8_t b) { Bits(b, 8); }
  Bytes bytes;

 private:
  void Bit(uint32_t b) {
    if (count_ == 0) bytes.push_back(0);
    bytes.back() |= static_cast<uint8_t>(b << count_);
    count_ = (count_ + 1) & 7;
  }
  int count_ = 0;
};

// One code-length code symbol with its extra bits.
struct CodeLengthItem {
  int symbol;
  int extra;
};

// The complete code-length code of the crafted blocks: symbols 0..12 have 4-bit codes 0..12,
// symbols 13..18 5-bit codes 26..31.
int CodeLengthLength(int symbol) { return symbol < 13 ? 4 : 5; }
uint32_t CodeLengthCode(int symbol) { return symbol < 13 ? symbol : 26 + symbol - 13; }

// A zlib stream with one dynamic block, with the code-length code above. The literal/length code
// and the distance code are given by `items`; `body` writes the symbols. The Adler-32 is the real
// one of `expected`.
Bytes DynamicStream(int hlit, int hdist, const std::vector<CodeLengthItem>& items,
                    const std::function<void(BitWriter&)>& body, const Bytes& expected) {
  BitWriter w;
  w.Byte(0x78);
  w.Byte(0x01);
  w.Bits(1, 1);  // BFINAL
  w.Bits(2, 2);  // dynamic
  w.Bits(hlit, 5);
  w.Bits(hdist, 5);
  w.Bits(15, 4);  // 19 code-length code lengths
  for (int i = 0; i < 19; ++i) w.Bits(CodeLengthLength(kCodeLengthOrder[i]), 3);
  for (const CodeLengthItem& item : items) {
    w.Code(CodeLengthCode(item.symbol), CodeLengthLength(item.symbol));
    if (item.symbol == 16) w.Bits(item.extra, 2);
    if (item.symbol == 17) w.Bits(item.extra, 3);
    if (item.symbol == 18) w.Bits(item.extra, 7);
  }
  body(w);
  w.Align();
  uint32_t adler =
      adler32(adler32(0, nullptr, 0), expected.data(), static_cast<uInt>(expected.size()));
  for (int shift = 24; shift >= 0; shift -= 8) w.Byte(static_cast<uint8_t>(adler >> shift));
  return w.bytes;
}

// Literal/length code of the crafted blocks: 'A' = 00, end of block = 01, length 3 (symbol
// 257) = 10, length 4 (258) = 11; lengths of 0..64, 66..255 and 259..HLIT+256 are 0.
std::vector<CodeLengthItem> LiteralLengths(int zerosAfter258) {
  std::vector<CodeLengthItem> items = {{18, 65 - 11}, {2, 0}, {18, 138 - 11}, {18, 52 - 11},
                                       {2, 0},        {2, 0}, {2, 0}};
  if (zerosAfter258 > 0) items.push_back({18, zerosAfter258 - 11});
  return items;
}

// Both decoders (whole stream as one run, and one byte per run) against zlib's verdict; an
// invalid stream must fail for `reason`.
void Expect(const Bytes& stream, bool valid, const Bytes& expected,
            InflateError reason = InflateError::kNone) {
  Inflater fast;
  ReferenceInflater reference;
  Bytes zlibOut;
  EXPECT_EQ(ZlibInflate(stream, expected.size(), zlibOut), valid);
  for (int maxRun : {0, 1}) {
    Outcome f = Decode(fast, stream, 1, maxRun, INT64_MAX);
    Outcome r = Decode(reference, stream, 1, maxRun, INT64_MAX);
    EXPECT_EQ(f.result, valid ? InflateResult::kStreamEnd : InflateResult::kDataError);
    EXPECT_EQ(r.result, f.result);
    EXPECT_EQ(f.error, reason) << InflateErrorText(f.error);
    EXPECT_EQ(r.error, reason) << InflateErrorText(r.error);
    if (valid) {
      EXPECT_TRUE(f.output == expected);
      EXPECT_TRUE(zlibOut == expected);
    }
    EXPECT_TRUE(r.output == f.output);
  }
}

const Bytes kSevenA = {'A', 'A', 'A', 'A', 'A', 'A', 'A'};

// 'A' x 4, then length 3 at distance 4 (distance symbol 3).
void FourAThenMatch(BitWriter& w, int distanceCode, int distanceLength) {
  for (int i = 0; i < 4; ++i) w.Code(0, 2);
  w.Code(2, 2);
  w.Code(static_cast<uint32_t>(distanceCode), distanceLength);
  w.Code(1, 2);
}

TEST(InflateTest, RepeatRunsFromLiteralLengthsIntoDistanceLengths) {
  // 286 literal/length lengths, 5 distance lengths 0, 0, 0, 1, 1: distance symbol 3 = code 0.
  auto crossing = LiteralLengths(0);
  crossing.push_back({18, 30 - 11});  // 27 literal/length zeros and 3 distance zeros in one run
  crossing.push_back({1, 0});
  crossing.push_back({1, 0});
  auto separate = LiteralLengths(27);
  separate.push_back({17, 0});  // 3 zeros
  separate.push_back({1, 0});
  separate.push_back({1, 0});
  auto body = [](BitWriter& w) { FourAThenMatch(w, 0, 1); };
  Expect(DynamicStream(29, 4, crossing, body, kSevenA), true, kSevenA);
  Expect(DynamicStream(29, 4, separate, body, kSevenA), true, kSevenA);
}

TEST(InflateTest, RepeatAfterZeroRunRepeatsZero) {
  // Distance lengths: 17 (3 zeros), 16 (3 more of the previous length, 0), then 1, 1: six
  // zeros, so distance symbols 6 and 7 (bases 9 and 13, 2 extra bits) get codes 0 and 1.
  auto items = LiteralLengths(0);
  items.push_back({17, 0});
  items.push_back({16, 0});
  items.push_back({1, 0});
  items.push_back({1, 0});
  Bytes expected(9, 'A');
  expected.resize(13, 'A');  // 9 x A, then length 4 at distance 9
  auto body = [](BitWriter& w) {
    for (int i = 0; i < 9; ++i) w.Code(0, 2);
    w.Code(3, 2);  // length 4
    w.Code(0, 1);  // distance symbol 6
    w.Bits(0, 2);  // + 0 = distance 9
    w.Code(1, 2);
  };
  Expect(DynamicStream(2, 7, items, body, expected), true, expected);
}

TEST(InflateTest, InvalidCodeSetsAndDistancesFail) {
  auto body = [](BitWriter& w) { FourAThenMatch(w, 0, 1); };
  const Bytes unused;
  {
    SCOPED_TRACE("repeat 16 with no length before it");
    std::vector<CodeLengthItem> items = {{16, 0}};
    auto rest = LiteralLengths(0);
    items.insert(items.end(), rest.begin(), rest.end());
    Expect(DynamicStream(2, 1, items, body, unused), false, unused,
           InflateError::kRepeatWithoutLength);
  }
  {
    SCOPED_TRACE("over-subscribed distance code: three codes of length 1");
    auto items = LiteralLengths(0);
    for (int i = 0; i < 3; ++i) items.push_back({1, 0});
    Expect(DynamicStream(2, 2, items, body, unused), false, unused,
           InflateError::kDistanceCodeOverSubscribed);
  }
  {
    SCOPED_TRACE("distance before the first byte of the stream");
    auto items = LiteralLengths(0);
    items.push_back({1, 0});
    items.push_back({1, 0});
    items.push_back({0, 0});
    items.push_back({0, 0});
    // 'A' once, then length 3 at distance 2 (symbol 1 = code 1).
    auto tooFar = [](BitWriter& w) {
      w.Code(0, 2);
      w.Code(2, 2);
      w.Code(1, 1);
      w.Code(1, 2);
    };
    Expect(DynamicStream(2, 3, items, tooFar, unused), false, unused,
           InflateError::kDistanceTooFarBack);
  }
  {
    SCOPED_TRACE("a bit pattern that is no code (incomplete distance code)");
    auto items = LiteralLengths(0);
    items.push_back({0, 0});
    items.push_back({2, 0});  // distance symbol 1 alone: code 00; 1x is no code
    auto noCode = [](BitWriter& w) {
      for (int i = 0; i < 4; ++i) w.Code(0, 2);
      w.Code(2, 2);
      w.Code(3, 2);
      w.Code(1, 2);
    };
    Expect(DynamicStream(2, 1, items, noCode, unused), false, unused,
           InflateError::kInvalidDistanceCode);
  }
  {
    SCOPED_TRACE("over-subscribed literal/length code: three codes of length 1");
    std::vector<CodeLengthItem> items = {{1, 0},         {1, 0},         {1, 0},
                                         {18, 138 - 11}, {18, 116 - 11}, {1, 0}};
    Expect(DynamicStream(0, 0, items, body, unused), false, unused,
           InflateError::kLiteralLengthCodeOverSubscribed);
  }
  {
    SCOPED_TRACE("a bit pattern that is no literal/length code (symbol 258 left out)");
    auto items = LiteralLengths(0);
    items.back() = {0, 0};  // length 4 (symbol 258) gets no code: 11 is no code
    items.push_back({1, 0});
    auto noCode = [](BitWriter& w) {
      w.Code(0, 2);
      w.Code(3, 2);
      w.Bits(0, 16);
    };
    Expect(DynamicStream(2, 0, items, noCode, unused), false, unused,
           InflateError::kInvalidLiteralLengthCode);
  }
}

// A zlib header, then the first bits of one final block of type `type`.
BitWriter BlockStart(int type) {
  BitWriter w;
  w.Byte(0x78);
  w.Byte(0x01);
  w.Bits(1, 1);
  w.Bits(static_cast<uint32_t>(type), 2);
  return w;
}

// The failures of the code-length code and of the fixed code's unused symbols, with enough
// bytes after them that no decoder runs out of input first.
TEST(InflateTest, CodeLengthCodeAndFixedCodeFailures) {
  const Bytes unused;
  {
    SCOPED_TRACE("over-subscribed code-length code: 19 lengths of 1");
    BitWriter w = BlockStart(2);
    w.Bits(0, 5);
    w.Bits(0, 5);
    w.Bits(15, 4);
    for (int i = 0; i < 19; ++i) w.Bits(1, 3);
    for (int i = 0; i < 8; ++i) w.Byte(0);
    Expect(w.bytes, false, unused, InflateError::kCodeLengthCodeOverSubscribed);
  }
  {
    SCOPED_TRACE("a bit pattern that is no code-length code (only symbol 18, code 0)");
    BitWriter w = BlockStart(2);
    w.Bits(0, 5);
    w.Bits(0, 5);
    w.Bits(0, 4);  // 4 code-length code lengths: symbols 16, 17, 18, 0
    for (int length : {0, 0, 1, 0}) w.Bits(static_cast<uint32_t>(length), 3);
    w.Code(0x7FFF, 15);
    for (int i = 0; i < 8; ++i) w.Byte(0);
    Expect(w.bytes, false, unused, InflateError::kInvalidCodeLengthCode);
  }
  {
    SCOPED_TRACE("fixed code: literal/length symbol 286");
    BitWriter w = BlockStart(1);
    w.Code(0xC0 + 286 - 280, 8);
    for (int i = 0; i < 8; ++i) w.Byte(0);
    Expect(w.bytes, false, unused, InflateError::kInvalidLiteralLengthSymbol);
  }
  {
    SCOPED_TRACE("fixed code: distance symbol 30");
    BitWriter w = BlockStart(1);
    w.Code(0x30 + 'A', 8);
    w.Code(1, 7);  // symbol 257: length 3
    w.Code(30, 5);
    for (int i = 0; i < 8; ++i) w.Byte(0);
    Expect(w.bytes, false, unused, InflateError::kInvalidDistanceSymbol);
  }
  {
    SCOPED_TRACE("the stream ends inside the first block");
    Expect(BlockStart(1).bytes, false, unused, InflateError::kInputEnded);
  }
}

TEST(InflateTest, StoredBlockOfFiveBytes) {
  const Bytes stream = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 'h',
                        'e',  'l',  'l',  'o',  0x06, 0x2C, 0x02, 0x15};
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  Expect(stream, true, hello);
  // Split after every byte, the data crosses run boundaries as it would cross IDAT chunks.
  Inflater fast;
  Outcome f = Decode(fast, stream, 1, 1, INT64_MAX);
  EXPECT_EQ(f.result, InflateResult::kStreamEnd);
  EXPECT_TRUE(f.output == hello);
  EXPECT_EQ(f.consumed, stream.size());
}

TEST(InflateTest, DistanceOneLength258RepeatsTheLastByte) {
  Bytes data(259, 'x');
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE}) {
    Bytes stream = ZlibCompress(data, 9, strategy);
    Expect(stream, true, data);
  }
}

// Blocks of type 3 count as empty, as this decoder has always read them; zlib refuses them.
TEST(InflateTest, BlockType3IsEmpty) {
  BitWriter w;
  w.Byte(0x78);
  w.Byte(0x01);
  w.Bits(0, 1);
  w.Bits(3, 2);  // empty block
  w.Bits(1, 1);
  w.Bits(1, 2);  // fixed block: 'A' (code 0x71 of 8 bits), end of block (0000000)
  w.Code(0x30 + 'A', 8);
  w.Code(0, 7);
  w.Align();
  for (uint8_t b : {0x00, 0x42, 0x00, 0x42}) w.Byte(b);
  Inflater fast;
  ReferenceInflater reference;
  Outcome f = Decode(fast, w.bytes, 1, 0, INT64_MAX);
  Outcome r = Decode(reference, w.bytes, 1, 0, INT64_MAX);
  EXPECT_EQ(f.result, InflateResult::kStreamEnd);
  EXPECT_EQ(r.result, InflateResult::kStreamEnd);
  EXPECT_TRUE(f.output == Bytes{'A'});
  EXPECT_TRUE(r.output == Bytes{'A'});
}

}  // namespace
}  // namespace kelvaro
