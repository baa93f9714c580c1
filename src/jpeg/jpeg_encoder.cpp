#include "jpeg/jpeg_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kelvaro {

const std::array<uint8_t, 64> kJpegBaseLuminance = {
    6,  4,  5,  6,  5,  4,  6,  6,  5,  6,  7,  7,  6,  8,  10, 16, 10, 10, 9,  9,  10, 20,
    14, 15, 12, 16, 23, 20, 24, 24, 23, 20, 22, 22, 26, 29, 37, 31, 26, 27, 35, 28, 22, 22,
    32, 44, 32, 35, 38, 39, 41, 42, 41, 25, 31, 45, 48, 45, 40, 48, 37, 40, 41, 40};

const std::array<uint8_t, 64> kJpegBaseChrominance = {
    7,  7,  7,  10, 8,  10, 19, 10, 10, 19, 40, 26, 22, 26, 40, 40, 40, 40, 40, 40, 40, 40,
    40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40,
    40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40};

int ClampJpegQuality(int quality) { return std::clamp(quality, 1, 6); }

std::array<uint8_t, 64> JpegWorkingQuantTable(int table, int quality) {
  const int q = ClampJpegQuality(quality);
  const std::array<uint8_t, 64>& base = table == 0 ? kJpegBaseLuminance : kJpegBaseChrominance;
  std::array<uint8_t, 64> step{};
  // The smallest base step is 4, so (2 * 4) / 6 = 1: no step is ever 0.
  for (int k = 0; k < 64; ++k) step[k] = static_cast<uint8_t>((2 * base[k]) / q);
  return step;
}

namespace {

// Round to nearest, ties to even, in the default rounding mode: adding and subtracting 1.5 * 2^52
// leaves the integer nearest to v for |v| < 2^51 (the sums here stay within +-256).
inline int RoundHalfEven(double v) {
  constexpr double kMagic = 6755399441055744.0;
  return static_cast<int>((v + kMagic) - kMagic);
}

// The products of the colour conversion, formed in double exactly as the per-pixel expression
// forms them; the sums are taken per pixel in the same order.
struct ColorProducts {
  double yB[256], yG[256], yR[256];
  double cbB[256], cbG[256], cbR[256];
  double crR[256], crG[256], crB[256];
  ColorProducts() {
    for (int i = 0; i < 256; ++i) {
      const double d = i;
      yB[i] = 0.114 * d;
      yG[i] = 0.587 * d;
      yR[i] = 0.299 * d;
      cbB[i] = 0.499 * d;
      cbG[i] = 0.331 * d;
      cbR[i] = 0.169 * d;
      crR[i] = 0.499 * d;
      crG[i] = 0.418 * d;
      crB[i] = 0.081 * d;
    }
  }
};

const ColorProducts& Products() {
  static const ColorProducts products;
  return products;
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Two 16-bit factors (low, high) as one 32-bit lane for _mm_madd_epi16.
constexpr int32_t FactorPair(int low, int high) {
  return static_cast<int32_t>(static_cast<uint32_t>(high) << 16 |
                              (static_cast<uint32_t>(low) & 0xFFFF));
}

// Pixels x + i of the row whose bit i is set in tieMask hit an exact half in the vector
// arithmetic; they are converted again by the double-precision rule.
void ConvertTies(const uint32_t* row, int x, int tieMask, int16_t* y, int16_t* cb, int16_t* cr) {
  for (int i = 0; tieMask >> i; ++i) {
    if (!(tieMask & (1 << i))) continue;
    const uint32_t v = row[x + i];
    int ey, ecb, ecr;
    JpegColorConvert(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, ey, ecb, ecr);
    y[x + i] = static_cast<int16_t>(ey);
    cb[x + i] = static_cast<int16_t>(ecb);
    cr[x + i] = static_cast<int16_t>(ecr);
  }
}

// Eight 32-bit values narrowed to 16 bits and stored in order (packs works within 128-bit
// halves, so quadwords 0 and 2 hold the results).
__attribute__((target("avx2"))) inline void StoreNarrowed(int16_t* dst, __m256i v) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
}

// The SSE2 loop of JpegColorConvertRow with 8 pixels per step; returns the pixels done.
__attribute__((target("avx2"))) int ConvertRowAvx2(const uint32_t* row, int count, int16_t* y,
                                                   int16_t* cb, int16_t* cr) {
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i byteMask = _mm256_set1_epi32(0xFF);
  const __m256i yBR = _mm256_set1_epi32(FactorPair(114, 299));
  const __m256i yG = _mm256_set1_epi32(FactorPair(587, 0));
  const __m256i cbBR = _mm256_set1_epi32(FactorPair(499, -169));
  const __m256i cbG = _mm256_set1_epi32(FactorPair(-331, 0));
  const __m256i crBR = _mm256_set1_epi32(FactorPair(-81, 499));
  const __m256i crG = _mm256_set1_epi32(FactorPair(-418, 0));
  const __m256i half = _mm256_set1_epi32(500), shiftedHalf = _mm256_set1_epi32(128500);
  const __m256i thousand = _mm256_set1_epi32(1000), level = _mm256_set1_epi32(128);
  const __m256 thousandth = _mm256_set1_ps(0.001f), nudge = _mm256_set1_ps(0.0002f);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i br = _mm256_and_si256(p, lowBytes);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), byteMask);
    const __m256i nY = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(br, yBR), _mm256_madd_epi16(g, yG)), half);
    const __m256i nCb = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(br, cbBR), _mm256_madd_epi16(g, cbG)), shiftedHalf);
    const __m256i nCr = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(br, crBR), _mm256_madd_epi16(g, crG)), shiftedHalf);
    const __m256i qY = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(nY), thousandth), nudge));
    const __m256i qCb = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(nCb), thousandth), nudge));
    const __m256i qCr = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(nCr), thousandth), nudge));
    const __m256i ties =
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_madd_epi16(qY, thousand), nY),
                        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_madd_epi16(qCb, thousand), nCb),
                                        _mm256_cmpeq_epi32(_mm256_madd_epi16(qCr, thousand), nCr)));
    StoreNarrowed(y + x, _mm256_sub_epi32(qY, level));
    StoreNarrowed(cb + x, _mm256_sub_epi32(qCb, level));
    StoreNarrowed(cr + x, _mm256_sub_epi32(qCr, level));
    const int tieMask = _mm256_movemask_ps(_mm256_castsi256_ps(ties));
    if (tieMask) ConvertTies(row, x, tieMask, y, cb, cr);
  }
  return x;
}

}  // namespace
#endif

