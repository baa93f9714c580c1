#include "formats/png_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parallel.h"
#include "formats/inflate.h"
#include "formats/inflate_reference.h"

namespace kelvaro {

namespace {

// PNG standard 9.4: the Paeth predictor; ties go to a, then b, then c.
inline int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

#if defined(__SSE2__)
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

inline __m128i IfThenElse(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// PNG standard 9.4, Paeth, one pixel of 3 or 4 bytes per step with the bytes side by side in 16-bit
// lanes (as libpng's SSE2 filters do). Every load and store is 4 bytes wide, so a 3-byte step
// runs only while byte j + 3 lies before `to`, and it writes the fourth byte back unchanged.
// Returns where it stopped; the plain loop finishes the row.
template <int kBpp>
int64_t PaethSse2(uint8_t* x, const uint8_t* up, int64_t j, int64_t to) {
  __m128i a = Load4(x + j - kBpp);
  __m128i c = Load4(up + j - kBpp);
  for (; j + 4 <= to; j += kBpp) {
    const __m128i b = Load4(up + j);
    int32_t raw;
    std::memcpy(&raw, x + j, 4);
    const __m128i d = _mm_cvtsi32_si128(raw);
    const __m128i pa = Abs16(_mm_sub_epi16(b, c));
    const __m128i pb = Abs16(_mm_sub_epi16(a, c));
    const __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i predictor = IfThenElse(_mm_cmpeq_epi16(pa, smallest), a,
                                         IfThenElse(_mm_cmpeq_epi16(pb, smallest), b, c));
    const __m128i sum = _mm_add_epi8(d, _mm_packus_epi16(predictor, predictor));
    int32_t out = _mm_cvtsi128_si32(sum);
    if (kBpp == 3) out = (out & 0x00FFFFFF) | (raw & static_cast<int32_t>(0xFF000000u));
    std::memcpy(x + j, &out, 4);
    a = _mm_unpacklo_epi8(sum, _mm_setzero_si128());
    c = b;
  }
  return j;
}
#endif

// The fast unfilter for a fixed number of bytes per pixel: whole pixels at a time, the left and
// upper-left bytes carried in registers (no store-to-load round trip per byte). Bytes before
// the first whole pixel and after the last one go through the plain loop.
template <int kBpp>
void UnfilterFixed(uint8_t filterType, uint8_t* x, const uint8_t* up, int64_t from, int64_t to) {
  int64_t head = std::min<int64_t>(to, (from + kBpp - 1) / kBpp * kBpp);
  UnfilterScanlinePlain(filterType, kBpp, x, up, from, head);
  int64_t j = head;
  int a[kBpp], c[kBpp];
  for (int k = 0; k < kBpp; ++k) {
    a[k] = x[j - kBpp + k];
    c[k] = up[j - kBpp + k];
  }
  switch (filterType) {
    case 1:
      for (; j + kBpp <= to; j += kBpp) {
        for (int k = 0; k < kBpp; ++k) a[k] = x[j + k] = static_cast<uint8_t>(x[j + k] + a[k]);
      }
      break;
    case 2:
      for (; j < to; ++j) x[j] = static_cast<uint8_t>(x[j] + up[j]);
      break;
    case 3:
      for (; j + kBpp <= to; j += kBpp) {
        for (int k = 0; k < kBpp; ++k)
          a[k] = x[j + k] = static_cast<uint8_t>(x[j + k] + ((a[k] + up[j + k]) >> 1));
      }
      break;
    case 4:
#if defined(__SSE2__)
      if constexpr (kBpp == 3 || kBpp == 4) {
        j = PaethSse2<kBpp>(x, up, j, to);
        break;
      }
#endif
      for (; j + kBpp <= to; j += kBpp) {
        for (int k = 0; k < kBpp; ++k) {
          const int b = up[j + k];
          a[k] = x[j + k] = static_cast<uint8_t>(x[j + k] + Paeth(a[k], b, c[k]));
          c[k] = b;
        }
      }
      break;
    default:
      return;
  }
  UnfilterScanlinePlain(filterType, kBpp, x, up, j, to);
}

constexpr int kBlockSize = 4096;

// The file is read through one 4096-byte block buffer, as the loaders of this program do. When
// the buffer is used up and a byte is needed, the end of the file ends the load; otherwise the
// next block is read (a short last block is completed with zero bytes). Reading starts at
// offset 8: the signature bytes after the first two are not compared.
struct ChunkReader {
  File& file;
  uint8_t fileReadBuffer[kBlockSize] = {};
  int bufferPosition = kBlockSize;
  int32_t chunkRemaining = 0;  // bytes of the current chunk not yet consumed
  uint8_t chunkType[4] = {};
  PngError failure = PngError::kNone;  // why the last read failed
  int blockBytes = kBlockSize;         // how many bytes of the block came from the file
  bool usedZeroFill = false;           // a byte past the end of the file has been consumed

  explicit ChunkReader(File& f) : file(f) {}

  bool RefillBlock() {
    if (file.AtEnd()) {
      failure = PngError::kFileEnded;
      return false;
    }
    blockBytes = static_cast<int>(file.Read(fileReadBuffer, kBlockSize));
    bufferPosition = 0;
    return true;
  }

  // Records whether the consumed bytes reach into the zero fill after the file's end.
  void NoteConsumed() {
    if (bufferPosition > blockBytes) usedZeroFill = true;
  }

  bool RawByte(uint8_t& b) {
    if (bufferPosition == kBlockSize && !RefillBlock()) return false;
    b = fileReadBuffer[bufferPosition++];
    NoteConsumed();
    return true;
  }

  bool Read32(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!RawByte(b)) return false;
      v = v << 8 | b;
    }
    return true;
  }

