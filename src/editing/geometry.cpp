#include "editing/geometry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvaro {

namespace {

constexpr uint32_t kColorBits = 0x00FFFFFF;
constexpr uint32_t kFourthByte = 0xFF000000;

// The image's extent as far as the buffer really holds it (the main loop raises a size below
// 1 to 1 even when the buffers hold no pixel).
int UsableWidth(const ImageBuffers& b) { return std::min(b.imageWidth, b.image.width); }
int UsableHeight(const ImageBuffers& b) { return std::min(b.imageHeight, b.image.height); }

// A turn walks the image in strips of kTurnStrip new rows (old columns) by all new columns, in
// 4 x 4 blocks transposed in registers. Each new row of the strip is written left to right, a
// sequential stream; each step down the old rows reads kTurnStrip pixels of 4 rows at places no
// hardware prefetcher foresees, so they are prefetched kTurnPrefetchRows rows ahead. Measured on
// the 12 MP photo (CPU time, loaded 2-core machine): strips of 16 took 23 ms against 35 ms for
// 32 or 64, and the prefetch saved 4 ms; square 32 x 32 tiles took 33 ms, as did streaming
// stores.
constexpr int kTurnStrip = 16;
constexpr int kTurnPrefetchRows = 32;

// New (r, c) takes old (h - 1 - c, r) clockwise, old (c, w - 1 - r) anticlockwise.
inline uint32_t TurnedPixel(const ImageBuffer& from, int w, int h, int r, int c, bool clockwise) {
  return (clockwise ? from.Row(h - 1 - c)[r] : from.Row(c)[w - 1 - r]) & kColorBits;
}

#if defined(__SSE2__)
// Turns the 4 x 4 block whose new top-left pixel is (r, c), all of it inside the image: four
// source rows are loaded and transposed in registers (the same pixels TurnedPixel gives).
inline void TurnBlock(const ImageBuffer& from, int w, int h, ImageBuffer& to, int r, int c,
                      bool clockwise) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(kColorBits));
  __m128i v[4];
  for (int k = 0; k < 4; ++k) {
    // Clockwise: v[k] = old row h - 1 - c - k, columns r..r + 3; anticlockwise: old row c + k,
    // columns w - 4 - r..w - 1 - r.
    const uint32_t* src = clockwise ? from.Row(h - 1 - c - k) + r : from.Row(c + k) + (w - 4 - r);
    v[k] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), mask);
  }
  // Transpose: t[i] = {v0[i], v1[i], v2[i], v3[i]}.
  const __m128i a = _mm_unpacklo_epi32(v[0], v[1]), b = _mm_unpacklo_epi32(v[2], v[3]);
  const __m128i e = _mm_unpackhi_epi32(v[0], v[1]), f = _mm_unpackhi_epi32(v[2], v[3]);
  const __m128i t[4] = {_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b),
                        _mm_unpacklo_epi64(e, f), _mm_unpackhi_epi64(e, f)};
  // Clockwise new row r + j is t[j]; anticlockwise it is t[3 - j].
  for (int j = 0; j < 4; ++j)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to.Row(r + j) + c), t[clockwise ? j : 3 - j]);
}
#endif

// Writes the turned copy of the w x h image `from` into `to` (h columns, w rows).
void Turn(const ImageBuffer& from, int w, int h, ImageBuffer& to, bool clockwise) {
  for (int r0 = 0; r0 < w; r0 += kTurnStrip) {
    const int rEnd = std::min(r0 + kTurnStrip, w);
    int c = 0;
#if defined(__SSE2__)
    if (rEnd - r0 == kTurnStrip) {
      for (; c + 4 <= h; c += 4) {
        // The source rows a few blocks ahead: each is one read of kTurnStrip pixels at a
        // different place, which no hardware prefetcher foresees.
        if (c + kTurnPrefetchRows + 4 <= h) {
          for (int k = 0; k < 4; ++k) {
            const int ahead = c + kTurnPrefetchRows + k;
            const uint32_t* src =
                clockwise ? from.Row(h - 1 - ahead) + r0 : from.Row(ahead) + (w - r0 - kTurnStrip);
            _mm_prefetch(reinterpret_cast<const char*>(src), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(src + kTurnStrip - 1), _MM_HINT_T0);
          }
        }
        for (int r = r0; r < rEnd; r += 4) TurnBlock(from, w, h, to, r, c, clockwise);
      }
    }
#endif
    for (int r = r0; r < rEnd; ++r) {
      uint32_t* out = to.Row(r);
      for (int cc = c; cc < h; ++cc) out[cc] = TurnedPixel(from, w, h, r, cc, clockwise);
    }
  }
}