// Colour conversion of a row. The expressions are evaluated in double, but their rounded value
// follows from exact integers: with v = 1000 * the exact value (114 B + 587 G + 299 R for Y), the
// double sum lies within 1e-12 of v / 1000, so it rounds to floor((v + 500) / 1000) whenever
// v mod 1000 is not 500: the exact value is then at least 0.001 away from a half. At a half the
// double's own rounding error decides, so those pixels take the double computation itself.
// The equality for all 2^24 colours is checked by the tests.
void JpegColorConvertRow(const uint32_t* row, int count, int16_t* y, int16_t* cb, int16_t* cr,
                         bool allowAvx2) {
  int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = JpegAvx2Available();
  if (avx2 && allowAvx2) x = ConvertRowAvx2(row, count, y, cb, cr);
#else
  (void)allowAvx2;
#endif
#if defined(__SSE2__)
  // 4 pixels at a time. p & 0x00FF00FF holds B and R as two 16-bit fields and G stands alone
  // after a shift, so _mm_madd_epi16 forms 114 B + 299 R and 587 G. The numerators
  // n = v + 500 (+ 128000 for Cb and Cr, whose v is at least -127500) are positive and below
  // 2^19, exact in single precision. n * 0.001f is within 5e-5 of n / 1000, which is an integer
  // or at least 0.001 below the next one, so adding 0.0002 and truncating gives floor(n / 1000).
  const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  auto pair = [](int low, int high) {
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(high) << 16 |
                                               (static_cast<uint32_t>(low) & 0xFFFF)));
  };
  const __m128i yBR = pair(114, 299), yG = pair(587, 0);
  const __m128i cbBR = pair(499, -169), cbG = pair(-331, 0);
  const __m128i crBR = pair(-81, 499), crG = pair(-418, 0);
  const __m128i half = _mm_set1_epi32(500), shiftedHalf = _mm_set1_epi32(128500);
  const __m128i thousand = _mm_set1_epi32(1000), level = _mm_set1_epi32(128);
  const __m128 thousandth = _mm_set1_ps(0.001f), nudge = _mm_set1_ps(0.0002f);
  auto divide = [&](__m128i n) {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(n), thousandth), nudge));
  };
  for (; x + 4 <= count; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i br = _mm_and_si128(p, lowBytes);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 8), byteMask);
    const __m128i nY =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, yBR), _mm_madd_epi16(g, yG)), half);
    const __m128i nCb =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, cbBR), _mm_madd_epi16(g, cbG)), shiftedHalf);
    const __m128i nCr =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, crBR), _mm_madd_epi16(g, crG)), shiftedHalf);
    const __m128i qY = divide(nY);
    const __m128i qCb = divide(nCb);
    const __m128i qCr = divide(nCr);
    // Halves: the numerator is a multiple of 1000 (q is below 2^15, so madd forms q * 1000).
    const __m128i ties =
        _mm_or_si128(_mm_cmpeq_epi32(_mm_madd_epi16(qY, thousand), nY),
                     _mm_or_si128(_mm_cmpeq_epi32(_mm_madd_epi16(qCb, thousand), nCb),
                                  _mm_cmpeq_epi32(_mm_madd_epi16(qCr, thousand), nCr)));
    const __m128i outY = _mm_sub_epi32(qY, level);
    const __m128i outCb = _mm_sub_epi32(qCb, level);
    const __m128i outCr = _mm_sub_epi32(qCr, level);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), _mm_packs_epi32(outY, outY));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x), _mm_packs_epi32(outCb, outCb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x), _mm_packs_epi32(outCr, outCr));
    const int tieMask = _mm_movemask_ps(_mm_castsi128_ps(ties));
    if (tieMask) ConvertTies(row, x, tieMask, y, cb, cr);
  }
#endif
  const ColorProducts& cp = Products();
  for (; x < count; ++x) {
    const uint32_t p = row[x];
    const int b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
    y[x] = static_cast<int16_t>(RoundHalfEven(cp.yB[b] + cp.yG[g] + cp.yR[r]) - 128);
    cb[x] = static_cast<int16_t>(RoundHalfEven(cp.cbB[b] - cp.cbG[g] - cp.cbR[r]));
    cr[x] = static_cast<int16_t>(RoundHalfEven(cp.crR[r] - cp.crG[g] - cp.crB[b]));
  }
}

// The reference form: the library's round-to-nearest-even of each double expression.
void JpegColorConvert(int blue, int green, int red, int& y, int& cb, int& cr) {
  y = static_cast<int>(std::nearbyint(0.114 * blue + 0.587 * green + 0.299 * red)) - 128;
  cb = static_cast<int>(std::nearbyint(0.499 * blue - 0.331 * green - 0.169 * red));
  cr = static_cast<int>(std::nearbyint(0.499 * red - 0.418 * green - 0.081 * blue));
}

// ---------------------------------------------------------------------------------------------
// Huffman tables