  bool Skip(int64_t n) {
    while (n > 0) {
      if (bufferPosition == kBlockSize && !RefillBlock()) return false;
      int64_t k = std::min<int64_t>(n, kBlockSize - bufferPosition);
      bufferPosition += static_cast<int>(k);
      NoteConsumed();
      n -= k;
    }
    return true;
  }

  // Length and type of the next chunk. A length of 2^31 or more is not a PNG length (PNG standard
  // 5.3) and fails the load.
  bool ReadChunkHeader() {
    uint32_t length;
    if (!Read32(length)) return false;
    if (length >= 0x80000000u) {
      failure = PngError::kChunkTooLong;
      return false;
    }
    chunkRemaining = static_cast<int32_t>(length);
    for (uint8_t& b : chunkType) {
      if (!RawByte(b)) return false;
    }
    return true;
  }

  bool TypeIs(const char* name) const { return std::memcmp(chunkType, name, 4) == 0; }
};

// The zlib stream as the inflate decoder sees it: the data of consecutive IDAT chunks, other
// chunks between them skipped. A run handed out is already counted as consumed; Sync gives back
// what the decoder did not use.
class IdatSource final : public InflateSource {
 public:
  explicit IdatSource(ChunkReader& reader) : reader_(reader) {}

  bool Refill() override {
    // The run handed out before has been used up.
    reader_.NoteConsumed();
    // An IDAT chunk of length 0 holds no data; the stream goes on in the next one.
    while (reader_.chunkRemaining == 0) {
      if (!NextDataChunk()) return false;
    }
    if (reader_.bufferPosition == kBlockSize && !reader_.RefillBlock()) return false;
    int n = std::min(reader_.chunkRemaining, kBlockSize - reader_.bufferPosition);
    next = reader_.fileReadBuffer + reader_.bufferPosition;
    end = next + n;
    reader_.bufferPosition += n;
    reader_.chunkRemaining -= n;
    return true;
  }

  void Sync() {
    int unused = static_cast<int>(end - next);
    reader_.bufferPosition -= unused;
    reader_.chunkRemaining += unused;
    next = end = nullptr;
    reader_.NoteConsumed();
  }

 private:
  // Finishes the current chunk (its CRC) and walks to the next IDAT chunk, skipping the data
  // and CRC of every other chunk on the way (IEND included: data missing after it runs into the
  // end of the file).
  bool NextDataChunk() {
    uint32_t crc;
    if (!reader_.Read32(crc)) return false;
    for (;;) {
      if (!reader_.ReadChunkHeader()) return false;
      if (reader_.TypeIs("IDAT")) return true;
      if (!reader_.Skip(reader_.chunkRemaining) || !reader_.Read32(crc)) return false;
    }
  }

