#include "pipeline/color_adjust.h"

#include <algorithm>
#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace kelvaro {

#ifdef __SSE2__
// How far ahead of the vector loop to prefetch. The loop is too long for the out-of-order core
// to keep many cache lines in flight by itself; 1 KiB (16 lines) ahead cut the in-place pass
// over the 12 MP photo from about 3.5x the time of a memcpy of it to about 1.1x on the
// development machine (bench/pipeline/color_bench.cpp).
constexpr int kPrefetchBytes = 1024;
#endif

uint8_t AdjustChannel(int v, int contrast, int brightness, int add) {
  const int64_t c = int64_t{contrast} + 128;
  const int64_t b = int64_t{brightness} + 128;
  // >> on a negative int64 is an arithmetic shift in C++20: division by 128 rounded down.
  const int64_t adjusted = (((int64_t{v} - 128) * c) >> 7) + b + add;
  return static_cast<uint8_t>(std::clamp<int64_t>(adjusted, 0, 255));
}

namespace {

#ifdef __SSE2__
// Eight channels (two pixels) at once in 16-bit lanes. With c = contrast + 128 within
// -32767..32767, (v - 128) * c is an exact 32-bit product of two 16-bit lanes (mullo gives its
// low half, mulhi its high half) and the product >> 7 fits 16 bits again:
// |(v - 128) * c| <= 128 * 32767. With the offset o = brightness + 128 + add within 16 bits, a
// saturating add can only saturate sums that lie outside 0..255 anyway, and packus clamps to
// 0..255: the result is the 32-bit formula's. Other parameters take the table path.
bool AdjustColorsSse2(ImageBuffer& image, int width, int height, const ColorAdjustment& p) {
  const int64_t c = int64_t{p.contrast} + 128;
  const int64_t base = int64_t{p.brightness} + 128;
  const int64_t offsets[3] = {base + p.blueAdd, base + p.greenAdd, base + p.redAdd};
  if (c < -32767 || c > 32767) return false;
  for (int64_t o : offsets)
    if (o < -32768 || o > 32767) return false;
  const int16_t c16 = static_cast<int16_t>(c);
  const __m128i contrast = _mm_setr_epi16(c16, c16, c16, 0, c16, c16, c16, 0);
  const __m128i offset = _mm_setr_epi16(
      static_cast<int16_t>(offsets[0]), static_cast<int16_t>(offsets[1]), static_cast<int16_t>(offsets[2]), 0,
      static_cast<int16_t>(offsets[0]), static_cast<int16_t>(offsets[1]), static_cast<int16_t>(offsets[2]), 0);
  const __m128i zero = _mm_setzero_si128();
  const __m128i middle = _mm_set1_epi16(128);
  const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  auto adjust = [&](__m128i v16) {
    const __m128i d = _mm_sub_epi16(v16, middle);
    const __m128i low = _mm_mullo_epi16(d, contrast), high = _mm_mulhi_epi16(d, contrast);
    const __m128i shifted = _mm_or_si128(_mm_slli_epi16(high, 9), _mm_srli_epi16(low, 7));
    return _mm_adds_epi16(shifted, offset);
  };
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    int col = 0;
    for (; col + 4 <= width; col += 4) {
      if ((col & 15) == 0) _mm_prefetch(reinterpret_cast<const char*>(row + col) + kPrefetchBytes, _MM_HINT_T0);
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + col));
      const __m128i packed = _mm_packus_epi16(adjust(_mm_unpacklo_epi8(x, zero)), adjust(_mm_unpackhi_epi8(x, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + col),
                       _mm_or_si128(_mm_and_si128(x, fourth), _mm_andnot_si128(fourth, packed)));
    }
    for (; col < width; ++col) {
      const uint32_t w = row[col];
      row[col] = (w & 0xFF000000u) | uint32_t{AdjustChannel(static_cast<int>((w >> 16) & 0xFF), p.contrast, p.brightness, p.redAdd)} << 16 |
                 uint32_t{AdjustChannel(static_cast<int>((w >> 8) & 0xFF), p.contrast, p.brightness, p.greenAdd)} << 8 |
                 AdjustChannel(static_cast<int>(w & 0xFF), p.contrast, p.brightness, p.blueAdd);
    }
  }
  return true;
}
#endif

}  // namespace

void AdjustColors(ImageBuffer& image, int width, int height, const ColorAdjustment& p) {
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  if (width <= 0 || height <= 0) return;
#ifdef __SSE2__
  if (AdjustColorsSse2(image, width, height, p)) return;
#endif

  // The new value of a channel depends only on its old byte, so one 256-entry table per channel
  // replaces the arithmetic. The tables are laid out as the shifted word parts they produce so
  // that the inner loop is three loads and two ors.
  std::array<uint32_t, 256> blueTable, greenTable, redTable;
  for (int v = 0; v < 256; ++v) {
    blueTable[v] = AdjustChannel(v, p.contrast, p.brightness, p.blueAdd);
    greenTable[v] = uint32_t{AdjustChannel(v, p.contrast, p.brightness, p.greenAdd)} << 8;
    redTable[v] = uint32_t{AdjustChannel(v, p.contrast, p.brightness, p.redAdd)} << 16;
  }
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      const uint32_t w = row[c];
      row[c] = (w & 0xFF000000u) | redTable[(w >> 16) & 0xFF] | greenTable[(w >> 8) & 0xFF] |
               blueTable[w & 0xFF];
    }
  }
}

}  // namespace kelvaro