void BuildJpegHuffmanTable(const std::array<uint32_t, 256>& frequency, JpegHuffmanTable& table) {
  table = JpegHuffmanTable{};
  // Lengths can exceed 16 before limiting: at most one more than the number of halvings of a
  // 64-bit total.
  constexpr int kMaxRuleLength = 70;
  int count[kMaxRuleLength + 2] = {};
  uint8_t order[256];
  int ordered = 0;

  uint64_t counter[256];
  uint64_t total = 0;
  int remaining = 0;
  for (int s = 0; s < 256; ++s) {
    counter[s] = frequency[s];
    total += frequency[s];
    if (frequency[s] > 0) ++remaining;
  }
  // The halving-threshold rule. Every symbol given length L has a frequency above
  // floor(total / 2^L), so the lengths given so far cover less than the whole code space while
  // symbols remain; `available` stays positive and the loop ends within 64 halvings.
  uint64_t threshold = total;
  int64_t available = 2;
  int length = 1;
  for (;;) {
    threshold >>= 1;
    if (remaining <= available) break;
    for (int s = 0; s < 256; ++s) {
      if (counter[s] > threshold) {
        order[ordered++] = static_cast<uint8_t>(s);
        ++count[length];
        counter[s] = 0;
        --remaining;
        --available;
      }
    }
    ++length;
    available *= 2;
  }
  for (int s = 0; s < 256; ++s) {
    if (counter[s] > 0) {
      order[ordered++] = static_cast<uint8_t>(s);
      ++count[length];
    }
  }

  int longest = 0;
  for (int l = 1; l <= kMaxRuleLength; ++l) {
    if (count[l]) longest = l;
  }
  if (longest > 0) {
    // T.81 C.2: the all-ones code word of a length is never used. When the rule's lengths fill
    // the longest length completely, the last symbol in table order (the last one of the longest
    // length) moves one length down.
    uint64_t used = 0;  // code space in units of 2^-longest
    for (int l = 1; l <= longest; ++l) used += static_cast<uint64_t>(count[l]) << (longest - l);
    if (used == uint64_t{1} << longest) {
      --count[longest];
      ++count[longest + 1];
      ++longest;
    }
  }

  // T.81 K.2, Figure K.3 (Adjust_BITS): a pair of codes at a length above 16 moves up; their
  // common prefix becomes a code and a shorter code splits into two. The code space is unchanged.
  auto codeSpace = [&](int upTo) {  // in units of 2^-upTo
    uint64_t used = 0;
    for (int l = 1; l <= upTo; ++l) used += static_cast<uint64_t>(count[l]) << (upTo - l);
    return used;
  };
  if (longest > 16 && codeSpace(longest) + 1 == uint64_t{1} << longest) {
    // With the reserved all-ones code point as one more code of the longest length the lengths
    // fill the code space, which is the table Figure K.3 works on: adjust it as printed, then
    // take the reserved code off the longest length.
    ++count[longest];
    for (int i = longest; i > 16; --i) {
      while (count[i] > 0) {
        int j = i - 2;
        while (j > 0 && count[j] == 0) --j;
        if (j == 0) break;  // cannot happen in a full code space
        count[i] -= 2;
        count[i - 1] += 1;
        count[j + 1] += 2;
        count[j] -= 1;
      }
    }
    int i = 16;
    while (i > 0 && count[i] == 0) --i;
    --count[i];
  } else if (longest > 16) {
    // Free code space besides the reserved code point: the same moves, and a single code at the
    // longest length (whose sibling is free) moves up a length; if that would use the all-ones
    // word, a shorter code moves one length down as the split of Figure K.3 does.
    for (int i = longest; i > 16; --i) {
      while (count[i] > 0) {
        int j = i - 2;
        while (j > 0 && count[j] == 0) --j;
        if (count[i] >= 2 && j > 0) {
          count[i] -= 2;
          count[i - 1] += 1;
          count[j + 1] += 2;
          count[j] -= 1;
          continue;
        }
        --count[i];
        ++count[i - 1];
        if (codeSpace(i) == uint64_t{1} << i && j > 0) {
          --count[j];
          ++count[j + 1];
        }
      }
    }
  }

  // Table order: the symbols in the order the rule gave them lengths; the counts (possibly
  // changed above) give the lengths in that order.
  table.symbolCount = ordered;
  for (int k = 0; k < ordered; ++k) table.symbols[k] = order[k];
  for (int l = 1; l <= 16; ++l) table.counts[l] = static_cast<uint8_t>(count[l]);

  // T.81 C.2 (Figure C.2): consecutive codes within a length, doubled between lengths.
  uint32_t code = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int c = 0; c < count[l]; ++c) {
      const uint8_t symbol = table.symbols[k++];
      table.code[symbol] = static_cast<uint16_t>(code);
      table.length[symbol] = static_cast<uint8_t>(l);
      ++code;
    }
    code <<= 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Forward transform

void ForwardTransformPlain(const int32_t samples[64], const DctBasisTable& basis,
                           const uint8_t step[64], int32_t coefficients[64]) {
  for (int n = 0; n < 64; ++n) {
    const int32_t* image = basis.entries.data() + n * 64;
    int32_t sum = 0;
    for (int i = 0; i < 64; ++i) sum += samples[i] * image[i];
    const int z = kNaturalToZigzag[n];
    coefficients[z] = (sum >> 18) / step[z];
  }
}

namespace {

// The corrections (class output, sample, delta) of the table BuildDctBasisTable makes, in the
// order PrepareJpegForwardTransform finds them. With constant indices and deltas the compiler
// turns them into a few dozen adds and subtracts; the loop over CorrectionGroup handles any
// other table.
struct StandardCorrection {
  uint8_t output, sample;
  int8_t delta;
};
constexpr StandardCorrection kStandardCorrections[] = {
    {34, 7, -1},  {34, 61, -1}, {34, 63, 1},  {7, 4, -1},   {7, 28, 1},  {7, 36, 1},   {38, 21, -1},
    {38, 23, 1},  {38, 47, -1}, {24, 47, -1}, {24, 56, -1}, {24, 63, 1}, {25, 42, -1}, {25, 58, 1},
    {25, 61, -1}, {26, 41, -1}, {26, 57, 1},  {26, 62, -1}, {27, 44, 1}, {27, 59, 1},  {27, 60, -1},
    {42, 13, -1}, {42, 15, 1},  {42, 55, -1}, {13, 32, -1}, {13, 35, 1}, {13, 36, 1},  {15, 12, 1},
    {15, 31, 1},  {15, 33, 1},  {15, 37, -1}, {15, 44, -1}, {15, 45, 1}, {15, 59, 1},  {15, 63, -1},
    {46, 31, 1},  {46, 37, 1},  {46, 39, -1}};

template <size_t... I>
inline void ApplyStandardCorrections(const int16_t* samples, int32_t* corrections,
                                     std::index_sequence<I...>) {
  ((corrections[kStandardCorrections[I].output] +=
    kStandardCorrections[I].delta * samples[kStandardCorrections[I].sample]),
   ...);
}

}  // namespace