  ChunkReader& reader_;
};

// How the bytes of one pixel (or of several pixels, below 8 bits) become image pixels.
enum class PixelFormat {
  kGrey8,
  kGreyAlpha8,
  kRgb8,
  kRgba8,
  kPalette8,
  kGreySub,
  kPaletteSub,  // 1, 2 or 4 bits per pixel, first pixel in the high bits
  kGrey16,
  kGreyAlpha16,
  kRgb16,
  kRgba16,
};

struct Pass {
  int xStart, yStart, xStep, yStep;
};

// PNG standard 8.2: the seven Adam7 passes.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWholeImage = {0, 0, 1, 1};

// Receives the decompressed stream and turns it into pixels as it arrives: the filter byte,
// then the scanline bytes, reconstructed in place (PNG standard 9) and written out pixel by pixel,
// so a stream that stops anywhere leaves every completed pixel in the image.
//
// Scanline layout: positions 0 .. filterBpp - 1 of both line buffers are never written and stay
// 0 (the bytes left of the first pixel); data byte j sits at filterBpp + j.
class ScanlineSink final : public InflateSink {
 public:
  ScanlineSink(ImageBuffers& buffers, const PngDecoderState& state, PngDecoderKind kind)
      : buffers_(buffers), state_(state), kind_(kind) {}
  ScanlineSink(const ScanlineSink&) = delete;
  ScanlineSink& operator=(const ScanlineSink&) = delete;
  ~ScanlineSink() {
    if (worker_.joinable()) {
      produced_.Finish();
      worker_.join();
    }
  }

  // Sets up the layout from IHDR. Returns false when the scanline buffers cannot be had.
  bool Start(int bitDepth, int colorType, int interlace) {
    passCount_ = 1;
    passes_[0] = kWholeImage;
    if (AllowedCombination(bitDepth, colorType)) {
      SetStandardLayout(bitDepth, colorType, interlace);
    } else {
      SetFallbackLayout(bitDepth, colorType);
    }
    const int64_t maxRowBytes = CountStreamBytes();
    if (!AttachLineBuffers(static_cast<size_t>(filterBpp_ + maxRowBytes))) return false;
    pass_ = -1;
    NextPass();
    return true;
  }

  int64_t Remaining() const { return remaining_; }

  void Write(const uint8_t* data, size_t size) override {
    // The inflate output limit ends the stream at the last byte of the image; the check only
    // keeps a caller that ignores the limit inside the buffers.
    while (size > 0 && pass_ < passCount_) {
      if (!haveFilter_) {
        filterType_ = *data++;
        --size;
        --remaining_;
        haveFilter_ = true;
        received_ = 0;
        pixelsWritten_ = 0;
        continue;
      }
      const int64_t k = std::min<int64_t>(static_cast<int64_t>(size), rowBytes_ - received_);
      if (worker_.joinable()) {
        // Two threads: the raw row goes into its ring slot; the worker undoes the filter and
        // writes the pixels once the row is complete.
        if (received_ == 0) WaitForSlot();
        std::memcpy(Slot(rowInPass_) + filterBpp_ + received_, data, static_cast<size_t>(k));
        data += k;
        size -= static_cast<size_t>(k);
        remaining_ -= k;
        received_ += k;
        if (received_ == rowBytes_) {
          Slot(rowInPass_)[filterBpp_ + rowBytes_] = filterType_;
          haveFilter_ = false;
          received_ = 0;  // nothing of the next row yet (StopThreads reads it)
          produced_.Publish(static_cast<int>(++rowInPass_));
          if (rowInPass_ == passHeight_) pass_ = passCount_;  // image complete
        }
        continue;
      }
      std::memcpy(line_ + filterBpp_ + received_, data, static_cast<size_t>(k));
      data += k;
      size -= static_cast<size_t>(k);
      remaining_ -= k;
      Reconstruct(received_, received_ + k);
      received_ += k;
      WritePixels();
      if (received_ == rowBytes_) NextRow();
    }
  }

  // Before a stream is inflated: with `threads` of 2 or more, a non-interlaced image that has
  // not started gets a second thread that undoes the filters and writes the pixels of the rows
  // this one completes. Stays on one thread when the ring or the thread cannot be had.
  void StartThreads(int threads) {
    // Once per image: the row counters only go up.
    if (threadsTried_ || threads < 2 || passCount_ != 1 || pass_ != 0 || rowInPass_ != 0 ||
        haveFilter_ || passHeight_ < 2) {
      return;
    }
    threadsTried_ = true;
    slotBytes_ = filterBpp_ + rowBytes_ + 1;  // the zero bytes left of the row, the row, its filter
    // Rows too long for a few in the ring stay on one thread (no ring of three huge rows).
    if (slotBytes_ > kRingBytes / 4) return;
    slots_ = static_cast<int>(std::clamp<int64_t>(kRingBytes / slotBytes_, 2, kMaxRingRows));
    try {
      ring_.assign(static_cast<size_t>(slots_ + 1) * static_cast<size_t>(slotBytes_), 0);
      worker_ = std::thread([this] { UnfilterRows(); });
    } catch (const std::bad_alloc&) {
      ring_.clear();
    } catch (const std::system_error&) {
      ring_.clear();
    }
  }

