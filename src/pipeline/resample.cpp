#include "pipeline/resample.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/view.h"

namespace kelvaro {

namespace {

constexpr int kFractionBits = 9;  // positions in 1/512 of a source pixel
constexpr uint64_t kOne = uint64_t{1} << kFractionBits;
constexpr uint64_t kFractionMask = kOne - 1;
constexpr int kNormShift = 2 * kFractionBits;  // step * norm <= 2^18

// Everything one call needs, after the checks and the clipping of the range.
struct Setup {
  uint64_t xStep, yStep, xNorm, yNorm;
  int c0, c1, r0, r1;  // clipped output range, inclusive
};

bool Prepare(const ImageBuffer& source, int sourceWidth, int sourceHeight, int outWidth,
             int outHeight, const ResampleRange& range, const ResampleTarget& target, Setup& s) {
  if (outWidth < 2 || outHeight < 2) return false;
  if (sourceWidth < 1 || sourceHeight < 1 || sourceWidth > source.width ||
      sourceHeight > source.height || source.pixels.data() == nullptr) {
    return false;
  }
  if (target.pixels == nullptr || target.width < 1 || target.height < 1 ||
      target.pitch <
          static_cast<size_t>(target.width) * static_cast<size_t>(BytesPerPixelOf(target.depth))) {
    return false;
  }
  const uint64_t w = static_cast<uint64_t>(sourceWidth), h = static_cast<uint64_t>(sourceHeight);
  const uint64_t ow = static_cast<uint64_t>(outWidth), oh = static_cast<uint64_t>(outHeight);
  s.xStep = (w << kFractionBits) / ow;
  s.yStep = (h << kFractionBits) / oh;
  s.xNorm = (ow << kFractionBits) / w;
  s.yNorm = (oh << kFractionBits) / h;
  const int64_t c0 = std::max<int64_t>({range.firstColumn, 0, -int64_t{target.originX}});
  const int64_t c1 = std::min<int64_t>(
      {range.lastColumn, int64_t{outWidth} - 1, int64_t{target.width} - 1 - target.originX});
  const int64_t r0 = std::max<int64_t>({range.firstRow, 0, -int64_t{target.originY}});
  const int64_t r1 = std::min<int64_t>(
      {range.lastRow, int64_t{outHeight} - 1, int64_t{target.height} - 1 - target.originY});
  if (c0 > c1 || r0 > r1) return false;
  s.c0 = static_cast<int>(c0);
  s.c1 = static_cast<int>(c1);
  s.r0 = static_cast<int>(r0);
  s.r1 = static_cast<int>(r1);
  return true;
}

// The weight of the piece of span [pos, end) that starts at pos: up to the end when the end lies
// in the same source pixel, else up to the next pixel boundary.
inline uint64_t PieceWeight(uint64_t pos, uint64_t end) {
  return (end >> kFractionBits) == (pos >> kFractionBits) ? (end - pos) & kFractionMask
                                                          : kOne - (pos & kFractionMask);
}

uint8_t* TargetPixel(const ResampleTarget& t, int c, int r) {
  const int bpp = BytesPerPixelOf(t.depth);
  return t.pixels + static_cast<size_t>(t.originY + r) * t.pitch +
         static_cast<size_t>(t.originX + c) * static_cast<size_t>(bpp);
}

// Writes `count` pixels given as red << 16 | green << 8 | blue words, packed for the depth.
void WriteRow(const ResampleTarget& t, uint8_t* out, const uint32_t* rgb, int count) {
  switch (t.depth) {
    case 32:
      std::memcpy(out, rgb, static_cast<size_t>(count) * 4);
      break;
    case 24:
      for (int i = 0; i < count; ++i) {
        out[3 * i] = static_cast<uint8_t>(rgb[i]);
        out[3 * i + 1] = static_cast<uint8_t>(rgb[i] >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(rgb[i] >> 16);
      }
      break;
    default:
      if (BytesPerPixelOf(t.depth) == 2) {
        for (int i = 0; i < count; ++i) {
          const uint16_t v = static_cast<uint16_t>(PackPixel(t.depth, rgb[i]));
          std::memcpy(out + 2 * i, &v, 2);
        }
      } else {
        for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(PackPixel(t.depth, rgb[i]));
      }
      break;
  }
}

}  // namespace

ResampleTarget ScreenTarget(const ScreenInfo& screen, uint8_t* backBuffer, int originX,
                            int originY) {
  ResampleTarget t;
  t.pixels = ScreenLayoutValid(screen) ? backBuffer : nullptr;  // nullptr: nothing is drawn
  t.pitch = static_cast<size_t>(screen.pitch);
  t.depth = screen.screenDepth;
  t.width = screen.screenWidth;
  t.height = screen.screenHeight;
  t.originX = originX;
  t.originY = originY;
  return t;
}

ResampleTarget ImageTarget(ImageBuffer& image) {
  ResampleTarget t;
  t.pixels = reinterpret_cast<uint8_t*>(image.pixels.data());
  t.pitch = static_cast<size_t>(image.width) * 4;
  t.depth = 32;
  t.width = image.width;
  t.height = image.height;
  return t;
}

void ResampleAreaPlain(const ImageBuffer& source, int sourceWidth, int sourceHeight, int outWidth,
                       int outHeight, const ResampleRange& range, const ResampleTarget& target) {
  Setup s;
  if (!Prepare(source, sourceWidth, sourceHeight, outWidth, outHeight, range, target, s)) return;
  for (int r = s.r0; r <= s.r1; ++r) {
    for (int c = s.c0; c <= s.c1; ++c) {
      const uint64_t xs = static_cast<uint64_t>(c) * s.xStep, xe = xs + s.xStep;
      const uint64_t ys = static_cast<uint64_t>(r) * s.yStep, ye = ys + s.yStep;
      uint64_t totalB = 0, totalG = 0, totalR = 0;
      uint64_t y = ys;
      do {
        const uint32_t* row = source.Row(static_cast<int>(y >> kFractionBits));
        uint64_t sumB = 0, sumG = 0, sumR = 0;
        uint64_t x = xs;
        do {
          const uint32_t p = row[x >> kFractionBits];
          const uint64_t w = PieceWeight(x, xe);
          x = (xe >> kFractionBits) == (x >> kFractionBits) ? xe : x + w;
          sumB += (p & 0xFF) * w;
          sumG += (p >> 8 & 0xFF) * w;
          sumR += (p >> 16 & 0xFF) * w;
        } while (x < xe);
        const uint64_t wy = PieceWeight(y, ye);
        y = (ye >> kFractionBits) == (y >> kFractionBits) ? ye : y + wy;
        totalB += ((sumB * s.xNorm) >> kNormShift) * wy;
        totalG += ((sumG * s.xNorm) >> kNormShift) * wy;
        totalR += ((sumR * s.xNorm) >> kNormShift) * wy;
      } while (y < ye);
      const uint32_t vb = static_cast<uint32_t>((totalB * s.yNorm) >> kNormShift) & 0xFF;
      const uint32_t vg = static_cast<uint32_t>((totalG * s.yNorm) >> kNormShift) & 0xFF;
      const uint32_t vr = static_cast<uint32_t>((totalR * s.yNorm) >> kNormShift) & 0xFF;
      const uint32_t rgb = vr << 16 | vg << 8 | vb;
      WriteRow(target, TargetPixel(target, c, r), &rgb, 1);
    }
  }
}

namespace {

// The horizontal pieces of one output column, which depend on the column only and are computed
// once per call. A span covers `count` consecutive source pixels from `firstPixel`: the first
// with weight firstWeight, the last (when count > 1) with lastWeight, every one between them
// whole (512), because a piece that is neither first nor last starts and ends on pixel
// boundaries.
struct ColumnSpan {
  uint32_t firstPixel;
  uint32_t count;
  uint32_t firstWeight;
  uint32_t lastWeight;
};

std::vector<ColumnSpan> BuildColumnSpans(const Setup& s) {
  std::vector<ColumnSpan> spans(static_cast<size_t>(s.c1 - s.c0 + 1));
  for (size_t i = 0; i < spans.size(); ++i) {
    const uint64_t xs = static_cast<uint64_t>(s.c0 + static_cast<int64_t>(i)) * s.xStep;
    const uint64_t xe = xs + s.xStep;
    ColumnSpan& span = spans[i];
    span.firstPixel = static_cast<uint32_t>(xs >> kFractionBits);
    span.firstWeight = static_cast<uint32_t>(PieceWeight(xs, xe));
    span.lastWeight = span.firstWeight;
    span.count = 1;
    uint64_t x = (xe >> kFractionBits) == (xs >> kFractionBits) ? xe : xs + span.firstWeight;
    while (x < xe) {
      span.lastWeight = static_cast<uint32_t>(PieceWeight(x, xe));
      x = (xe >> kFractionBits) == (x >> kFractionBits) ? xe : x + span.lastWeight;
      ++span.count;
    }
  }
  return spans;
}

// Whole pixels summed in two registers: blue and red as 16-bit lanes of one word plus green.
// A lane holds 256 pixels of 255 without carrying into the next, so longer runs are split.
constexpr uint32_t kLaneRun = 256;

// Separable form of the plain resampler. A row average depends only on the source row and the
// output column, so one source row's averages are computed once and reused by every output row
// whose span touches that row (the boundary rows shared by neighbours, and every row of an
// enlargement). Sums are exact integers, so the order of additions does not change a result.
// Acc is uint32_t when 255 * step fits in 32 bits (always for sources up to 2^23 / ratio), else
// uint64_t.
template <typename Acc>
void ResampleSeparable(const ImageBuffer& source, const Setup& s, const ResampleTarget& target) {
  const std::vector<ColumnSpan> spans = BuildColumnSpans(s);
  const int columns = s.c1 - s.c0 + 1;
  // Row averages of the cached source row (blue, green, red planes) and the totals of the
  // output row being built.
  std::vector<Acc> average(3 * static_cast<size_t>(columns));
  std::vector<Acc> total(3 * static_cast<size_t>(columns));
  std::vector<uint32_t> rgb(static_cast<size_t>(columns));
  Acc* avgB = average.data();
  Acc* avgG = avgB + columns;
  Acc* avgR = avgG + columns;
  Acc* totB = total.data();
  Acc* totG = totB + columns;
  Acc* totR = totG + columns;
  const Acc xNorm = static_cast<Acc>(s.xNorm), yNorm = static_cast<Acc>(s.yNorm);
  int64_t cachedRow = -1;

  for (int r = s.r0; r <= s.r1; ++r) {
    std::fill(total.begin(), total.end(), Acc{0});
    const uint64_t ys = static_cast<uint64_t>(r) * s.yStep, ye = ys + s.yStep;
    uint64_t y = ys;
    do {
      const int64_t sourceRow = static_cast<int64_t>(y >> kFractionBits);
      const Acc wy = static_cast<Acc>(PieceWeight(y, ye));
      y = (ye >> kFractionBits) == (y >> kFractionBits) ? ye : y + wy;
      if (sourceRow != cachedRow) {
        // Horizontal pass over one source row. Every column's pixels lie inside the row:
        // the spans end at most at W << 9.
        const uint32_t* row = source.Row(static_cast<int>(sourceRow));
        for (int i = 0; i < columns; ++i) {
          const ColumnSpan& span = spans[static_cast<size_t>(i)];
          const uint32_t* p = row + span.firstPixel;
          const Acc w0 = span.firstWeight;
          Acc sumB = static_cast<Acc>(p[0] & 0xFF) * w0;
          Acc sumG = static_cast<Acc>(p[0] >> 8 & 0xFF) * w0;
          Acc sumR = static_cast<Acc>(p[0] >> 16 & 0xFF) * w0;
          if (span.count > 1) {
            const uint32_t last = span.count - 1;
            const Acc wl = span.lastWeight;
            sumB += static_cast<Acc>(p[last] & 0xFF) * wl;
            sumG += static_cast<Acc>(p[last] >> 8 & 0xFF) * wl;
            sumR += static_cast<Acc>(p[last] >> 16 & 0xFF) * wl;
            // Pixels 1 .. last - 1 have weight 512.
            Acc wholeB = 0, wholeG = 0, wholeR = 0;
            for (uint32_t k = 1; k < last;) {
              const uint32_t end = k + std::min(kLaneRun, last - k);
              uint32_t blueRed = 0, green = 0;
              for (; k < end; ++k) {
                blueRed += p[k] & 0xFF00FF;
                green += p[k] & 0xFF00;
              }
              wholeB += blueRed & 0xFFFF;
              wholeR += blueRed >> 16;
              wholeG += green >> 8;
            }
            sumB += wholeB << kFractionBits;
            sumG += wholeG << kFractionBits;
            sumR += wholeR << kFractionBits;
          }
          avgB[i] = (sumB * xNorm) >> kNormShift;
          avgG[i] = (sumG * xNorm) >> kNormShift;
          avgR[i] = (sumR * xNorm) >> kNormShift;
        }
        cachedRow = sourceRow;
      }
      for (int i = 0; i < columns; ++i) {
        totB[i] += avgB[i] * wy;
        totG[i] += avgG[i] * wy;
        totR[i] += avgR[i] * wy;
      }
    } while (y < ye);
    for (int i = 0; i < columns; ++i) {
      const uint32_t vb = static_cast<uint32_t>((totB[i] * yNorm) >> kNormShift) & 0xFF;
      const uint32_t vg = static_cast<uint32_t>((totG[i] * yNorm) >> kNormShift) & 0xFF;
      const uint32_t vr = static_cast<uint32_t>((totR[i] * yNorm) >> kNormShift) & 0xFF;
      rgb[static_cast<size_t>(i)] = vr << 16 | vg << 8 | vb;
    }
    WriteRow(target, TargetPixel(target, s.c0, r), rgb.data(), columns);
  }
}

#if defined(__SSE2__)

// SSE2 form of ResampleSeparable<uint32_t>: one 128-bit register holds the blue, green, red and
// fourth-byte channels of a pixel as four 32-bit lanes, so a pixel costs one multiply-add instead
// of three. Preconditions, checked by the caller: the 32-bit conditions of the scalar form, and at
// most kLaneRun + 2 pieces per column (whole pixels are summed in 16-bit lanes, half of them in
// each register half, so at most 128 * 255 per lane before the halves are folded: below 2^16).
// The fourth byte is carried along in its own lane and dropped when the pixel is written.
void ResampleSse2(const ImageBuffer& source, const Setup& s, const std::vector<ColumnSpan>& spans,
                  const ResampleTarget& target) {
  const int columns = s.c1 - s.c0 + 1;
  struct Lanes {
    __m128i v;
  };
  std::vector<Lanes> averageLanes(static_cast<size_t>(columns));
  std::vector<Lanes> totalLanes(static_cast<size_t>(columns));
  __m128i* average = &averageLanes[0].v;
  __m128i* total = &totalLanes[0].v;
  const size_t count = static_cast<size_t>(columns);
  std::vector<uint32_t> rgb(static_cast<size_t>(columns));
  const __m128i zero = _mm_setzero_si128();
  const __m128i xNorm = _mm_set1_epi32(static_cast<int>(s.xNorm));
  const __m128i yNorm = _mm_set1_epi32(static_cast<int>(s.yNorm));
  // Lanes [b, g, r, x] as 32-bit values below 2^16 each.
  auto widen = [zero](uint32_t pixel) {
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pixel)), zero),
                              zero);
  };
  // (lanes * norm) >> 18 per 32-bit lane; every product fits 64 bits and every result 8 bits.
  auto scale = [](__m128i lanes, __m128i norm) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(lanes, norm), kNormShift);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(lanes, 32), norm), kNormShift);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
  };
  int64_t cachedRow = -1;
  for (int r = s.r0; r <= s.r1; ++r) {
    for (size_t i = 0; i < count; ++i) total[i] = zero;
    const uint64_t ys = static_cast<uint64_t>(r) * s.yStep, ye = ys + s.yStep;
    uint64_t y = ys;
    do {
      const int64_t sourceRow = static_cast<int64_t>(y >> kFractionBits);
      const uint64_t wy = PieceWeight(y, ye);
      y = (ye >> kFractionBits) == (y >> kFractionBits) ? ye : y + wy;
      if (sourceRow != cachedRow) {
        const uint32_t* row = source.Row(static_cast<int>(sourceRow));
        for (int i = 0; i < columns; ++i) {
          const ColumnSpan& span = spans[static_cast<size_t>(i)];
          const uint32_t* p = row + span.firstPixel;
          // madd of [c, 0] pairs with [w, 0] pairs: exact 32-bit products c * w.
          __m128i sum =
              _mm_madd_epi16(widen(p[0]), _mm_set1_epi32(static_cast<int>(span.firstWeight)));
          if (span.count > 1) {
            const uint32_t last = span.count - 1;
            sum = _mm_add_epi32(
                sum,
                _mm_madd_epi16(widen(p[last]), _mm_set1_epi32(static_cast<int>(span.lastWeight))));
            if (last > 1) {
              __m128i whole = zero;  // 16-bit lanes: two pixels side by side
              uint32_t k = 1;
              for (; k + 1 < last; k += 2) {
                const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k));
                whole = _mm_add_epi16(whole, _mm_unpacklo_epi8(two, zero));
              }
              if (k < last) {
                whole = _mm_add_epi16(
                    whole, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p[k])), zero));
              }
              whole = _mm_add_epi16(whole, _mm_srli_si128(whole, 8));
              sum = _mm_add_epi32(sum,
                                  _mm_slli_epi32(_mm_unpacklo_epi16(whole, zero), kFractionBits));
            }
          }
          average[static_cast<size_t>(i)] = scale(sum, xNorm);
        }
        cachedRow = sourceRow;
      }
      // Row averages are below 2^8 and wy at most 512: madd gives the exact products.
      const __m128i weight = _mm_set1_epi32(static_cast<int>(wy));
      for (size_t i = 0; i < count; ++i) {
        total[i] = _mm_add_epi32(total[i], _mm_madd_epi16(average[i], weight));
      }
    } while (y < ye);
    for (size_t i = 0; i < count; ++i) {
      const __m128i v = scale(total[i], yNorm);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), zero);
      rgb[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFF;
    }
    WriteRow(target, TargetPixel(target, s.c0, r), rgb.data(), columns);
  }
}