void PrepareJpegForwardTransform(const DctBasisTable& basis, JpegForwardTransform& transform) {
  // With cos((2(7-x)+1)u pi/16) = (-1)^u cos((2x+1)u pi/16), the sum over the block folds onto
  // the quadrant x, y < 4: sum = sum_quadrant b(x,y) f(x,y) with
  // f = s(x,y) + (-1)^u s(7-x,y) + (-1)^v s(x,7-y) + (-1)^(u+v) s(7-x,7-y).
  // The table is rounded entry by entry, so an entry may differ from its mirrored quadrant value;
  // those differences are kept as corrections and added exactly.
  transform.corrections.clear();
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      const int n = v * 8 + u;
      const int cls = (v & 1) * 2 + (u & 1);
      const int o = (v >> 1) * 4 + (u >> 1);
      transform.classOutput[cls][o] = static_cast<uint8_t>(n);
      transform.classZigzag[cls][o] = kNaturalToZigzag[n];
      const int32_t* image = basis.entries.data() + n * 64;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const int qx = x < 4 ? x : 7 - x;
          const int qy = y < 4 ? y : 7 - y;
          int sign = 1;
          if (x >= 4 && (u & 1)) sign = -sign;
          if (y >= 4 && (v & 1)) sign = -sign;
          const int32_t predicted = sign * image[qy * 8 + qx];
          const int32_t delta = image[y * 8 + x] - predicted;
          if (delta != 0) {
            transform.corrections.push_back(
                {static_cast<uint8_t>(cls * 16 + o), static_cast<uint8_t>(y * 8 + x), delta});
          }
        }
      }
      // Quadrant weights, input j = y*4 + x, pair p = j / 2, output group g = o / 4.
      for (int j = 0; j < 16; ++j) {
        const int32_t w = image[(j >> 2) * 8 + (j & 3)];
        const int32_t lowPart = w & 255;
        const int32_t highPart = (w - lowPart) / 256;
        const int p = j >> 1;
        const int g = o >> 2;
        const int lane = (o & 3) * 2 + (j & 1);
        transform.high[cls][p][g][lane] = static_cast<int16_t>(highPart);
        transform.low[cls][p][g][lane] = static_cast<int16_t>(lowPart);
        transform.high2[cls >> 1][p][g][(cls & 1) * 8 + lane] = static_cast<int16_t>(highPart);
        transform.low2[cls >> 1][p][g][(cls & 1) * 8 + lane] = static_cast<int16_t>(lowPart);
      }
    }
  }
  // Corrections of one output are consecutive; at most 4 per input of the quadrant would need
  // more groups, which the loop below makes as needed.
  transform.correctionGroups.clear();
  int used = 0;
  for (const JpegForwardTransform::Correction& c : transform.corrections) {
    if (used == 4 || transform.correctionGroups.empty() ||
        transform.correctionGroups.back().output != c.output) {
      transform.correctionGroups.push_back({c.output, {0, 0, 0, 0}, {0, 0, 0, 0}});
      used = 0;
    }
    JpegForwardTransform::CorrectionGroup& group = transform.correctionGroups.back();
    group.sample[used] = c.sample;
    group.delta[used] = c.delta;
    ++used;
  }
  transform.standardCorrections =
      transform.corrections.size() == std::size(kStandardCorrections) &&
      std::equal(transform.corrections.begin(), transform.corrections.end(),
                 std::begin(kStandardCorrections),
                 [](const JpegForwardTransform::Correction& a, const StandardCorrection& b) {
                   return a.output == b.output && a.sample == b.sample && a.delta == b.delta;
                 });
  transform.useAvx2 = JpegAvx2Available();
  transform.ready = true;
}

// With r = 1/step rounded to single precision, y = x * r is within 2^-23 |x / step| of the true
// quotient: at most 5e-4 for |x| <= 8192 and steps of 2 or more (r is exact for step 1). A true
// quotient that is not an integer is at least 1/255 > 0.0039 from the next integer away from
// zero, so y + 0.002 (toward that side) neither crosses it nor, for an integer quotient, falls
// below it: truncation gives x / step truncated toward zero.
constexpr float kQuantiseNudge = 0.002f;

int32_t JpegQuantiseByReciprocal(int32_t x, float reciprocal) {
  const float y = static_cast<float>(x) * reciprocal;
  return static_cast<int32_t>(y + std::copysign(kQuantiseNudge, y));
}

JpegDivisors MakeJpegDivisors(const JpegForwardTransform& transform, const uint8_t step[64]) {
  JpegDivisors d;
  for (int cls = 0; cls < 4; ++cls) {
    for (int o = 0; o < 16; ++o) {
      const uint8_t value = step[transform.classZigzag[cls][o]];
      d.classOrder[cls * 16 + o] = value;
      d.reciprocal[cls * 16 + o] = 1.0f / static_cast<float>(value);
    }
  }
  return d;
}

#if defined(__SSE2__)