bool Rotate(ImageBuffers& b, bool clockwise) {
  const int w = b.imageWidth, h = b.imageHeight;
  if (w < 1 || h < 1 || w > b.image.width || h > b.image.height || !b.image.pixels.data())
    return false;
  if (!ImageSizeAllowed(h, w, b.pixelLimit)) return false;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);

  // Everything is allocated before anything changes, so a failure keeps the old image. Buffers
  // that already hold exactly w x h pixels (every buffer after the first turn) are used again
  // instead of fresh ones: freeing touched pages and faulting in new ones cost more than the
  // turn itself (a page fault took about 4 us on the shared test machine). The turned image goes
  // to the old working image's memory, where every pixel is written; the old image's memory
  // becomes the new working image, cleared.
  const bool reuseWorking =
      b.workingImage.pixels.data() != nullptr && b.workingImage.pixels.size() == count;
  const bool reuseImage = b.image.pixels.size() == count;
  ImageBuffer turned, working;
  ZeroBuffer<uint8_t> line, previous, column;
  if (!reuseWorking && !turned.Allocate(h, w)) return false;
  if (!reuseImage && !working.Allocate(h, w)) return false;
  const size_t lineBytes = (static_cast<size_t>(h) + 1) * 4;
  if (!line.Allocate(lineBytes) || !previous.Allocate(lineBytes) ||
      !column.Allocate(3 * static_cast<size_t>(w) + 1)) {
    return false;
  }
  if (reuseWorking) turned.pixels.swap(b.workingImage.pixels);
  turned.width = working.width = h;
  turned.height = working.height = w;

  Turn(b.image, w, h, turned, clockwise);

  if (reuseImage) {
    working.pixels.swap(b.image.pixels);
    std::memset(working.pixels.data(), 0, count * 4);
  }
  std::swap(b.image, turned);
  std::swap(b.workingImage, working);
  b.lineBuffer.swap(line);
  b.previousLineBuffer.swap(previous);
  b.columnBuffer.swap(column);
  b.imageWidth = b.allocatedWidth = h;
  b.imageHeight = b.allocatedHeight = w;
  return true;
}

}  // namespace

void FlipX(ImageBuffers& b) {
  const int w = UsableWidth(b), h = UsableHeight(b);
  if (w < 2 || h < 1 || b.lineBuffer.size() < static_cast<size_t>(w) * 4) return;
  uint32_t* line = reinterpret_cast<uint32_t*>(b.lineBuffer.data());
  for (int r = 0; r < h; ++r) {
    uint32_t* row = b.image.Row(r);
    std::memcpy(line, row, static_cast<size_t>(w) * 4);
    // Pixel c takes the colour of line[w - 1 - c].
    int c = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(static_cast<int>(kFourthByte));
    const __m128i colour = _mm_set1_epi32(static_cast<int>(kColorBits));
    for (; c + 4 <= w; c += 4) {
      const __m128i mirrored = _mm_shuffle_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + (w - 4 - c))), 0x1B);
      __m128i* out = reinterpret_cast<__m128i*>(row + c);
      const __m128i own = _mm_loadu_si128(out);
      _mm_storeu_si128(out,
                       _mm_or_si128(_mm_and_si128(own, keep), _mm_and_si128(mirrored, colour)));
    }
#endif
    for (; c < w; ++c) row[c] = (row[c] & kFourthByte) | (line[w - 1 - c] & kColorBits);
  }
}

void FlipY(ImageBuffers& b) {
  // Rows are exchanged pairwise, whole rows at a time: the same result as reversing every
  // column, without walking the image down its columns (one cache miss per pixel).
  const int w = UsableWidth(b), h = UsableHeight(b);
  if (w < 1) return;
  for (int r = 0; r < h / 2; ++r) {
    uint32_t* top = b.image.Row(r);
    uint32_t* bottom = b.image.Row(h - 1 - r);
    int c = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(static_cast<int>(kFourthByte));
    for (; c + 4 <= w; c += 4) {
      __m128i* tp = reinterpret_cast<__m128i*>(top + c);
      __m128i* bp = reinterpret_cast<__m128i*>(bottom + c);
      const __m128i t = _mm_loadu_si128(tp), u = _mm_loadu_si128(bp);
      // (t & keep) | (u & ~keep), and the other way round.
      _mm_storeu_si128(tp, _mm_or_si128(_mm_and_si128(t, keep), _mm_andnot_si128(keep, u)));
      _mm_storeu_si128(bp, _mm_or_si128(_mm_and_si128(u, keep), _mm_andnot_si128(keep, t)));
    }
#endif
    for (; c < w; ++c) {
      const uint32_t t = top[c], u = bottom[c];
      top[c] = (t & kFourthByte) | (u & kColorBits);
      bottom[c] = (u & kFourthByte) | (t & kColorBits);
    }
  }
}

bool RotateRight(ImageBuffers& buffers) { return Rotate(buffers, true); }
bool RotateLeft(ImageBuffers& buffers) { return Rotate(buffers, false); }

bool ClampEditRect(const ImageBuffers& b, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                   PixelRect& rect) {
  const int w = UsableWidth(b), h = UsableHeight(b);
  if (w < 1 || h < 1) return false;
  auto clampX = [&](int64_t x) { return static_cast<int>(std::clamp<int64_t>(x, 0, w - 1)); };
  auto clampY = [&](int64_t y) { return static_cast<int>(std::clamp<int64_t>(y, 0, h - 1)); };
  rect.left = std::min(clampX(x1), clampX(x2));
  rect.right = std::max(clampX(x1), clampX(x2));
  rect.top = std::min(clampY(y1), clampY(y2));
  rect.bottom = std::max(clampY(y1), clampY(y2));
  return rect.right - rect.left >= 1 && rect.bottom - rect.top >= 1;
}

bool CropImage(ImageBuffers& b, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  PixelRect rect;
  if (!ClampEditRect(b, x1, y1, x2, y2, rect)) return false;
  // Top row first and left to right: every source pixel lies at or after its destination in
  // memory, so none is overwritten before it has been read.
  const int columns = rect.right - rect.left + 1, rows = rect.bottom - rect.top + 1;
  for (int r = 0; r < rows; ++r) {
    const uint32_t* from = b.image.Row(rect.top + r) + rect.left;
    uint32_t* to = b.image.Row(r);
    for (int c = 0; c < columns; ++c) to[c] = (to[c] & kFourthByte) | (from[c] & kColorBits);
  }
  b.imageWidth = columns;
  b.imageHeight = rows;
  return true;
}

}  // namespace kelvaro