#endif  // __SSE2__

// The 32-bit accumulators are exact while 255 * step and the norms fit in 32 bits (a channel sum
// is at most 255 * step, and sum * norm at most 255 * 2^18).
bool Fits32(const Setup& s) {
  constexpr uint64_t kMaxStep = std::numeric_limits<uint32_t>::max() / 255;
  constexpr uint64_t kMaxNorm = std::numeric_limits<uint32_t>::max();
  return s.xStep <= kMaxStep && s.yStep <= kMaxStep && s.xNorm <= kMaxNorm && s.yNorm <= kMaxNorm;
}

void RunSeparable(const ImageBuffer& source, const Setup& s, const ResampleTarget& target) {
  if (Fits32(s)) {
    ResampleSeparable<uint32_t>(source, s, target);
  } else {
    ResampleSeparable<uint64_t>(source, s, target);
  }
}

}  // namespace

void ResampleArea(const ImageBuffer& source, int sourceWidth, int sourceHeight, int outWidth,
                  int outHeight, const ResampleRange& range, const ResampleTarget& target) {
  Setup s;
  if (!Prepare(source, sourceWidth, sourceHeight, outWidth, outHeight, range, target, s)) return;
#if defined(__SSE2__)
  // At most kLaneRun whole pixels per column: every span is at most xStep / 512 + 2 pieces.
  if (Fits32(s) && s.xStep / kOne <= kLaneRun) {
    ResampleSse2(source, s, BuildColumnSpans(s), target);
    return;
  }
#endif
  RunSeparable(source, s, target);
}