namespace {

inline __m128i ReverseLanes(__m128i v) {
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}

// The 16 x 16 products of each class, SSE2: for each input pair, _mm_madd_epi16 of the pair
// (broadcast) with the weights of 4 outputs gives their 4 partial sums.
void ClassSumsSse2(const __m128i folded[4][4], const JpegForwardTransform& transform,
                   int32_t sums[64]) {
  for (int cls = 0; cls < 4; ++cls) {
    const __m128i* high = reinterpret_cast<const __m128i*>(transform.high[cls]);
    const __m128i* low = reinterpret_cast<const __m128i*>(transform.low[cls]);
    __m128i h0 = _mm_setzero_si128(), h1 = h0, h2 = h0, h3 = h0;
    __m128i l0 = h0, l1 = h0, l2 = h0, l3 = h0;
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) {
      const __m128i source = folded[cls][p >> 1];
      const __m128i pair =
          (p & 1) ? _mm_shuffle_epi32(source, 0x55) : _mm_shuffle_epi32(source, 0x00);
      h0 = _mm_add_epi32(h0, _mm_madd_epi16(pair, _mm_load_si128(high + p * 4 + 0)));
      h1 = _mm_add_epi32(h1, _mm_madd_epi16(pair, _mm_load_si128(high + p * 4 + 1)));
      h2 = _mm_add_epi32(h2, _mm_madd_epi16(pair, _mm_load_si128(high + p * 4 + 2)));
      h3 = _mm_add_epi32(h3, _mm_madd_epi16(pair, _mm_load_si128(high + p * 4 + 3)));
      l0 = _mm_add_epi32(l0, _mm_madd_epi16(pair, _mm_load_si128(low + p * 4 + 0)));
      l1 = _mm_add_epi32(l1, _mm_madd_epi16(pair, _mm_load_si128(low + p * 4 + 1)));
      l2 = _mm_add_epi32(l2, _mm_madd_epi16(pair, _mm_load_si128(low + p * 4 + 2)));
      l3 = _mm_add_epi32(l3, _mm_madd_epi16(pair, _mm_load_si128(low + p * 4 + 3)));
    }
    __m128i* out = reinterpret_cast<__m128i*>(sums + cls * 16);
    _mm_store_si128(out + 0, _mm_add_epi32(_mm_slli_epi32(h0, 8), l0));
    _mm_store_si128(out + 1, _mm_add_epi32(_mm_slli_epi32(h1, 8), l1));
    _mm_store_si128(out + 2, _mm_add_epi32(_mm_slli_epi32(h2, 8), l2));
    _mm_store_si128(out + 3, _mm_add_epi32(_mm_slli_epi32(h3, 8), l3));
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KELVARO_JPEG_AVX2 1
// The same with 256-bit registers: classes 0 and 1, then 2 and 3, side by side in the two
// 128-bit halves (the weights are laid out that way in transform.high2 / low2).
__attribute__((target("avx2"))) void ClassSumsAvx2(const __m128i folded[4][4],
                                                   const JpegForwardTransform& transform,
                                                   int32_t sums[64]) {
  for (int twin = 0; twin < 2; ++twin) {
    const __m256i* high = reinterpret_cast<const __m256i*>(transform.high2[twin]);
    const __m256i* low = reinterpret_cast<const __m256i*>(transform.low2[twin]);
    __m256i h0 = _mm256_setzero_si256(), h1 = h0, h2 = h0, h3 = h0;
    __m256i l0 = h0, l1 = h0, l2 = h0, l3 = h0;
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) {
      const __m256i source = _mm256_inserti128_si256(
          _mm256_castsi128_si256(folded[twin * 2][p >> 1]), folded[twin * 2 + 1][p >> 1], 1);
      const __m256i pair =
          (p & 1) ? _mm256_shuffle_epi32(source, 0x55) : _mm256_shuffle_epi32(source, 0x00);
      h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(pair, _mm256_load_si256(high + p * 4 + 0)));
      h1 = _mm256_add_epi32(h1, _mm256_madd_epi16(pair, _mm256_load_si256(high + p * 4 + 1)));
      h2 = _mm256_add_epi32(h2, _mm256_madd_epi16(pair, _mm256_load_si256(high + p * 4 + 2)));
      h3 = _mm256_add_epi32(h3, _mm256_madd_epi16(pair, _mm256_load_si256(high + p * 4 + 3)));
      l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(pair, _mm256_load_si256(low + p * 4 + 0)));
      l1 = _mm256_add_epi32(l1, _mm256_madd_epi16(pair, _mm256_load_si256(low + p * 4 + 1)));
      l2 = _mm256_add_epi32(l2, _mm256_madd_epi16(pair, _mm256_load_si256(low + p * 4 + 2)));
      l3 = _mm256_add_epi32(l3, _mm256_madd_epi16(pair, _mm256_load_si256(low + p * 4 + 3)));
    }
    const __m256i s[4] = {_mm256_add_epi32(_mm256_slli_epi32(h0, 8), l0),
                          _mm256_add_epi32(_mm256_slli_epi32(h1, 8), l1),
                          _mm256_add_epi32(_mm256_slli_epi32(h2, 8), l2),
                          _mm256_add_epi32(_mm256_slli_epi32(h3, 8), l3)};
    for (int g = 0; g < 4; ++g) {
      _mm_store_si128(reinterpret_cast<__m128i*>(sums + twin * 32 + g * 4),
                      _mm256_castsi256_si128(s[g]));
      _mm_store_si128(reinterpret_cast<__m128i*>(sums + twin * 32 + 16 + g * 4),
                      _mm256_extracti128_si256(s[g], 1));
    }
  }
}
#endif

}  // namespace

bool JpegAvx2Available() {
#if defined(KELVARO_JPEG_AVX2)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

uint64_t ForwardTransformFast(const int16_t samples[64], const JpegForwardTransform& transform,
                              const JpegDivisors& divisors, int32_t coefficients[64], bool sparse) {
  // Folded inputs per class; samples are -128..127 so each folded value is within +-512 and the
  // quadrant weights split as high * 256 + low (high within +-247, low 0..255) keep every
  // _mm_madd_epi16 pair sum far inside 32 bits. The result is the exact integer sum.
  // The corrections depend on the samples alone; they go first so that their scalar stores
  // have left the store buffer before the vector loads below read them.
  alignas(16) int32_t corrections[64];
  for (int i = 0; i < 64; i += 4) {
    _mm_store_si128(reinterpret_cast<__m128i*>(corrections + i), _mm_setzero_si128());
  }
  if (transform.standardCorrections) {
    ApplyStandardCorrections(samples, corrections,
                             std::make_index_sequence<std::size(kStandardCorrections)>());
  } else {
    for (const JpegForwardTransform::CorrectionGroup& group : transform.correctionGroups) {
      corrections[group.output] +=
          group.delta[0] * samples[group.sample[0]] + group.delta[1] * samples[group.sample[1]] +
          group.delta[2] * samples[group.sample[2]] + group.delta[3] * samples[group.sample[3]];
    }
  }
  __m128i rows[8];
  for (int y = 0; y < 8; ++y) {
    rows[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + y * 8));
  }
  __m128i folded[4][4];  // [class][y], lanes 0..3 = x
  for (int y = 0; y < 4; ++y) {
    const __m128i even = _mm_add_epi16(rows[y], rows[7 - y]);
    const __m128i odd = _mm_sub_epi16(rows[y], rows[7 - y]);
    const __m128i evenReversed = ReverseLanes(even);
    const __m128i oddReversed = ReverseLanes(odd);
    folded[0][y] = _mm_add_epi16(even, evenReversed);
    folded[1][y] = _mm_sub_epi16(even, evenReversed);
    folded[2][y] = _mm_add_epi16(odd, oddReversed);
    folded[3][y] = _mm_sub_epi16(odd, oddReversed);
  }
  alignas(16) int32_t sums[64];  // class order
#if defined(KELVARO_JPEG_AVX2)
  if (transform.useAvx2) {
    ClassSumsAvx2(folded, transform, sums);
  } else {
    ClassSumsSse2(folded, transform, sums);
  }
#else
  ClassSumsSse2(folded, transform, sums);
#endif
  // Quantisation as JpegQuantiseByReciprocal: multiply, nudge away from zero, truncate.
  alignas(16) int32_t quotient[64];  // class order
  uint64_t classMask = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128 nudge = _mm_set1_ps(kQuantiseNudge);
  const __m128 signBit = _mm_set1_ps(-0.0f);
  for (int i = 0; i < 64; i += 16) {
    __m128i q[4];
    for (int g = 0; g < 4; ++g) {
      const int k = i + g * 4;
      const __m128i sum =
          _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(sums + k)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(corrections + k)));
      const __m128 y = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(sum, 18)),
                                  _mm_load_ps(divisors.reciprocal + k));
      q[g] = _mm_cvttps_epi32(_mm_add_ps(y, _mm_or_ps(nudge, _mm_and_ps(y, signBit))));
      _mm_store_si128(reinterpret_cast<__m128i*>(quotient + k), q[g]);
    }
    const __m128i zeros =
        _mm_packs_epi16(_mm_packs_epi32(_mm_cmpeq_epi32(q[0], zero), _mm_cmpeq_epi32(q[1], zero)),
                        _mm_packs_epi32(_mm_cmpeq_epi32(q[2], zero), _mm_cmpeq_epi32(q[3], zero)));
    classMask |= static_cast<uint64_t>(~static_cast<uint32_t>(_mm_movemask_epi8(zeros)) & 0xFFFF)
                 << i;
  }
  const uint8_t* zigzag = &transform.classZigzag[0][0];
  if (sparse) {
    coefficients[0] = quotient[0];  // class 0, output 0 is the DC coefficient
  } else {
    for (int i = 0; i < 64; ++i) coefficients[zigzag[i]] = quotient[i];
  }
  uint64_t mask = 0;
  while (classMask) {
    const int i = std::countr_zero(classMask);
    classMask &= classMask - 1;
    mask |= uint64_t{1} << zigzag[i];
    coefficients[zigzag[i]] = quotient[i];
  }
  return mask;
}