  // After the stream: waits for the worker, then carries on as the one-thread path from the
  // row the stream stopped in (its bytes so far reconstructed and written here, as they would
  // have been on arrival).
  void StopThreads() {
    if (!worker_.joinable()) return;
    produced_.Finish();
    worker_.join();
    const int64_t r = rowInPass_;
    line_ = Slot(r);
    previous_ = r == 0 ? ZeroRow() : Slot(r - 1);
    if (pass_ < passCount_ && received_ > 0) {
      Reconstruct(0, received_);
      pixelsWritten_ = 0;
      WritePixels();
    }
  }

 private:
  // PNG standard 11.2.2: the allowed combinations of colour type and bit depth.
  static bool AllowedCombination(int bitDepth, int colorType) {
    const bool anyDepth =
        bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    switch (colorType) {
      case 0:
        return anyDepth;
      case 3:
        return anyDepth && bitDepth != 16;
      case 2:
      case 4:
      case 6:
        return bitDepth == 8 || bitDepth == 16;
      default:
        return false;
    }
  }

  // Samples per pixel of a colour type (1 for an unknown type, shown as grey).
  static int SamplesPerPixel(int colorType) {
    return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  }

  // An allowed combination: the pixel format of its depth and type, Adam7 when interlaced.
  void SetStandardLayout(int bitDepth, int colorType, int interlace) {
    bitDepth_ = bitDepth;
    bitsPerPixel_ = SamplesPerPixel(colorType) * bitDepth;
    filterBpp_ = std::max(1, bitsPerPixel_ / 8);
    if (bitDepth < 8) {
      format_ = colorType == 3 ? PixelFormat::kPaletteSub : PixelFormat::kGreySub;
    } else if (bitDepth == 8) {
      format_ = colorType == 0   ? PixelFormat::kGrey8
                : colorType == 2 ? PixelFormat::kRgb8
                : colorType == 3 ? PixelFormat::kPalette8
                : colorType == 4 ? PixelFormat::kGreyAlpha8
                                 : PixelFormat::kRgba8;
    } else {
      format_ = colorType == 0   ? PixelFormat::kGrey16
                : colorType == 2 ? PixelFormat::kRgb16
                : colorType == 4 ? PixelFormat::kGreyAlpha16
                                 : PixelFormat::kRgba16;
    }
    if (interlace == 1) {
      passCount_ = 7;
      for (int p = 0; p < 7; ++p) passes_[p] = kAdam7[p];
    }
    unitsOverride_ = -1;
  }

  // A combination PNG does not allow: each sample is taken as one byte, with the bytes per
  // pixel of the colour type; a bit depth of 4 still halves the number of pixels per row.
  // Interlacing is not looked at.
  void SetFallbackLayout(int bitDepth, int colorType) {
    bitDepth_ = 8;
    filterBpp_ = SamplesPerPixel(colorType);
    bitsPerPixel_ = filterBpp_ * 8;
    format_ = colorType == 2   ? PixelFormat::kRgb8
              : colorType == 3 ? PixelFormat::kPalette8
              : colorType == 4 ? PixelFormat::kGreyAlpha8
              : colorType == 6 ? PixelFormat::kRgba8
                               : PixelFormat::kGrey8;
    const int width = buffers_.imageWidth;
    unitsOverride_ = bitDepth == 4 ? (width + 1) / 2 : width;
  }

  // Sets remaining_ to the stream bytes of the whole image (a filter byte and the data of
  // every row of every non-empty pass) and returns the longest row's data bytes.
  int64_t CountStreamBytes() {
    remaining_ = 0;
    int64_t maxRowBytes = 0;
    for (int p = 0; p < passCount_; ++p) {
      int64_t w = PassWidth(p), h = PassHeight(p);
      if (w == 0 || h == 0) continue;
      remaining_ += h * (1 + RowBytes(w));
      maxRowBytes = std::max(maxRowBytes, RowBytes(w));
    }
    return maxRowBytes;
  }

