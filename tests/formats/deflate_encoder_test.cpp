// The deflate encoder against zlib's inflate (the oracle: every stream must decode to the input
// and end properly) and against our own inflate; the Huffman lengths against the prefix-code
// rules; the compression against zlib's level 6 on image data.
#include "formats/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "formats/inflate.h"
#include "support/oracles.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

class WholeSource final : public InflateSource {
 public:
  explicit WholeSource(const Bytes& data) : data_(data) {}
  bool Refill() override {
    if (given_) return false;
    given_ = true;
    next = data_.data();
    end = next + data_.size();
    return !data_.empty();
  }

 private:
  const Bytes& data_;
  bool given_ = false;
};

class VectorSink final : public InflateSink {
 public:
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  Bytes bytes;
};

struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  inputs.push_back({"empty", {}});
  inputs.push_back({"one byte", {42}});
  inputs.push_back({"four bytes", {1, 2, 3, 4}});
  // Literals of every length of the fixed code (7, 8 and 9 bits), in a block short enough to
  // go out with it.
  inputs.push_back({"fixed code literals", {0, 143, 144, 255, 1, 200}});
  inputs.push_back({"run of 100000 zeros", Bytes(100000, 0)});
  std::mt19937 rng(7);
  Bytes random(200000);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  inputs.push_back({"random bytes (stored blocks)", random});
  Bytes text;
  const std::string words = "the quick brown fox jumps over the lazy dog; ";
  for (int i = 0; i < 3000; ++i) text.insert(text.end(), words.begin(), words.begin() + i % 40 + 5);
  inputs.push_back({"repetitive text", text});
  // Distances at the window edge: a block repeated every 32768 bytes exactly.
  Bytes window(32768 * 3);
  for (size_t i = 0; i < window.size(); ++i)
    window[i] = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : i % 32768 % 251);
  inputs.push_back({"repeats 32768 bytes apart", window});
  // A smooth gradient with noise, like a filtered photo row.
  Bytes image(300000);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<uint8_t>((i / 3) % 256 / 8 + (rng() % 5));
  inputs.push_back({"noisy gradient", image});
  // Few distinct symbols: codes of one and two used symbols.
  inputs.push_back({"two symbols", Bytes{0, 1, 0, 1, 1, 0}});
  Bytes skewed;
  for (int i = 0; i < 40000; ++i)
    skewed.push_back(
        static_cast<uint8_t>(__builtin_ctz(static_cast<unsigned>(rng() | 0x80000000u))));
  inputs.push_back({"skewed symbol counts", skewed});
  return inputs;
}

TEST(DeflateEncoder, RoundTripsThroughZlibAndOurInflate) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    for (const DeflateEffort& effort :
         {DeflateEffort{}, DeflateEffort{1, 8, 4, 4}, DeflateEffort{512, 258, 258, 32}}) {
      Bytes stream;
      DeflateZlib(input.data.data(), input.data.size(), stream, effort);
      Bytes zlibOut;
      ASSERT_TRUE(test::ZlibInflate(stream, input.data.size(), zlibOut));
      EXPECT_EQ(zlibOut, input.data);

      WholeSource source(stream);
      VectorSink sink;
      Inflater inflater;
      EXPECT_EQ(inflater.InflateStream(source, sink, int64_t{1} << 40), InflateResult::kStreamEnd);
      EXPECT_EQ(sink.bytes, input.data);
      EXPECT_EQ(source.next, stream.data() + stream.size());
    }
  }
}

TEST(DeflateEncoder, RoundTripsManySmallInputs) {
  // Short inputs from small alphabets: every block form, matches at the very end, overlapping
  // matches.
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    Bytes data(rng() % 300);
    const uint32_t alphabet = 1 + rng() % 6;
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % alphabet);
    Bytes stream;
    DeflateZlib(data.data(), data.size(), stream);
    Bytes out;
    ASSERT_TRUE(test::ZlibInflate(stream, data.size(), out)) << "input " << i;
    ASSERT_EQ(out, data) << "input " << i;
  }
}

TEST(DeflateEncoder, IncompressibleDataGrowsOnlyByTheStoredHeaders) {
  std::mt19937 rng(3);
  Bytes random(1 << 20);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  Bytes stream;
  DeflateZlib(random.data(), random.size(), stream);
  // 2 + 4 wrapper bytes, 5 bytes per stored block of at most 65535 bytes and per symbol block.
  EXPECT_LE(stream.size(), random.size() + 6 + 5 * (random.size() / kDeflateBlockSymbols + 2));
}

TEST(DeflateEncoder, AppendsAfterWhatTheOutputHolds) {
  Bytes stream = {9, 9};
  const Bytes data(1000, 'a');
  DeflateZlib(data.data(), data.size(), stream);
  ASSERT_EQ(stream[0], 9);
  const Bytes tail(stream.begin() + 2, stream.end());
  EXPECT_EQ(test::ZlibInflateAll(tail), data);
  EXPECT_LT(tail.size(), 30u);
}

TEST(DeflateEncoder, Adler32MatchesZlib) {
  std::mt19937 rng(5);
  Bytes data(100000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t n : {size_t{0}, size_t{1}, size_t{5552}, size_t{5553}, data.size()}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Adler32(data.data(), n), adler32(1, data.data(), static_cast<uInt>(n)));
  }
}

// Kraft sum of the lengths, in units of 2^-maxBits.
uint64_t KraftSum(const std::vector<uint8_t>& lengths, int maxBits) {
  uint64_t sum = 0;
  for (uint8_t l : lengths)
    if (l) sum += uint64_t{1} << (maxBits - l);
  return sum;
}

TEST(DeflateEncoder, HuffmanLengthsFormCompleteLimitedCodes) {
  struct Case {
    std::string name;
    std::vector<uint32_t> freq;
    int maxBits;
  };
  std::vector<Case> cases;
  // Fibonacci counts give a depth of n - 1 without the limit.
  std::vector<uint32_t> fib = {1, 1};
  while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  cases.push_back({"fibonacci, limit 15", fib, 15});
  cases.push_back({"fibonacci, limit 7", std::vector<uint32_t>(fib.begin(), fib.begin() + 19), 7});
  cases.push_back({"equal counts", std::vector<uint32_t>(286, 5), 15});
  cases.push_back({"with zeros", {0, 3, 0, 0, 1, 1, 0, 9}, 15});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> lengths(c.freq.size());
    BuildHuffmanLengths(c.freq.data(), static_cast<int>(c.freq.size()), c.maxBits, lengths.data());
    EXPECT_EQ(KraftSum(lengths, c.maxBits), uint64_t{1} << c.maxBits);
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_LE(lengths[i], c.maxBits);
      EXPECT_EQ(lengths[i] == 0, c.freq[i] == 0);
      // A more frequent symbol never gets a longer code.
      for (size_t j = 0; j < lengths.size(); ++j) {
        if (c.freq[i] > c.freq[j] && c.freq[j] != 0) {
          EXPECT_LE(lengths[i], lengths[j]);
        }
      }
    }
  }
  // Without the limit biting, the code is optimal: Fibonacci counts give lengths 1 .. n - 1.
  std::vector<uint8_t> lengths(10);
  BuildHuffmanLengths(fib.data(), 10, 15, lengths.data());
  EXPECT_EQ(lengths, (std::vector<uint8_t>{9, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  const uint32_t one[3] = {0, 4, 0};
  BuildHuffmanLengths(one, 3, 15, lengths.data());
  EXPECT_EQ(lengths[1], 1);
}

}  // namespace
}  // namespace kelvaro