#else

bool JpegAvx2Available() { return false; }

uint64_t ForwardTransformFast(const int16_t samples[64], const JpegForwardTransform& transform,
                              const JpegDivisors& divisors, int32_t coefficients[64], bool sparse) {
  (void)sparse;  // every coefficient is written
  int32_t folded[4][16];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int a = samples[y * 8 + x], b = samples[y * 8 + 7 - x];
      const int c = samples[(7 - y) * 8 + x], d = samples[(7 - y) * 8 + 7 - x];
      folded[0][y * 4 + x] = a + b + c + d;
      folded[1][y * 4 + x] = a - b + c - d;
      folded[2][y * 4 + x] = a + b - c - d;
      folded[3][y * 4 + x] = a - b - c + d;
    }
  }
  int32_t sums[64];
  for (int cls = 0; cls < 4; ++cls) {
    for (int o = 0; o < 16; ++o) {
      int32_t sum = 0;
      for (int j = 0; j < 16; ++j) {
        const int p = j >> 1, g = o >> 2, lane = (o & 3) * 2 + (j & 1);
        sum += folded[cls][j] *
               (transform.high[cls][p][g][lane] * 256 + transform.low[cls][p][g][lane]);
      }
      sums[cls * 16 + o] = sum;
    }
  }
  for (const JpegForwardTransform::Correction& c : transform.corrections) {
    sums[c.output] += c.delta * samples[c.sample];
  }
  const uint8_t* zigzag = &transform.classZigzag[0][0];
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    coefficients[zigzag[i]] = (sums[i] >> 18) / static_cast<int32_t>(divisors.classOrder[i]);
    if (coefficients[zigzag[i]]) mask |= uint64_t{1} << zigzag[i];
  }
  return mask;
}

#endif

// ---------------------------------------------------------------------------------------------
// The encoder

namespace {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const uint8_t* data, size_t n) = 0;
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(AtomicFileWriter& out) : out_(out) {}
  bool Write(const uint8_t* data, size_t n) override { return out_.Write(data, n); }

 private:
  AtomicFileWriter& out_;
};

class MemorySink : public ByteSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : out_(out) {}
  bool Write(const uint8_t* data, size_t n) override {
    out_.insert(out_.end(), data, data + n);
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
};

// Buffered output: the headers and the scan data go through one block; a failed write is
// remembered and reported at the end.
class Output {
 public:
  // Larger than the 4096-byte block of the file reader: fewer calls, same bytes.
  static constexpr size_t kBlockSize = 65536;

  explicit Output(ByteSink& sink) : sink_(sink), block_(new uint8_t[kBlockSize]) {}

  void Byte(uint8_t b) {
    if (used_ == kBlockSize) Flush();
    block_[used_++] = b;
  }
  void Bytes(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(data[i]);
  }
  void Word(int w) {
    Byte(static_cast<uint8_t>(w >> 8));
    Byte(static_cast<uint8_t>(w));
  }
  // Reserves room for n bytes and returns where to put them (n <= kBlockSize).
  uint8_t* Room(size_t n) {
    if (kBlockSize - used_ < n) Flush();
    return block_.get() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  void Flush() {
    if (used_ && !sink_.Write(block_.get(), used_)) failed_ = true;
    used_ = 0;
  }
  bool failed() const { return failed_; }

 private:
  ByteSink& sink_;
  std::unique_ptr<uint8_t[]> block_;
  size_t used_ = 0;
  bool failed_ = false;
};

// Huffman table numbers of the symbol list: 0 luminance DC, 1 chrominance DC, 2 luminance AC,
// 3 chrominance AC.
struct Recorder {
  uint32_t* next;
  std::array<std::array<uint32_t, 256>, 4>* frequency;

  void Record(int table, int symbol, uint32_t bits) {
    ++(*frequency)[table][symbol];
    *next++ =
        static_cast<uint32_t>(table) << 24 | static_cast<uint32_t>(symbol) << 16 | (bits & 0xFFFF);
  }
};

inline int BitCount(uint32_t magnitude) { return magnitude ? 32 - std::countl_zero(magnitude) : 0; }

// Bit k set when coefficient[k] (zigzag order) is not 0.
inline uint64_t NonZeroMask(const int32_t coefficient[64]) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(coefficient[k] != 0) << k;
  return mask;
}