  // The current and previous scanline: the image's shared line buffers when they are long
  // enough, else buffers of our own (16-bit samples need more than their (allocatedWidth + 1)
  // x 4 bytes). False when those cannot be had.
  bool AttachLineBuffers(size_t need) {
    if (need <= buffers_.lineBuffer.size() && need <= buffers_.previousLineBuffer.size()) {
      line_ = buffers_.lineBuffer.data();
      previous_ = buffers_.previousLineBuffer.data();
      return true;
    }
    try {
      ownLine_.assign(need, 0);
      ownPrevious_.assign(need, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    line_ = ownLine_.data();
    previous_ = ownPrevious_.data();
    return true;
  }

  int64_t PassWidth(int p) const {
    const Pass& q = passes_[p];
    if (unitsOverride_ >= 0) return unitsOverride_;
    int w = buffers_.imageWidth;
    return w > q.xStart ? (w - q.xStart + q.xStep - 1) / q.xStep : 0;
  }
  int64_t PassHeight(int p) const {
    const Pass& q = passes_[p];
    int h = buffers_.imageHeight;
    return h > q.yStart ? (h - q.yStart + q.yStep - 1) / q.yStep : 0;
  }
  int64_t RowBytes(int64_t pixels) const { return (pixels * bitsPerPixel_ + 7) / 8; }

  void NextPass() {
    for (++pass_; pass_ < passCount_; ++pass_) {
      passWidth_ = PassWidth(pass_);
      passHeight_ = PassHeight(pass_);
      if (passWidth_ > 0 && passHeight_ > 0) break;
    }
    if (pass_ >= passCount_) return;  // image complete
    rowBytes_ = RowBytes(passWidth_);
    rowInPass_ = 0;
    // The first row of a pass has no row above it (PNG standard 8.2): zeros.
    if (pass_ > 0) std::memset(previous_, 0, static_cast<size_t>(filterBpp_ + rowBytes_));
  }

  void NextRow() {
    haveFilter_ = false;
    if (++rowInPass_ == passHeight_) {
      NextPass();
    } else {
      std::swap(line_, previous_);
    }
  }

  void Reconstruct(int64_t from, int64_t to) {
    if (kind_ == PngDecoderKind::kFast) {
      UnfilterScanline(filterType_, filterBpp_, line_ + filterBpp_, previous_ + filterBpp_, from,
                       to);
    } else {
      UnfilterScanlinePlain(filterType_, filterBpp_, line_ + filterBpp_, previous_ + filterBpp_,
                            from, to);
    }
  }

  static uint32_t Grey(uint32_t v) { return v * 0x010101u; }
  static uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
  uint32_t PaletteColor(uint32_t index) const {
    const uint8_t* e = state_.palette[index];
    return Rgb(e[2], e[1], e[0]);
  }

  // Writes the pixels of the current row whose bytes have all arrived.
  void WritePixels() {
    int64_t available;
    if (bitsPerPixel_ < 8) {
      available = std::min<int64_t>(passWidth_, received_ * 8 / bitsPerPixel_);
    } else {
      available = received_ / (bitsPerPixel_ / 8);
    }
    if (available <= pixelsWritten_) return;
    const Pass& q = passes_[pass_];
    uint32_t* row =
        buffers_.image.Row(q.yStart + static_cast<int>(rowInPass_) * q.yStep) + q.xStart;
    ConvertPixels(line_ + filterBpp_, row, q.xStep, pixelsWritten_, available);
    pixelsWritten_ = available;
  }

  // Pixels [i, available) of reconstructed scanline bytes x into row[i * step].
  void ConvertPixels(const uint8_t* x, uint32_t* row, int64_t step, int64_t i,
                     int64_t available) const {
    switch (format_) {
      case PixelFormat::kGrey8:
        for (; i < available; ++i) row[i * step] = Grey(x[i]);
        break;
      case PixelFormat::kGreyAlpha8:
        for (; i < available; ++i) row[i * step] = Grey(x[2 * i]);
        break;
      case PixelFormat::kRgb8:
        for (; i < available; ++i) row[i * step] = Rgb(x[3 * i], x[3 * i + 1], x[3 * i + 2]);
        break;
      case PixelFormat::kRgba8:
        for (; i < available; ++i) row[i * step] = Rgb(x[4 * i], x[4 * i + 1], x[4 * i + 2]);
        break;
      case PixelFormat::kPalette8:
        for (; i < available; ++i) row[i * step] = PaletteColor(x[i]);
        break;
      case PixelFormat::kGreySub:
      case PixelFormat::kPaletteSub: {
        const int depth = bitDepth_;
        const uint32_t mask = (1u << depth) - 1;
        const uint32_t scale = 255 / mask;  // bit replication: 1 -> 255, 2 -> 85, 4 -> 17
        const int perByte = 8 / depth;
        for (; i < available; ++i) {
          const int shift = 8 - depth * (1 + static_cast<int>(i % perByte));
          const uint32_t sample = (x[i / perByte] >> shift) & mask;
          row[i * step] =
              format_ == PixelFormat::kGreySub ? Grey(sample * scale) : PaletteColor(sample);
        }
        break;
      }
      case PixelFormat::kGrey16:
        for (; i < available; ++i) row[i * step] = Grey(x[2 * i]);
        break;
      case PixelFormat::kGreyAlpha16:
        for (; i < available; ++i) row[i * step] = Grey(x[4 * i]);
        break;
      case PixelFormat::kRgb16:
        for (; i < available; ++i) row[i * step] = Rgb(x[6 * i], x[6 * i + 2], x[6 * i + 4]);
        break;
      case PixelFormat::kRgba16:
        for (; i < available; ++i) row[i * step] = Rgb(x[8 * i], x[8 * i + 2], x[8 * i + 4]);
        break;
    }
  }

  // The ring of raw rows between the two threads: slot s holds filterBpp_ zero bytes, the row's
  // data bytes and its filter type; the extra slot at the end is the zero row above row 0.
  static constexpr int64_t kRingBytes = int64_t{1} << 20;
  static constexpr int64_t kMaxRingRows = 256;
  uint8_t* Slot(int64_t row) {
    return ring_.data() + static_cast<size_t>(row % slots_) * static_cast<size_t>(slotBytes_);
  }
  uint8_t* ZeroRow() { return ring_.data() + static_cast<size_t>(slots_) * slotBytes_; }

  // The slot of row r held row r - slots_, which the worker reads as the row above r - slots_
  // + 1: it is free once that row is done.
  // A thread that has to wait asks for a few rows more than it needs, so that on a busy machine
  // the two threads wake each other once per group of rows rather than once per row. Safe: the
  // worker finishes every published row without waiting, and the ring holds slots_ - 1 rows
  // beyond the worker's.
  void WaitForSlot() {
    if (rowInPass_ < slots_) return;
    const int64_t need = rowInPass_ - slots_ + 2;
    if (consumed_.Published() >= need) return;
    consumed_.WaitFor(static_cast<int>(need + std::max(0, slots_ / 4 - 1)));
  }

  // The second thread: each complete row in order, unfiltered in its slot against the row
  // above, then converted into the image.
  void UnfilterRows() {
    int64_t available = 0;
    for (int64_t r = 0; r < passHeight_; ++r) {
      if (available < r + 1) available = produced_.Published();
      if (available < r + 1) {
        const int64_t want = std::min(passHeight_, r + std::max(1, slots_ / 4));
        available = produced_.WaitFor(static_cast<int>(want));
        if (available < r + 1) break;
      }
      uint8_t* x = Slot(r) + filterBpp_;
      const uint8_t* up = (r == 0 ? ZeroRow() : Slot(r - 1)) + filterBpp_;
      const uint8_t filter = x[rowBytes_];
      if (kind_ == PngDecoderKind::kFast) {
        UnfilterScanline(filter, filterBpp_, x, up, 0, rowBytes_);
      } else {
        UnfilterScanlinePlain(filter, filterBpp_, x, up, 0, rowBytes_);
      }
      ConvertPixels(x, buffers_.image.Row(static_cast<int>(r)), 1, 0, passWidth_);
      consumed_.Publish(static_cast<int>(r + 1));
    }
  }

  ImageBuffers& buffers_;
  const PngDecoderState& state_;
  PngDecoderKind kind_;
  PixelFormat format_ = PixelFormat::kGrey8;
  int bitDepth_ = 8;
  int bitsPerPixel_ = 8;
  int filterBpp_ = 1;
  int unitsOverride_ = -1;  // pixels per row for the combinations PNG does not allow
  Pass passes_[7] = {};
  int passCount_ = 1;
  int pass_ = 0;
  int64_t passWidth_ = 0, passHeight_ = 0, rowBytes_ = 0, rowInPass_ = 0;
  bool haveFilter_ = false;
  uint8_t filterType_ = 0;
  int64_t received_ = 0;       // data bytes of the current row so far
  int64_t pixelsWritten_ = 0;  // pixels of the current row already in the image
  int64_t remaining_ = 0;      // stream bytes until the image is complete
  uint8_t* line_ = nullptr;
  uint8_t* previous_ = nullptr;
  std::vector<uint8_t> ownLine_, ownPrevious_;
  // The two-thread path (StartThreads .. StopThreads).
  std::vector<uint8_t> ring_;
  int64_t slotBytes_ = 0;
  int slots_ = 0;
  RowProgress produced_;  // rows whose raw bytes are complete in the ring
  RowProgress consumed_;  // rows unfiltered and written by the worker
  std::thread worker_;
  bool threadsTried_ = false;
};

struct PngDecoder {
  ChunkReader reader;
  IdatSource source;
  ScanlineSink scanlines;
  PngDecoderState& state;
  ImageBuffers& buffers;
  PngDecoderKind decoderKind;
  int threads;
  std::unique_ptr<Inflater> inflater;
  std::unique_ptr<ReferenceInflater> referenceInflater;
  bool haveHeader = false;
  PngResult result;  // the failure found by the decoder itself; read failures are in `reader`

  bool Fail(PngError error) {
    result.error = error;
    return false;
  }

  PngDecoder(File& file, ImageBuffers& b, PngDecoderState& s, PngDecoderKind kind, int t)
      : reader(file),
        source(reader),
        scanlines(b, s, kind),
        state(s),
        buffers(b),
        decoderKind(kind),
        threads(t) {}

  bool ReadPalette() {
    const int n = std::min(reader.chunkRemaining, 768);
    uint8_t* bytes = &state.palette[0][0];
    for (int i = 0; i < n; ++i) {
      if (!reader.RawByte(bytes[i])) return false;
    }
    for (auto& entry : state.palette) std::swap(entry[0], entry[2]);
    reader.chunkRemaining -= n;
    return true;
  }

  bool ReadHeader() {
    if (haveHeader) return Fail(PngError::kSecondHeader);
    uint32_t width, height;
    if (!reader.Read32(width) || !reader.Read32(height)) return false;
    if (static_cast<int32_t>(width) < 1 || static_cast<int32_t>(height) < 1) {
      return Fail(PngError::kBadImageSize);
    }
    if (!ImageSizeAllowed(width, height, buffers.pixelLimit)) {
      result.refused = RefuseSize(width, height, buffers.pixelLimit);
      return Fail(PngError::kSizeTooLarge);
    }
    if (!AllocateImage(buffers, static_cast<int>(width), static_cast<int>(height))) {
      return Fail(PngError::kOutOfMemory);
    }
    uint8_t bitDepth, colorType;
    if (!reader.RawByte(bitDepth) || !reader.RawByte(colorType)) return false;
    reader.chunkRemaining -= 10;
    uint8_t interlace = 0;
    if (reader.chunkRemaining >= 3) {  // compression, filter and interlace method
      uint8_t unused;
      if (!reader.RawByte(unused) || !reader.RawByte(unused) || !reader.RawByte(interlace))
        return false;
      reader.chunkRemaining -= 3;
    }
    haveHeader = true;
    if (!scanlines.Start(bitDepth, colorType, interlace)) return Fail(PngError::kOutOfMemory);
    return true;
  }

  // Returns 1 when the image is complete, 0 when the stream ended first, -1 on failure.
  int Inflate() {
    InflateResult inflateResult;
    InflateError inflateError;
    try {
      if (decoderKind == PngDecoderKind::kFast) {
        if (!inflater) inflater = std::make_unique<Inflater>();
        scanlines.StartThreads(threads);
        inflateResult = inflater->InflateStream(source, scanlines, scanlines.Remaining());
        inflateError = inflater->error();
      } else {
        if (!referenceInflater) referenceInflater = std::make_unique<ReferenceInflater>();
        scanlines.StartThreads(threads);
        inflateResult = referenceInflater->InflateStream(source, scanlines, scanlines.Remaining());
        inflateError = referenceInflater->error();
      }
    } catch (const std::bad_alloc&) {
      scanlines.StopThreads();
      Fail(PngError::kOutOfMemory);
      return -1;
    }
    scanlines.StopThreads();
    source.Sync();
    if (inflateResult == InflateResult::kOutputLimit) return 1;
    if (inflateResult == InflateResult::kDataError) {
      if (inflateError == InflateError::kInputEnded) {
        // The chunk walk between IDAT chunks failed: a chunk length out of range, or the end
        // of the file inside the compressed data.
        Fail(reader.failure == PngError::kChunkTooLong ? PngError::kChunkTooLong
                                                       : PngError::kDataEnded);
      } else {
        Fail(PngError::kCompressedData);
        result.inflateError = inflateError;
      }
      return -1;
    }
    return 0;
  }

  // The image is complete. A file that was cut loads all the same (the block reader fills it
  // up with zero bytes), with a note of what was missing: the end of the image data, when the
  // rows were completed from the fill, or else the IEND chunk, looked for past the chunks that
  // follow the image data.
  bool FinishAfterImage() {
    if (reader.usedZeroFill) {
      reader.file.NoteDamage(
          "the file ends inside the image data; the rows from there on are decoded from zero "
          "bytes");
      return true;
    }
    uint32_t crc;
    bool ok = reader.Skip(reader.chunkRemaining) && reader.Read32(crc);
    while (ok && !reader.usedZeroFill) {
      ok = reader.ReadChunkHeader();
      if (ok && !reader.usedZeroFill && reader.TypeIs("IEND")) return true;
      ok = ok && reader.Skip(reader.chunkRemaining) && reader.Read32(crc);
    }
    reader.file.NoteDamage("the file ends before its IEND chunk");
    return true;
  }

  bool Run() {
    reader.file.Seek(8);
    for (;;) {
      if (!reader.ReadChunkHeader()) return false;
      if (reader.TypeIs("PLTE") && !ReadPalette()) return false;
      if (reader.TypeIs("IHDR") && !ReadHeader()) return false;
      if (reader.TypeIs("IDAT")) {
        if (!haveHeader) return Fail(PngError::kDataBeforeHeader);
        int done = Inflate();
        if (done < 0) return false;
        if (done > 0) return FinishAfterImage();
      }
      if (reader.TypeIs("IEND")) {
        if (haveHeader && scanlines.Remaining() > 0) {
          reader.file.NoteDamage("the image data end " + std::to_string(scanlines.Remaining()) +
                                 " bytes before the image is complete; the rest is black");
        }
        return true;
      }
      uint32_t crc;
      if (!reader.Skip(reader.chunkRemaining) || !reader.Read32(crc)) return false;
    }
  }
};

}  // namespace

void UnfilterScanlinePlain(uint8_t filterType, int bpp, uint8_t* x, const uint8_t* up, int64_t from,
                           int64_t to) {
  for (int64_t j = from; j < to; ++j) {
    const int a = x[j - bpp], b = up[j], c = up[j - bpp];
    int predictor = 0;
    switch (filterType) {
      case 1:
        predictor = a;
        break;
      case 2:
        predictor = b;
        break;
      case 3:
        predictor = (a + b) / 2;
        break;
      case 4:
        predictor = Paeth(a, b, c);
        break;
      default:
        break;  // 0 and unknown types: the byte as it is
    }
    x[j] = static_cast<uint8_t>(x[j] + predictor);
  }
}

void UnfilterScanline(uint8_t filterType, int bpp, uint8_t* x, const uint8_t* up, int64_t from,
                      int64_t to) {
  if (filterType == 0 || filterType > 4 || from >= to) return;
  switch (bpp) {
    case 1:
      return UnfilterFixed<1>(filterType, x, up, from, to);
    case 2:
      return UnfilterFixed<2>(filterType, x, up, from, to);
    case 3:
      return UnfilterFixed<3>(filterType, x, up, from, to);
    case 4:
      return UnfilterFixed<4>(filterType, x, up, from, to);
    case 6:
      return UnfilterFixed<6>(filterType, x, up, from, to);
    case 8:
      return UnfilterFixed<8>(filterType, x, up, from, to);
    default:
      return UnfilterScanlinePlain(filterType, bpp, x, up, from, to);
  }
}

const char* PngErrorText(PngError error) {
  switch (error) {
    case PngError::kNone:
      return "no error";
    case PngError::kFileEnded:
      return "file ended early";
    case PngError::kChunkTooLong:
      return "chunk length of 2^31 or more";
    case PngError::kSecondHeader:
      return "second IHDR chunk";
    case PngError::kDataBeforeHeader:
      return "IDAT chunk before IHDR";
    case PngError::kBadImageSize:
      return "image width or height of 0";
    case PngError::kSizeTooLarge:
      return "image size too large";
    case PngError::kOutOfMemory:
      return "out of memory";
    case PngError::kDataEnded:
      return "IDAT data ended early";
    case PngError::kCompressedData:
      return "invalid IDAT data";
  }
  return "unknown PNG error";
}

std::string PngResultText(const PngResult& result) {
  if (result.error == PngError::kSizeTooLarge && result.refused.Refused())
    return SizeRefusalText(result.refused);
  std::string text = PngErrorText(result.error);
  if (result.error == PngError::kCompressedData) {
    text += ": ";
    text += InflateErrorText(result.inflateError);
  }
  return text;
}

PngResult DecodePngImage(File& file, ImageBuffers& buffers, PngDecoderState& state,
                         PngDecoderKind decoderKind, int threads) {
  std::unique_ptr<PngDecoder> decoder;
  try {
    decoder = std::make_unique<PngDecoder>(file, buffers, state, decoderKind, threads);
  } catch (const std::bad_alloc&) {
    return {PngError::kOutOfMemory, InflateError::kNone, {}};
  }
  if (decoder->Run()) return {};
  PngResult result = decoder->result;
  if (result.error == PngError::kNone) result.error = decoder->reader.failure;
  // Every failing read names its reason; this keeps a failure from ever reading as success.
  if (result.error == PngError::kNone) result.error = PngError::kFileEnded;
  return result;
}

}  // namespace kelvaro