void ResampleAreaSeparable(const ImageBuffer& source, int sourceWidth, int sourceHeight,
                           int outWidth, int outHeight, const ResampleRange& range,
                           const ResampleTarget& target) {
  Setup s;
  if (!Prepare(source, sourceWidth, sourceHeight, outWidth, outHeight, range, target, s)) return;
  RunSeparable(source, s, target);
}

void ResampleView(const ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                  const ImageBuffer& source, int imageWidth, int imageHeight) {
  const ResampleRange range{view.firstColumn, view.lastColumn, view.firstRow, view.lastRow};
  ResampleArea(source, imageWidth, imageHeight, view.displayWidth, view.displayHeight, range,
               ScreenTarget(screen, backBuffer, view.drawnOffsetX, view.drawnOffsetY));
}

namespace {

// Copies `count` pixels of `bpp` bytes from (fromX, fromY) to (toX, toY) of the BackBuffer.
void MovePixels(const ScreenInfo& screen, uint8_t* backBuffer, int toX, int toY, int fromX,
                int fromY, int count) {
  const size_t bpp = static_cast<size_t>(screen.bytesPerPixel);
  const size_t pitch = static_cast<size_t>(screen.pitch);
  std::memmove(backBuffer + static_cast<size_t>(toY) * pitch + static_cast<size_t>(toX) * bpp,
               backBuffer + static_cast<size_t>(fromY) * pitch + static_cast<size_t>(fromX) * bpp,
               static_cast<size_t>(count) * bpp);
}

int Clamp64(int64_t v) {
  return static_cast<int>(
      std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

void ScrollViewY(ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                 const ImageBuffer& source, int imageWidth, int imageHeight) {
  const int hs = screen.screenHeight, ws = screen.screenWidth;
  if (!ScreenLayoutValid(screen) || backBuffer == nullptr) return;
  // Limit the jump; a larger one is lost, not deferred.
  if (int64_t{view.offsetY} - view.drawnOffsetY > hs - 1) view.offsetY = view.drawnOffsetY + hs - 1;
  if (int64_t{view.drawnOffsetY} - view.offsetY > hs - 1)
    view.offsetY = view.drawnOffsetY - (hs - 1);
  // The image's band on the screen.
  const int left = std::max(view.drawnOffsetX, 0);
  const int right =
      Clamp64(std::min<int64_t>(int64_t{view.drawnOffsetX} + view.displayWidth - 1, ws - 1));
  int top = std::max(view.offsetY, 0);
  int bottom = Clamp64(std::min<int64_t>(int64_t{view.offsetY} + view.displayHeight - 1, hs - 1));
  // Rows whose source would lie off the screen must be resampled.
  const int d = view.drawnOffsetY - view.offsetY;
  bool band = false;
  if (d > 0 && int64_t{bottom} + d > hs - 1) {
    bottom = hs - 1 - d;
    band = true;
  }
  if (d < 0 && int64_t{top} + d < 0) {
    top = -d;
    band = true;
  }
  // Move, in the order that reads every source row before it is overwritten.
  if (left <= right) {
    const int count = right - left + 1;
    if (d > 0) {
      for (int y = top; y <= bottom; ++y)
        MovePixels(screen, backBuffer, left, y, left, y + d, count);
    } else if (d < 0) {
      for (int y = bottom; y >= top; --y)
        MovePixels(screen, backBuffer, left, y, left, y + d, count);
    }
  }
  // The rows that were not moved are resampled.
  view.drawnOffsetY = view.offsetY;
  if (band) {
    ComputeVisibleArea(view, screen);
    if (d > 0) {
      view.firstRow = Clamp64(int64_t{bottom} - view.offsetY);
    } else {
      view.lastRow = Clamp64(int64_t{top} - view.offsetY);
    }
    ResampleView(view, screen, backBuffer, source, imageWidth, imageHeight);
  }
}

void ScrollViewX(ViewState& view, const ScreenInfo& screen, uint8_t* backBuffer,
                 const ImageBuffer& source, int imageWidth, int imageHeight) {
  const int hs = screen.screenHeight, ws = screen.screenWidth;
  if (!ScreenLayoutValid(screen) || backBuffer == nullptr) return;
  if (int64_t{view.offsetX} - view.drawnOffsetX > ws - 1) view.offsetX = view.drawnOffsetX + ws - 1;
  if (int64_t{view.drawnOffsetX} - view.offsetX > ws - 1)
    view.offsetX = view.drawnOffsetX - (ws - 1);
  int left = std::max(view.offsetX, 0);
  int right = Clamp64(std::min<int64_t>(int64_t{view.offsetX} + view.displayWidth - 1, ws - 1));
  const int top = std::max(view.drawnOffsetY, 0);
  const int bottom =
      Clamp64(std::min<int64_t>(int64_t{view.drawnOffsetY} + view.displayHeight - 1, hs - 1));
  const int d = view.drawnOffsetX - view.offsetX;
  bool band = false;
  if (d > 0 && int64_t{right} + d > ws - 1) {
    right = ws - 1 - d;
    band = true;
  }
  if (d < 0 && int64_t{left} + d < 0) {
    left = -d;
    band = true;
  }
  // Within a row the source and destination columns overlap; memmove copies as if through a
  // temporary, which is what moving left to right (d > 0) or right to left (d < 0) achieves.
  if (left <= right && d != 0) {
    for (int y = top; y <= bottom; ++y) {
      MovePixels(screen, backBuffer, left, y, left + d, y, right - left + 1);
    }
  }
  view.drawnOffsetX = view.offsetX;
  if (band) {
    // The band goes where the rest of the picture is now: at the rows last drawn. (Computing
    // the visible area with the new offsetY would record it as drawn before ScrollViewY has
    // moved anything, and ScrollViewY would then be skipped.)
    ViewState at = view;
    at.offsetY = view.drawnOffsetY;
    ComputeVisibleArea(at, screen);
    if (d > 0) {
      at.firstColumn = Clamp64(int64_t{right} - view.offsetX);
    } else {
      at.lastColumn = Clamp64(int64_t{left} - view.offsetX);
    }
    ResampleView(at, screen, backBuffer, source, imageWidth, imageHeight);
    view.firstColumn = at.firstColumn;
    view.lastColumn = at.lastColumn;
    view.firstRow = at.firstRow;
    view.lastRow = at.lastRow;
  }
}

}  // namespace kelvaro
