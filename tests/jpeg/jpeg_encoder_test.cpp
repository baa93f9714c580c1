#include "jpeg/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "jpeg/jpeg_encoder_internal.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

const DctBasisTable& Basis() {
  static const DctBasisTable table = [] {
    DctBasisTable t;
    BuildDctBasisTable(t);
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------------------------------------
// Helpers: images, and libjpeg with its own settings as the decoder of what the encoder writes.

ImageBuffer MakeImage(int w, int h, const std::function<uint32_t(int x, int y)>& pixel) {
  ImageBuffer image;
  EXPECT_TRUE(image.Allocate(w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.Row(y)[x] = pixel(x, y);
  }
  return image;
}

using test::LibjpegImage;
using test::LibjpegMode;

double Psnr(const ImageBuffer& source, const LibjpegImage& decoded) {
  double squared = 0;
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) {
      const uint32_t p = source.Row(y)[x];
      const uint8_t* d = decoded.rgb.data() + (static_cast<size_t>(y) * decoded.width + x) * 3;
      const int dr = static_cast<int>((p >> 16) & 0xFF) - d[0];
      const int dg = static_cast<int>((p >> 8) & 0xFF) - d[1];
      const int db = static_cast<int>(p & 0xFF) - d[2];
      squared += dr * dr + dg * dg + db * db;
    }
  }
  const double mse = squared / (3.0 * decoded.width * decoded.height);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> Encode(const ImageBuffer& image, int w, int h, int quality,
                            bool plain = false) {
  JpegEncoderState state;
  state.usePlainTransform = plain;
  std::vector<uint8_t> file;
  EXPECT_EQ(EncodeJpegToMemory(file, image, w, h, quality, state, Basis()), JpegEncodeError::kNone);
  return file;
}

// Finds the first segment with the given marker; returns the offset of its FF byte or npos.
size_t FindMarker(const std::vector<uint8_t>& file, uint8_t marker) {
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    if (file[at + 1] == marker) return at;
    if (file[at + 1] == 0xDA) break;
    at += 2 + (file[at + 2] << 8 | file[at + 3]);
  }
  return std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Quantisation tables

TEST(JpegEncoderQuant, WorkingTablesAndClamping) {
  const std::array<uint8_t, 64> q4 = JpegWorkingQuantTable(0, 4);
  EXPECT_EQ(std::vector<int>(q4.begin(), q4.begin() + 8),
            (std::vector<int>{3, 2, 2, 3, 2, 2, 3, 3}));
  const std::array<uint8_t, 64> q1 = JpegWorkingQuantTable(0, 1);
  EXPECT_EQ(std::vector<int>(q1.begin(), q1.begin() + 4), (std::vector<int>{12, 8, 10, 12}));
  EXPECT_EQ(JpegWorkingQuantTable(0, 2), kJpegBaseLuminance);
  EXPECT_EQ(JpegWorkingQuantTable(1, 2), kJpegBaseChrominance);
  EXPECT_EQ(ClampJpegQuality(9), 6);
  EXPECT_EQ(ClampJpegQuality(0), 1);
  EXPECT_EQ(ClampJpegQuality(-2147483647 - 1), 1);
  EXPECT_EQ(JpegWorkingQuantTable(1, 9), JpegWorkingQuantTable(1, 6));
  EXPECT_EQ(JpegWorkingQuantTable(0, 0), JpegWorkingQuantTable(0, 1));
  for (int q : {-5, 0, 1, 2, 3, 4, 5, 6, 7, 1000}) {
    for (int t = 0; t < 2; ++t) {
      const std::array<uint8_t, 64> steps = JpegWorkingQuantTable(t, q);
      EXPECT_GE(*std::min_element(steps.begin(), steps.end()), 1) << "quality " << q;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Colour conversion

TEST(JpegEncoderColor, RoundsHalfToEvenInDouble) {
  int y, cb, cr;
  // 0.114 * 110 + 0.587 * 80 = 59.5 in double: the tie goes to 59.
  JpegColorConvert(110, 80, 0, y, cb, cr);
  EXPECT_EQ(y, 59 - 128);
  JpegColorConvert(0, 0, 0, y, cb, cr);
  EXPECT_EQ(y, -128);
  EXPECT_EQ(cb, 0);
  EXPECT_EQ(cr, 0);
  JpegColorConvert(255, 255, 255, y, cb, cr);
  EXPECT_EQ(y, 127);
  EXPECT_EQ(cb, 0);  // 127.245 - 84.405 - 43.095 = -0.255
  EXPECT_EQ(cr, 0);
  JpegColorConvert(255, 0, 0, y, cb, cr);  // pure blue
  EXPECT_EQ(cb, 127);
  EXPECT_EQ(cr, -21);  // -20.655
}

TEST(JpegEncoderColor, RowConversionEqualsPixelConversionForEveryColour) {
  std::vector<uint32_t> row(65536);
  std::vector<int16_t> y(65536), cb(65536), cr(65536);
  for (bool avx2 : {false, true}) {
    SCOPED_TRACE(avx2 ? "AVX2 allowed" : "SSE2");
    for (uint32_t red = 0; red < 256; ++red) {
      for (uint32_t i = 0; i < 65536; ++i) row[i] = red << 16 | i;
      JpegColorConvertRow(row.data(), 65536, y.data(), cb.data(), cr.data(), avx2);
      for (uint32_t i = 0; i < 65536; ++i) {
        int ey, ecb, ecr;
        JpegColorConvert(static_cast<int>(i & 0xFF), static_cast<int>(i >> 8),
                         static_cast<int>(red), ey, ecb, ecr);
        if (y[i] != ey || cb[i] != ecb || cr[i] != ecr) {
          FAIL() << "colour " << std::hex << row[i];
        }
      }
    }
    // Rows whose length is not a multiple of the vector widths, with the fourth byte set.
    for (int count = 1; count <= 19; ++count) {
      for (int i = 0; i < count; ++i) row[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x1F3D5B);
      JpegColorConvertRow(row.data(), count, y.data(), cb.data(), cr.data(), avx2);
      for (int i = 0; i < count; ++i) {
        int ey, ecb, ecr;
        JpegColorConvert(row[i] & 0xFF, (row[i] >> 8) & 0xFF, (row[i] >> 16) & 0xFF, ey, ecb, ecr);
        EXPECT_EQ(y[i], ey);
        EXPECT_EQ(cb[i], ecb);
        EXPECT_EQ(cr[i], ecr);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Huffman tables

struct HuffmanCase {
  const char* name;
  std::vector<std::pair<int, uint32_t>> frequencies;  // symbol, frequency
  std::vector<std::pair<int, std::string>> codes;     // symbol, code word in binary
};

std::string CodeText(const JpegHuffmanTable& t, int symbol) {
  std::string s;
  for (int b = t.length[symbol] - 1; b >= 0; --b) s += ((t.code[symbol] >> b) & 1) ? '1' : '0';
  return s;
}

TEST(JpegEncoderHuffman, TableExamples) {
  const std::vector<HuffmanCase> cases = {
      // The rule fills length 2; the last symbol takes length 3 so that 11 stays unused.
      {"50/30/15/5",
       {{0, 50}, {1, 30}, {2, 15}, {3, 5}},
       {{0, "00"}, {1, "01"}, {2, "10"}, {3, "110"}}},
      {"60/25/10/5",
       {{0, 60}, {1, 25}, {2, 10}, {3, 5}},
       {{0, "0"}, {1, "100"}, {2, "101"}, {3, "110"}}},
      {"one symbol", {{7, 1000}}, {{7, "0"}}},
      {"two symbols", {{0, 3}, {5, 900}}, {{0, "0"}, {5, "10"}}},
      // Table order is by length, then by symbol value.
      {"order",
       {{9, 10}, {3, 70}, {200, 10}, {4, 10}},
       {{3, "0"}, {4, "100"}, {9, "101"}, {200, "110"}}},
  };
  for (const HuffmanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint32_t, 256> f{};
    for (auto [s, n] : c.frequencies) f[s] = n;
    JpegHuffmanTable t;
    BuildJpegHuffmanTable(f, t);
    EXPECT_EQ(t.symbolCount, static_cast<int>(c.codes.size()));
    for (auto [s, code] : c.codes) EXPECT_EQ(CodeText(t, s), code) << "symbol " << s;
  }
  std::array<uint32_t, 256> none{};
  JpegHuffmanTable t;
  BuildJpegHuffmanTable(none, t);
  EXPECT_EQ(t.symbolCount, 0);
  for (int l = 1; l <= 16; ++l) EXPECT_EQ(t.counts[l], 0);
}

// Checks the table a decoder reads: lengths 1..16, each symbol once, the all-ones code word of
// the longest length unused (T.81 C.2).
void ExpectValidTable(const std::array<uint32_t, 256>& f, const JpegHuffmanTable& t) {
  int symbols = 0;
  uint64_t space = 0;  // in units of 2^-16
  for (int l = 1; l <= 16; ++l) {
    symbols += t.counts[l];
    space += static_cast<uint64_t>(t.counts[l]) << (16 - l);
  }
  int used = 0;
  for (uint32_t n : f) used += n > 0;
  EXPECT_EQ(symbols, used);
  EXPECT_EQ(t.symbolCount, used);
  if (used > 0) {
    EXPECT_LT(space, uint64_t{1} << 16);
  }
  for (int k = 0; k < t.symbolCount; ++k) EXPECT_GT(f[t.symbols[k]], 0u);
}

TEST(JpegEncoderHuffman, LengthsAboveSixteenAreLimited) {
  // Each symbol twice as frequent as the next over 24 symbols: the rule gives symbols 0..21
  // lengths 1..22 and the last two length 23, filling it; the mend moves symbol 23 to 24. With
  // the reserved code beside it, Figure K.3 packs the tail into lengths 14 and 16.
  std::array<uint32_t, 256> f{};
  for (int s = 0; s < 24; ++s) f[s] = 1u << (23 - s);
  JpegHuffmanTable t;
  BuildJpegHuffmanTable(f, t);
  ExpectValidTable(f, t);
  const std::vector<int> expected = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 11};
  for (int l = 1; l <= 16; ++l) EXPECT_EQ(t.counts[l], expected[l - 1]) << "length " << l;
  for (int s = 0; s < 12; ++s) EXPECT_EQ(t.length[s], s + 1);
  for (int s = 12; s < 24; ++s) EXPECT_EQ(t.length[s], s == 12 ? 14 : 16);

  // Random steep and flat distributions: always a valid table, and a more frequent symbol never
  // has a longer code than a less frequent one of higher value. (Symbols of one rule length are
  // filed by value, and the limit may give the later ones of them longer codes.)
  std::mt19937 random(12345);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    std::array<uint32_t, 256> g{};
    if (trial % 4 < 2) {
      // Halving over 17..31 distinct symbols, exact (the rule fills its longest length) or with
      // some noise (it may leave codes free).
      std::vector<int> symbols(256);
      for (int k = 0; k < 256; ++k) symbols[k] = k;
      std::shuffle(symbols.begin(), symbols.end(), random);
      const int n = 17 + static_cast<int>(random() % 15);
      for (int k = 0; k < n; ++k) {
        const uint32_t f = 1u << (n - 1 - k);
        g[symbols[k]] = f + (trial % 4 == 1 ? static_cast<uint32_t>(random() % (f / 2 + 1)) : 0);
      }
    } else {
      const int n = 1 + static_cast<int>(random() % 256);
      double weight = 1e9;
      const double ratio = 1.0 + (random() % 1000) / 600.0;
      for (int k = 0; k < n; ++k) {
        g[random() % 256] += static_cast<uint32_t>(weight) + 1;
        weight /= ratio;
      }
    }
    JpegHuffmanTable u;
    BuildJpegHuffmanTable(g, u);
    ExpectValidTable(g, u);
    for (int a = 0; a < 256; ++a) {
      for (int b = a + 1; b < 256; ++b) {
        if (g[a] > g[b] && g[b] > 0) {
          ASSERT_LE(u.length[a], u.length[b]) << a << " vs " << b;
        }
      }
    }
  }
}

// Lengths worked out by hand from the halving rule: at length L every remaining symbol whose
// frequency is above floor(total / 2^L) takes L, until the remaining symbols fit the codes left
// at that length; a rule table that fills the code space moves its last symbol one length down
// (T.81 C.2 keeps the all-ones word free); lengths above 16 are then limited by Figure K.3's
// moves.
struct LengthCase {
  const char* name;
  std::vector<uint32_t> frequencies;  // of symbols 0, 1, 2, ...
  std::vector<int> counts;            // codes of lengths 1..16
};

const LengthCase kLengthCases[] = {
    // 4 symbols fit the 4 codes of length 2 at once; that fills the space, so the last one
    // moves to length 3.
    {"FourEqual", {1, 1, 1, 1}, {0, 3, 1}},
    // 5 symbols do not fit length 2's 4 codes and none is above floor(5/4) = 1; all take
    // length 3, leaving 3 codes free.
    {"FiveEqual", {1, 1, 1, 1, 1}, {0, 0, 5}},
    // Frequencies 2^17 .. 2^0: symbol k is above floor((2^18 - 1) / 2^(k+1)) = 2^(17-k) - 1
    // and takes length k+1, until the last two fit length 17's two codes. That fills the space:
    // symbol 17 moves to 18. With the reserved code as a second code of length 18, Figure K.3
    // moves the pair at 18 (splitting the code of length 16), then two pairs at 17 (splitting
    // those of 15 and 14), and the reserved code leaves length 16: lengths 1..13, 15, 15, 16,
    // 16, 16.
    {"EighteenHalving",
     {1u << 17, 1u << 16, 1u << 15, 1u << 14, 1u << 13, 1u << 12, 1u << 11, 1u << 10, 1u << 9,
      1u << 8, 1u << 7, 1u << 6, 1u << 5, 1u << 4, 1u << 3, 1u << 2, 1u << 1, 1u},
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 2, 3}},
    // Frequencies 2^30 .. 2^14 then five 1s: the halving symbols take lengths 1..17; the five
    // take length 20 (8 codes, 3 left free; nothing is above floor(total / 2^18) = 8191 and 5
    // do not fit length 19's 4 codes). The space is not full, so no symbol moves down; the
    // pair moves bring everything to 16 or less, a lone code moving up where its sibling is
    // free: lengths 1..12, 14, 15 and eight of 16 (two codes of 16 stay free).
    {"HalvingThenFiveOnes",
     {1u << 30, 1u << 29, 1u << 28, 1u << 27, 1u << 26, 1u << 25, 1u << 24, 1u << 23, 1u << 22,
      1u << 21, 1u << 20, 1u << 19, 1u << 18, 1u << 17, 1u << 16, 1u << 15, 1u << 14, 1, 1, 1,
      1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 8}},
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class JpegEncoderHuffmanLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(JpegEncoderHuffmanLengths, FollowTheRuleAndTheLimit) {
  const LengthCase& c = GetParam();
  std::array<uint32_t, 256> f{};
  for (size_t s = 0; s < c.frequencies.size(); ++s) f[s] = c.frequencies[s];
  JpegHuffmanTable t;
  BuildJpegHuffmanTable(f, t);
  ExpectValidTable(f, t);
  std::vector<int> counts(16, 0);
  for (int l = 1; l <= 16; ++l) counts[l - 1] = t.counts[l];
  std::vector<int> expected = c.counts;
  expected.resize(16, 0);
  EXPECT_EQ(counts, expected);
  // Table order follows the frequencies, so the lengths fall to the symbols in that order.
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int n = 0; n < expected[l - 1]; ++n, ++k) EXPECT_EQ(t.length[k], l) << "symbol " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(HandDerived, JpegEncoderHuffmanLengths, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Forward transform: the folded SIMD path against the 64 x 64 dot products.

TEST(JpegEncoderTransform, QuantisationByReciprocalIsExact) {
  for (int step = 1; step <= 255; ++step) {
    const float reciprocal = 1.0f / static_cast<float>(step);
    for (int32_t x = -8192; x <= 8192; ++x) {
      if (JpegQuantiseByReciprocal(x, reciprocal) != x / step) {
        FAIL() << x << " / " << step;
      }
    }
  }
}

// Blocks of the kinds that show faults: random, extremes, checkerboard, uniform, ramps.
void FillBlock(std::mt19937& random, int kind, int trial, int16_t narrow[64], int32_t wide[64]) {
  for (int i = 0; i < 64; ++i) {
    int s;
    switch (kind) {
      case 0:
        s = static_cast<int>(random() % 256) - 128;
        break;
      case 1:
        s = (random() & 1) ? 127 : -128;
        break;
      case 2:
        s = ((i >> 3) + i) & 1 ? 127 : -128;
        break;
      case 3:
        s = static_cast<int>(trial % 256) - 128;
        break;
      default:
        s = std::clamp(static_cast<int>(random() % 40) - 20 + (i & 7) * 30 - 100, -128, 127);
    }
    narrow[i] = static_cast<int16_t>(s);
    wide[i] = s;
  }
}

TEST(JpegEncoderTransform, FastEqualsPlainForOtherTables) {
  // A table with many entries off their mirrored values (several corrections per coefficient)
  // runs the general correction loop; it must still match the 64 x 64 dot products.
  static DctBasisTable basis;
  basis = Basis();
  std::mt19937 random(3);
  for (int k = 0; k < 400; ++k) {
    basis.entries[random() % 4096] += static_cast<int32_t>(random() % 7) - 3;
  }
  static JpegForwardTransform transform;
  PrepareJpegForwardTransform(basis, transform);
  EXPECT_FALSE(transform.standardCorrections);
  EXPECT_GT(transform.corrections.size(), 300u);
  for (bool avx2 : {false, true}) {
    if (avx2 && !JpegAvx2Available()) continue;
    transform.useAvx2 = avx2;
    alignas(16) int16_t narrow[64];
    int32_t wide[64], plain[64], fast[64];
    for (int trial = 0; trial < 3000; ++trial) {
      FillBlock(random, trial % 5, trial, narrow, wide);
      const std::array<uint8_t, 64> step = JpegWorkingQuantTable(trial & 1, 1 + trial % 6);
      ForwardTransformPlain(wide, basis, step.data(), plain);
      ForwardTransformFast(narrow, transform, MakeJpegDivisors(transform, step.data()), fast);
      for (int k = 0; k < 64; ++k) ASSERT_EQ(fast[k], plain[k]) << "trial " << trial << " k " << k;
    }
  }
}

TEST(JpegEncoderTransform, FastEqualsPlain) {
  static JpegForwardTransform transform;
  PrepareJpegForwardTransform(Basis(), transform);
  EXPECT_TRUE(transform.standardCorrections);
  for (bool avx2 : {false, true}) {
    if (avx2 && !JpegAvx2Available()) continue;
    SCOPED_TRACE(avx2 ? "AVX2" : "SSE2");
    transform.useAvx2 = avx2;
    std::mt19937 random(7);
    alignas(16) int16_t narrow[64];
    int32_t wide[64], plain[64], fast[64];
    for (int trial = 0; trial < 20000; ++trial) {
      const int kind = trial % 5;
      for (int i = 0; i < 64; ++i) {
        int s;
        switch (kind) {
          case 0:
            s = static_cast<int>(random() % 256) - 128;
            break;
          case 1:
            s = (random() & 1) ? 127 : -128;
            break;  // extremes
          case 2:
            s = ((i >> 3) + i) & 1 ? 127 : -128;
            break;  // checkerboard
          case 3:
            s = static_cast<int>(trial % 256) - 128;
            break;  // uniform
          default:
            s = std::clamp(static_cast<int>(random() % 40) - 20 + (i & 7) * 30 - 100, -128, 127);
        }
        narrow[i] = static_cast<int16_t>(s);
        wide[i] = s;
      }
      const int quality = 1 + trial % 6;
      const std::array<uint8_t, 64> step = JpegWorkingQuantTable(trial & 1, quality);
      ForwardTransformPlain(wide, Basis(), step.data(), plain);
      const uint64_t mask =
          ForwardTransformFast(narrow, transform, MakeJpegDivisors(transform, step.data()), fast);
      for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(fast[k], plain[k]) << "trial " << trial << " k " << k;
        ASSERT_EQ((mask >> k) & 1, plain[k] != 0 ? 1u : 0u) << "trial " << trial << " k " << k;
      }
      // Sparse output: coefficient 0 and the non-zero ones.
      int32_t sparse[64];
      std::fill(sparse, sparse + 64, 12345);
      ASSERT_EQ(ForwardTransformFast(narrow, transform, MakeJpegDivisors(transform, step.data()),
                                     sparse, true),
                mask);
      for (int k = 0; k < 64; ++k) {
        if (k == 0 || plain[k] != 0) {
          ASSERT_EQ(sparse[k], plain[k]) << "trial " << trial << " k " << k;
        }
      }
    }
    // Step 1 everywhere shows the unquantised coefficients.
    std::array<uint8_t, 64> ones;
    ones.fill(1);
    for (int trial = 0; trial < 2000; ++trial) {
      for (int i = 0; i < 64; ++i) {
        const int s = (random() & 1) ? 127 : -128;
        narrow[i] = static_cast<int16_t>(s);
        wide[i] = s;
      }
      ForwardTransformPlain(wide, Basis(), ones.data(), plain);
      ForwardTransformFast(narrow, transform, MakeJpegDivisors(transform, ones.data()), fast);
      for (int k = 0; k < 64; ++k) ASSERT_EQ(fast[k], plain[k]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Symbol recording (entries: table << 24 | symbol << 16 | extra bits)

struct RecordCase {
  const char* name;
  int16_t predictor;
  std::vector<std::pair<int, int32_t>> coefficients;  // zigzag position, value
  std::vector<uint32_t> entries;
};

TEST(JpegEncoderRecord, BlockSymbols) {
  auto e = [](int table, int symbol, uint32_t bits) {
    return static_cast<uint32_t>(table) << 24 | static_cast<uint32_t>(symbol) << 16 | bits;
  };
  const std::vector<RecordCase> cases = {
      // DC -5: size 3, bits 010 (-5 + 7); +6: size 3, bits 110. Then end of block.
      {"DC -5", 0, {{0, -5}}, {e(0, 3, 0b010), e(2, 0x00, 0)}},
      {"DC +6", 0, {{0, 6}}, {e(0, 3, 0b110), e(2, 0x00, 0)}},
      {"DC from predictor", 100, {{0, 100}}, {e(0, 0, 0), e(2, 0x00, 0)}},
      {"DC -1", 0, {{0, -1}}, {e(0, 1, 0), e(2, 0x00, 0)}},
      // Twenty zeros before a non-zero coefficient: one F0, then run 4, size 1.
      {"F0 run", 0, {{21, 1}}, {e(0, 0, 0), e(2, 0xF0, 0), e(2, 0x41, 1), e(2, 0x00, 0)}},
      // Sixteen zeros exactly: one F0 then run 0 (k - last = 16 is above 15).
      {"run of 16", 0, {{17, -3}}, {e(0, 0, 0), e(2, 0xF0, 0), e(2, 0x02, 0b00), e(2, 0x00, 0)}},
      // Fifteen zeros: no F0.
      {"run of 15", 0, {{16, 2}}, {e(0, 0, 0), e(2, 0xF2, 0b10), e(2, 0x00, 0)}},
      // Coefficient 63 non-zero: no end of block.
      {"last coefficient",
       0,
       {{63, 1}},
       {e(0, 0, 0), e(2, 0xF0, 0), e(2, 0xF0, 0), e(2, 0xF0, 0), e(2, 0xE1, 1)}},
      {"chroma tables", 0, {{0, 1}, {1, -1}}, {e(1, 1, 1), e(3, 0x01, 0), e(3, 0x00, 0)}},
      {"large AC", 0, {{1, 1023}}, {e(0, 0, 0), e(2, 0x0A, 1023), e(2, 0x00, 0)}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t coefficient[64] = {};
    for (auto [k, v] : c.coefficients) coefficient[k] = v;
    const bool chroma = std::string(c.name) == "chroma tables";
    int16_t predictor = c.predictor;
    uint32_t entries[68];
    std::array<std::array<uint32_t, 256>, 4> frequency{};
    const size_t n =
        JpegRecordBlock(coefficient, predictor, chroma ? 1 : 0, chroma ? 3 : 2, entries, frequency);
    EXPECT_EQ(std::vector<uint32_t>(entries, entries + n), c.entries);
    EXPECT_EQ(predictor, coefficient[0]);
    uint32_t counted = 0;
    for (const auto& table : frequency) {
      for (uint32_t f : table) counted += f;
    }
    EXPECT_EQ(counted, n);
  }
  // The most entries one block can give: every coefficient non-zero.
  int32_t full[64];
  for (int k = 0; k < 64; ++k) full[k] = (k & 1) ? -1 : 1;
  int16_t predictor = 0;
  uint32_t entries[68];
  std::array<std::array<uint32_t, 256>, 4> frequency{};
  EXPECT_EQ(JpegRecordBlock(full, predictor, 0, 2, entries, frequency), 64u);
}

// ---------------------------------------------------------------------------------------------
// Whole files

uint32_t Gradient(int x, int y) {
  return static_cast<uint32_t>((x * 37) & 0xFF) << 16 |
         static_cast<uint32_t>((y * 53) & 0xFF) << 8 | static_cast<uint32_t>((x * y + 11) & 0xFF);
}

TEST(JpegEncoderFile, HeaderBytes) {
  const ImageBuffer image = MakeImage(20, 13, Gradient);
  const std::vector<uint8_t> file = Encode(image, 20, 13, 4);
  const std::vector<uint8_t> start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                                      0x00, 0x01, 0x01, 0x01, 0x00, 0x64, 0x00, 0x64, 0x00, 0x00};
  ASSERT_GT(file.size(), 200u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 20), start);
  // Two DQT segments: 8-bit tables 0 and 1 in zigzag order.
  size_t at = 20;
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(file[at], 0xFF);
    EXPECT_EQ(file[at + 1], 0xDB);
    EXPECT_EQ(file[at + 2], 0x00);
    EXPECT_EQ(file[at + 3], 0x43);
    EXPECT_EQ(file[at + 4], t);
    const std::array<uint8_t, 64> steps = JpegWorkingQuantTable(t, 4);
    EXPECT_TRUE(std::equal(steps.begin(), steps.end(), file.begin() + at + 5));
    at += 69;
  }
  // Four DHT segments: DC 0, DC 1, AC 0, AC 1, each of length symbols + 19.
  const uint8_t classAndId[4] = {0x00, 0x01, 0x10, 0x11};
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(file[at], 0xFF);
    EXPECT_EQ(file[at + 1], 0xC4);
    const int length = file[at + 2] << 8 | file[at + 3];
    EXPECT_EQ(file[at + 4], classAndId[t]);
    int symbols = 0;
    for (int l = 0; l < 16; ++l) symbols += file[at + 5 + l];
    EXPECT_EQ(length, symbols + 19);
    at += 2 + length;
  }
  // 20 x 13 is coded as 24 x 16 blocks and keeps its size in the frame header.
  const std::vector<uint8_t> frame = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x0D, 0x00, 0x14,
                                      0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
                                      0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02,
                                      0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + at, file.begin() + at + frame.size()), frame);
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file.back(), 0xD9);
  // Scan data: every FF is followed by 00 (no restart markers are written).
  for (size_t i = at + frame.size(); i + 2 < file.size(); ++i) {
    if (file[i] == 0xFF) {
      EXPECT_EQ(file[i + 1], 0x00) << "offset " << i;
    }
  }
}

TEST(JpegEncoderFile, SidesArePaddedAndKeepTheirSize) {
  struct Size {
    int w, h;
  };
  for (Size s : {Size{1, 1}, Size{7, 3}, Size{8, 8}, Size{9, 17}, Size{3, 20}, Size{16, 5}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const ImageBuffer image = MakeImage(s.w, s.h, Gradient);
    for (int q = 1; q <= 6; ++q) {
      const std::vector<uint8_t> file = Encode(image, s.w, s.h, q);
      const size_t sof = FindMarker(file, 0xC0);
      ASSERT_NE(sof, std::string::npos);
      const int expectW = s.w;
      const int expectH = s.h;
      EXPECT_EQ(file[sof + 5] << 8 | file[sof + 6], expectH);
      EXPECT_EQ(file[sof + 7] << 8 | file[sof + 8], expectW);
      const LibjpegImage d = test::DecodeWithLibjpeg(file, LibjpegMode::kDefault);
      ASSERT_TRUE(d.ok) << d.message;
      EXPECT_EQ(d.warnings, 0) << d.message;
      EXPECT_EQ(d.width, expectW);
      EXPECT_EQ(d.height, expectH);
      EXPECT_GT(Psnr(image, d), 20.0);
    }
  }
}

TEST(JpegEncoderFile, QualityOutsideOneToSixIsClamped) {
  const ImageBuffer image = MakeImage(32, 24, Gradient);
  EXPECT_EQ(Encode(image, 32, 24, 9), Encode(image, 32, 24, 6));
  EXPECT_EQ(Encode(image, 32, 24, 1000000), Encode(image, 32, 24, 6));
  EXPECT_EQ(Encode(image, 32, 24, 0), Encode(image, 32, 24, 1));
  EXPECT_EQ(Encode(image, 32, 24, -7), Encode(image, 32, 24, 1));
  EXPECT_NE(Encode(image, 32, 24, 1), Encode(image, 32, 24, 6));
}

TEST(JpegEncoderFile, PaddingRepeatsTheLastColumnAndRow) {
  // A w x h image codes the same blocks as the image of whole blocks that repeats its last
  // column and row; only the frame size differs.
  struct Size {
    int w, h;
  };
  for (Size s : {Size{3, 2}, Size{13, 10}, Size{45, 60}, Size{63, 33}, Size{16, 9}, Size{9, 16}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const int pw = (s.w + 7) & ~7, ph = (s.h + 7) & ~7;
    const ImageBuffer small = MakeImage(s.w, s.h, Gradient);
    const ImageBuffer padded = MakeImage(
        pw, ph, [&](int x, int y) { return Gradient(std::min(x, s.w - 1), std::min(y, s.h - 1)); });
    std::vector<uint8_t> a = Encode(small, s.w, s.h, 5);
    std::vector<uint8_t> b = Encode(padded, pw, ph, 5);
    const size_t sofA = FindMarker(a, 0xC0);
    ASSERT_NE(sofA, std::string::npos);
    EXPECT_EQ(a[sofA + 5] << 8 | a[sofA + 6], s.h);
    EXPECT_EQ(a[sofA + 7] << 8 | a[sofA + 8], s.w);
    // Same bytes but for the frame size.
    a[sofA + 5] = static_cast<uint8_t>(ph >> 8);
    a[sofA + 6] = static_cast<uint8_t>(ph);
    a[sofA + 7] = static_cast<uint8_t>(pw >> 8);
    a[sofA + 8] = static_cast<uint8_t>(pw);
    EXPECT_EQ(a, b);
  }
}

TEST(JpegEncoderFile, UniformImagesUseShortDcTables) {
  for (uint32_t colour : {0x000000u, 0xFFFFFFu, 0x808080u, 0x12AB7Fu}) {
    SCOPED_TRACE(colour);
    ImageBuffer image;
    ASSERT_TRUE(image.Allocate(64, 40));
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = colour;
    for (int q = 1; q <= 6; ++q) {
      const std::vector<uint8_t> file = Encode(image, 64, 40, q);
      // The luminance DC table holds one or two symbols (0 and the first block's size), the
      // chrominance one up to three (Cb and Cr start with different sizes); two get lengths 1, 2.
      size_t at = FindMarker(file, 0xC4);
      ASSERT_NE(at, std::string::npos);
      for (int t = 0; t < 2; ++t) {
        int symbols = 0;
        for (int l = 0; l < 16; ++l) symbols += file[at + 5 + l];
        EXPECT_GE(symbols, 1);
        EXPECT_LE(symbols, t == 0 ? 2 : 3);
        if (symbols == 2) {
          EXPECT_EQ(file[at + 5], 1);
          EXPECT_EQ(file[at + 6], 1);
        }
        at += 2 + (file[at + 2] << 8 | file[at + 3]);
      }
      const LibjpegImage d = test::DecodeWithLibjpeg(file, LibjpegMode::kDefault);
      ASSERT_TRUE(d.ok) << d.message;
      EXPECT_EQ(d.warnings, 0) << d.message;
      EXPECT_GT(Psnr(image, d), 35.0);
    }
  }
}

TEST(JpegEncoderFile, SizeAboveFrameLimitWritesNothing) {
  ImageBuffer wide;
  ASSERT_TRUE(wide.Allocate(65536, 1));
  JpegEncoderState state;
  std::vector<uint8_t> file;
  EXPECT_EQ(EncodeJpegToMemory(file, wide, 65536, 1, 4, state, Basis()),
            JpegEncodeError::kSideTooLarge);
  EXPECT_TRUE(file.empty());
  ImageBuffer tall;
  ASSERT_TRUE(tall.Allocate(1, 65536));
  EXPECT_EQ(EncodeJpegToMemory(file, tall, 1, 65536, 4, state, Basis()),
            JpegEncodeError::kSideTooLarge);
  EXPECT_TRUE(file.empty());
  // 65535 fits, padded to whole blocks (libjpeg itself refuses sides above 65500).
  EXPECT_EQ(EncodeJpegToMemory(file, wide, 65535, 1, 4, state, Basis()), JpegEncodeError::kNone);
  const size_t sof = FindMarker(file, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  EXPECT_EQ(file[sof + 5] << 8 | file[sof + 6], 1);
  EXPECT_EQ(file[sof + 7] << 8 | file[sof + 8], 65535);
  file.clear();
  EXPECT_EQ(EncodeJpegToMemory(file, wide, 65500, 1, 4, state, Basis()), JpegEncodeError::kNone);
  const LibjpegImage d = test::DecodeWithLibjpeg(file, LibjpegMode::kDefault);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.width, 65500);
  EXPECT_EQ(d.height, 1);
  // A size the buffer does not hold is refused too.
  file.clear();
  EXPECT_EQ(EncodeJpegToMemory(file, tall, 2, 2, 4, state, Basis()), JpegEncodeError::kBadSize);
  EXPECT_EQ(EncodeJpegToMemory(file, tall, 0, 1, 4, state, Basis()), JpegEncodeError::kBadSize);
  EXPECT_TRUE(file.empty());
}

TEST(JpegEncoderFile, WritesThroughAtomicFileWriter) {
  const ImageBuffer image = MakeImage(24, 16, Gradient);
  const std::string path =
      ::testing::TempDir() + "kelvaro_" + std::to_string(::getpid()) + "_jpeg_encoder_test.jpg";
  AtomicFileWriter writer;
  ASSERT_TRUE(writer.Open(path));
  JpegEncoderState state;
  EXPECT_EQ(EncodeJpeg(writer, image, 24, 16, 3, state, Basis()), JpegEncodeError::kNone);
  ASSERT_TRUE(writer.Commit());
  std::vector<uint8_t> written;
  ASSERT_TRUE(ReadWholeFile(path, written));
  EXPECT_EQ(written, Encode(image, 24, 16, 3));
  std::remove(path.c_str());
  EXPECT_TRUE(state.symbolList.empty());
}

TEST(JpegEncoderFile, NoiseSpansSeveralSymbolChunks) {
  // Random pixels at quality 6 record about 2 million entries: more than one chunk of the symbol
  // list. The plain transform gives the same file.
  std::mt19937 random(99);
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(1024, 768));
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = random() & 0xFFFFFF;
  JpegEncoderState state;
  std::vector<uint8_t> file;
  ASSERT_EQ(EncodeJpegToMemory(file, image, 1024, 768, 6, state, Basis()), JpegEncodeError::kNone);
  EXPECT_GT(state.lastSymbolCount, size_t{1} << 20);
  EXPECT_EQ(file, Encode(image, 1024, 768, 6, true));
  // Many coded FF bytes, each followed by 00.
  const size_t scan = FindMarker(file, 0xDA);
  ASSERT_NE(scan, std::string::npos);
  int stuffed = 0;
  for (size_t i = scan + 14; i + 2 < file.size(); ++i) {
    if (file[i] == 0xFF) {
      ASSERT_EQ(file[i + 1], 0x00) << "offset " << i;
      ++stuffed;
    }
  }
  EXPECT_GT(stuffed, 100);
  const LibjpegImage d = test::DecodeWithLibjpeg(file, LibjpegMode::kDefault);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.warnings, 0) << d.message;
  EXPECT_GT(Psnr(image, d), 20.0);
}

// Kodak: every quality decodes in libjpeg without warnings; the fast transform gives the same
// file as the plain one; PSNR and size are printed for the docs.
TEST(JpegEncoderFile, KodakImagesAtEveryQuality) {
  KELVARO_REQUIRE_CORPUS();
  double psnrSum[7] = {}, bytesSum[7] = {}, psnrMin[7] = {99, 99, 99, 99, 99, 99, 99};
  int images = 0;
  for (int k = 1; k <= 24; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "kodak/kodim%02d.png", k);
    ImageBuffer image;
    ASSERT_TRUE(test::LoadPngWithLibpng(test::CorpusPath(name), image)) << name;
    ++images;
    for (int q = 1; q <= 6; ++q) {
      SCOPED_TRACE(std::string(name) + " quality " + std::to_string(q));
      const std::vector<uint8_t> file = Encode(image, image.width, image.height, q);
      if (k <= 2 && (q == 1 || q == 6)) {
        EXPECT_EQ(file, Encode(image, image.width, image.height, q, true))
            << "plain transform differs";
      }
      const LibjpegImage d = test::DecodeWithLibjpeg(file, LibjpegMode::kDefault);
      ASSERT_TRUE(d.ok) << d.message;
      EXPECT_EQ(d.warnings, 0) << d.message;
      const double psnr = Psnr(image, d);
      EXPECT_GT(psnr, 24.0 + q);
      psnrSum[q] += psnr;
      psnrMin[q] = std::min(psnrMin[q], psnr);
      bytesSum[q] += static_cast<double>(file.size());
    }
  }
  for (int q = 1; q <= 6; ++q) {
    std::printf("| %d | %.2f | %.2f | %.0f | %.3f |\n", q, psnrSum[q] / images, psnrMin[q],
                bytesSum[q] / images, bytesSum[q] * 8 / images / (768.0 * 512.0));
    if (q > 1) {
      EXPECT_GT(psnrSum[q], psnrSum[q - 1]);
    }
  }
}

}  // namespace
}  // namespace kelvaro
