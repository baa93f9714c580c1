// Quantisation tables and the forward transform of the JPEG encoder: the plain 64 x 64 form
// against the basis table, and the folded form with SSE2 or AVX2 multiply-adds that gives the
// same coefficients.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "jpeg/jpeg_encoder_internal.h"

namespace kelvaro {

const std::array<uint8_t, 64> kJpegBaseLuminance = {
    6,  4,  5,  6,  5,  4,  6,  6,  5,  6,  7,  7,  6,  8,  10, 16, 10, 10, 9,  9,  10, 20,
    14, 15, 12, 16, 23, 20, 24, 24, 23, 20, 22, 22, 26, 29, 37, 31, 26, 27, 35, 28, 22, 22,
    32, 44, 32, 35, 38, 39, 41, 42, 41, 25, 31, 45, 48, 45, 40, 48, 37, 40, 41, 40};

const std::array<uint8_t, 64> kJpegBaseChrominance = {
    7,  7,  7,  10, 8,  10, 19, 10, 10, 19, 40, 26, 22, 26, 40, 40, 40, 40, 40, 40, 40, 40,
    40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40,
    40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40};

std::array<uint8_t, 64> JpegWorkingQuantTable(int table, int quality) {
  const int q = ClampJpegQuality(quality);
  const std::array<uint8_t, 64>& base = table == 0 ? kJpegBaseLuminance : kJpegBaseChrominance;
  std::array<uint8_t, 64> step{};
  // The smallest base step is 4, so (2 * 4) / 6 = 1: no step is ever 0.
  for (int k = 0; k < 64; ++k) step[k] = static_cast<uint8_t>((2 * base[k]) / q);
  return step;
}

std::array<uint8_t, 64> JpegScaledQuantTable(int table, int percentage) {
  const std::array<uint8_t, 64>& base = table == 0 ? kJpegBaseLuminance : kJpegBaseChrominance;
  std::array<uint8_t, 64> step{};
  for (int k = 0; k < 64; ++k) {
    const int s = (base[k] * percentage + 20) / 40;
    step[k] = static_cast<uint8_t>(std::clamp(s, 1, 255));
  }
  return step;
}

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

}  // namespace kelvaro