// T.81 F.1.2.1 and F.1.2.2: DC difference and AC run/size symbols with their extra bits.
[[gnu::always_inline]] inline void RecordBlock(const int32_t coefficient[64], uint64_t nonZero,
                                               int16_t& predictor, int dcTable, int acTable,
                                               Recorder& recorder) {
  const int32_t diff = coefficient[0] - predictor;
  predictor = static_cast<int16_t>(coefficient[0]);
  if (diff == 0) {
    recorder.Record(dcTable, 0, 0);
  } else {
    const int s = BitCount(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    const uint32_t bits =
        diff > 0 ? static_cast<uint32_t>(diff) : static_cast<uint32_t>(diff + (1 << s) - 1);
    recorder.Record(dcTable, s, bits);
  }
  // Visits the non-zero AC coefficients in zigzag order, as the loop over k = 1..63 does.
  uint64_t mask = nonZero & ~uint64_t{1};
  int last = 1;
  while (mask) {
    const int k = std::countr_zero(mask);
    mask &= mask - 1;
    const int32_t c = coefficient[k];
    while (k - last > 15) {
      last += 16;
      recorder.Record(acTable, 0xF0, 0);
    }
    const int s = BitCount(static_cast<uint32_t>(c < 0 ? -c : c));
    const uint32_t bits =
        c > 0 ? static_cast<uint32_t>(c) : static_cast<uint32_t>(c + (1 << s) - 1);
    recorder.Record(acTable, (k - last) * 16 + s, bits);
    last = k + 1;
  }
  if (last < 64) recorder.Record(acTable, 0, 0);
}

// Most entries a block can add: the DC symbol, one symbol per non-zero AC coefficient, at most
// three F0 (63 positions hold no more than three runs of 16 zeros) and the end of block: 68.
constexpr size_t kMaxEntriesPerBlock = 68;

void WriteHeaderStart(Output& out, const std::array<uint8_t, 64>& luminance,
                      const std::array<uint8_t, 64>& chrominance) {
  static const uint8_t kStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                                   0x00, 0x01, 0x01, 0x01, 0x00, 0x64, 0x00, 0x64, 0x00, 0x00};
  out.Bytes(kStart, sizeof kStart);
  const std::array<uint8_t, 64>* tables[2] = {&luminance, &chrominance};
  for (int t = 0; t < 2; ++t) {
    out.Word(0xFFDB);
    out.Word(0x43);
    out.Byte(static_cast<uint8_t>(t));
    out.Bytes(tables[t]->data(), 64);
  }
}

