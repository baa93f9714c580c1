// Colour conversion of the JPEG encoder: blue, green, red to Y, Cb, Cr with the level shift,
// in double as the rule is written, and the bit-identical integer forms for whole rows (SSE2
// and AVX2).
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "jpeg/jpeg_encoder_internal.h"

namespace kelvaro {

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

}  // namespace kelvaro