StatusMessage Encode(ByteSink& sink, const ImageBuffer& source, int width, int height, int quality,
                     JpegEncoderState& state, const DctBasisTable& basis) {
  if (width < 1 || height < 1 || width > kJpegMaxSide || height > kJpegMaxSide ||
      width > source.width || height > source.height ||
      source.pixels.size() <
          static_cast<size_t>(source.width) * static_cast<size_t>(source.height)) {
    return kStatusSizeTooLarge;
  }
  quality = ClampJpegQuality(quality);
  const std::array<uint8_t, 64> steps[2] = {JpegWorkingQuantTable(0, quality),
                                            JpegWorkingQuantTable(1, quality)};
  const bool plain = state.usePlainTransform;
  if (!plain && !state.transform.ready) PrepareJpegForwardTransform(basis, state.transform);

  Output out(sink);
  WriteHeaderStart(out, steps[0], steps[1]);

  // Coded area: whole blocks; a side below 8 is one block, padded with its last column or row.
  const int codedWidth = width >= 8 ? (width & ~7) : 8;
  const int codedHeight = height >= 8 ? (height & ~7) : 8;
  const int blockColumns = codedWidth / 8;
  const int blockRows = codedHeight / 8;

  // First pass. The symbol list grows by chunks of 2^20 entries (4 MB: a 12 MP photo at
  // quality 4 takes about five), each holding whole block rows; entries are written before they
  // are read, so chunks are not cleared.
  const size_t rowEntries = kMaxEntriesPerBlock * 3 * static_cast<size_t>(blockColumns);
  const size_t chunkCapacity = std::max<size_t>(size_t{1} << 20, rowEntries);
  std::vector<JpegEncoderState::SymbolChunk>& chunks = state.symbolList;
  chunks.clear();
  std::array<std::array<uint32_t, 256>, 4> frequency{};

  std::vector<int16_t> planes(static_cast<size_t>(3) * 8 * codedWidth);
  int16_t* planeY = planes.data();
  int16_t* planeCb = planeY + 8 * codedWidth;
  int16_t* planeCr = planeCb + 8 * codedWidth;
  int16_t predictor[3] = {0, 0, 0};
  alignas(16) int16_t block[64];
  int32_t wideBlock[64];
  alignas(16) int32_t coefficient[64];
  JpegDivisors divisors[2];
  if (!plain) {
    divisors[0] = MakeJpegDivisors(state.transform, steps[0].data());
    divisors[1] = MakeJpegDivisors(state.transform, steps[1].data());
  }

  for (int by = 0; by < blockRows; ++by) {
    // Colour conversion of the block row: Y, Cb, Cr in double, summed left to right, rounded
    // half to even.
    for (int r = 0; r < 8; ++r) {
      const uint32_t* row = source.Row(std::min(by * 8 + r, height - 1));
      int16_t* outY = planeY + r * codedWidth;
      int16_t* outCb = planeCb + r * codedWidth;
      int16_t* outCr = planeCr + r * codedWidth;
      if (width >= 8) {
        JpegColorConvertRow(row, codedWidth, outY, outCb, outCr);
      } else {
        // Padding: the last column repeats up to the block's width.
        JpegColorConvertRow(row, width, outY, outCb, outCr);
        for (int x = width; x < 8; ++x) {
          outY[x] = outY[width - 1];
          outCb[x] = outCb[width - 1];
          outCr[x] = outCr[width - 1];
        }
      }
    }
    if (chunks.empty() || chunkCapacity - chunks.back().count < rowEntries) {
      JpegEncoderState::SymbolChunk chunk;
      chunk.entries.reset(new (std::nothrow) uint32_t[chunkCapacity]);
      if (!chunk.entries) {
        chunks.clear();
        return kStatusCouldNotOpen;
      }
      chunks.push_back(std::move(chunk));
    }
    JpegEncoderState::SymbolChunk& chunk = chunks.back();
    Recorder recorder{chunk.entries.get() + chunk.count, &frequency};
    const int16_t* componentPlanes[3] = {planeY, planeCb, planeCr};
    for (int bx = 0; bx < blockColumns; ++bx) {
      for (int c = 0; c < 3; ++c) {
        const int16_t* plane = componentPlanes[c] + bx * 8;
        const uint8_t* step = steps[c == 0 ? 0 : 1].data();
        uint64_t nonZero;
        if (plain) {
          for (int r = 0; r < 8; ++r) {
            for (int x = 0; x < 8; ++x) wideBlock[r * 8 + x] = plane[r * codedWidth + x];
          }
          ForwardTransformPlain(wideBlock, basis, step, coefficient);
          nonZero = NonZeroMask(coefficient);
        } else {
          for (int r = 0; r < 8; ++r) std::memcpy(block + r * 8, plane + r * codedWidth, 16);
          nonZero = ForwardTransformFast(block, state.transform, divisors[c == 0 ? 0 : 1],
                                         coefficient, true);
        }
        RecordBlock(coefficient, nonZero, predictor[c], c == 0 ? 0 : 1, c == 0 ? 2 : 3, recorder);
      }
    }
    chunk.count = static_cast<size_t>(recorder.next - chunk.entries.get());
  }

  // Huffman tables, T.81 B.2.4.2.
  JpegHuffmanTable tables[4];
  static const uint8_t kClassAndId[4] = {0x00, 0x01, 0x10, 0x11};
  for (int t = 0; t < 4; ++t) {
    BuildJpegHuffmanTable(frequency[t], tables[t]);
    out.Word(0xFFC4);
    out.Word(tables[t].symbolCount + 19);
    out.Byte(kClassAndId[t]);
    for (int l = 1; l <= 16; ++l) out.Byte(tables[t].counts[l]);
    out.Bytes(tables[t].symbols.data(), static_cast<size_t>(tables[t].symbolCount));
  }

  // Frame and scan headers, T.81 B.2.2 and B.2.3.
  const int frameHeight = height >= 8 ? (height & ~7) : height;
  const int frameWidth = width >= 8 ? (width & ~7) : width;
  out.Word(0xFFC0);
  out.Word(17);
  out.Byte(8);
  out.Word(frameHeight);
  out.Word(frameWidth);
  static const uint8_t kFrameTail[] = {0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  out.Bytes(kFrameTail, sizeof kFrameTail);
  static const uint8_t kScan[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                  0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  out.Bytes(kScan, sizeof kScan);

  // Second pass: code word and extra bits of each entry, most significant bit first, with a 00
  // after every FF byte (T.81 F.1.2.3, B.1.1.5).
  uint32_t codeOf[4][256];
  uint8_t lengthOf[4][256];
  for (int t = 0; t < 4; ++t) {
    for (int s = 0; s < 256; ++s) {
      codeOf[t][s] = tables[t].code[s];
      lengthOf[t][s] = tables[t].length[s];
    }
  }
  uint64_t accumulator = 0;
  int pending = 0;  // bits in the accumulator not yet written, < 8 between entries
  auto emitBytes = [&]() {
    // At most 63 pending bits: 7 bytes, 14 with stuffing.
    uint8_t* dst = out.Room(16);
    size_t n = 0;
    while (pending >= 8) {
      pending -= 8;
      const uint8_t byte = static_cast<uint8_t>(accumulator >> pending);
      dst[n++] = byte;
      if (byte == 0xFF) dst[n++] = 0;
    }
    out.Commit(n);
  };
  for (const JpegEncoderState::SymbolChunk& chunk : chunks) {
    const uint32_t* list = chunk.entries.get();
    for (size_t e = 0; e < chunk.count; ++e) {
      const uint32_t entry = list[e];
      const int t = static_cast<int>(entry >> 24);
      const int symbol = static_cast<int>((entry >> 16) & 0xFF);
      const int extra = symbol & 15;
      const int length = lengthOf[t][symbol];
      accumulator = (accumulator << length) | codeOf[t][symbol];
      accumulator = (accumulator << extra) | (entry & 0xFFFF & ((1u << extra) - 1));
      pending += length + extra;
      if (pending >= 32) emitBytes();
    }
  }
  // T.81 F.1.2.3: the last byte is completed with 1-bits.
  if (pending % 8) {
    const int fill = 8 - pending % 8;
    accumulator = (accumulator << fill) | ((1u << fill) - 1);
    pending += fill;
  }
  emitBytes();
  out.Word(0xFFD9);
  out.Flush();

  state.lastSymbolCount = 0;
  for (const JpegEncoderState::SymbolChunk& chunk : chunks) state.lastSymbolCount += chunk.count;
  chunks.clear();
  chunks.shrink_to_fit();
  return out.failed() ? kStatusCouldNotOpen : kStatusFileSaved;
}

}  // namespace

size_t JpegRecordBlock(const int32_t coefficient[64], int16_t& predictor, int dcTable, int acTable,
                       uint32_t* entries, std::array<std::array<uint32_t, 256>, 4>& frequency) {
  Recorder recorder{entries, &frequency};
  RecordBlock(coefficient, NonZeroMask(coefficient), predictor, dcTable, acTable, recorder);
  return static_cast<size_t>(recorder.next - entries);
}

StatusMessage EncodeJpeg(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                         int quality, JpegEncoderState& state, const DctBasisTable& basis) {
  FileSink sink(out);
  try {
    return Encode(sink, source, width, height, quality, state, basis);
  } catch (const std::bad_alloc&) {
    state.symbolList.clear();
    return kStatusCouldNotOpen;
  }
}

StatusMessage EncodeJpegToMemory(std::vector<uint8_t>& out, const ImageBuffer& source, int width,
                                 int height, int quality, JpegEncoderState& state,
                                 const DctBasisTable& basis) {
  MemorySink sink(out);
  try {
    return Encode(sink, source, width, height, quality, state, basis);
  } catch (const std::bad_alloc&) {
    state.symbolList.clear();
    return kStatusCouldNotOpen;
  }
}

}  // namespace kelvaro
