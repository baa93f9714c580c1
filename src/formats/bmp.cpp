#include "formats/bmp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVARO_BMP_X86 1
#endif

#include "core/color_key.h"
#include "core/parallel.h"
#include "platform/atomic_file_writer.h"
#include "platform/file.h"

namespace kelvaro {

namespace {

// Offsets of the fields the reader uses (BITMAPFILEHEADER + BITMAPINFOHEADER).
constexpr int kPixelDataOffset = 10;
constexpr int kInfoHeaderSize = 14;
constexpr int kWidth = 18;
constexpr int kHeight = 22;
constexpr int kBitCount = 28;
constexpr int kCompression = 30;
constexpr int kFileHeaderBytes = 14;
constexpr int kHeaderBytes = 54;
// Rows are read and written in batches of about this many bytes.
constexpr size_t kBatchBytes = size_t{1} << 20;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// 24-bit rows: blue, green, red of each pixel, the fourth byte dropped.
void Pack24Plain(const uint32_t* src, uint8_t* dst, int width) {
  for (int c = 0; c < width; ++c) {
    const uint32_t v = src[c];
    dst[3 * c] = static_cast<uint8_t>(v);
    dst[3 * c + 1] = static_cast<uint8_t>(v >> 8);
    dst[3 * c + 2] = static_cast<uint8_t>(v >> 16);
  }
}

#if defined(KELVARO_BMP_X86)
// 16 pixels into 48 bytes: each group of 4 pixels shuffled to 12 bytes, the four groups joined
// into three full 16-byte stores (nothing written past the row's pixel bytes).
__attribute__((target("ssse3"))) int Pack24Ssse3Blocks(const uint32_t* src, uint8_t* dst,
                                                       int width) {
  const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int c = 0;
  for (; c + 16 <= width; c += 16) {
    const __m128i a =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c)), drop);
    const __m128i b =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c + 4)), drop);
    const __m128i m =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c + 8)), drop);
    const __m128i d =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c + 12)), drop);
    uint8_t* out = dst + 3 * c;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(m, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                     _mm_or_si128(_mm_srli_si128(m, 8), _mm_slli_si128(d, 4)));
  }
  return c;
}

__attribute__((target("ssse3"))) void Pack24Ssse3(const uint32_t* src, uint8_t* dst, int width) {
  const int c = Pack24Ssse3Blocks(src, dst, width);
  Pack24Plain(src + c, dst + 3 * c, width - c);
}

// 8 pixels per step: shuffled within each 128-bit lane to 12 bytes, the two halves brought
// together (24 bytes) and stored 32 bytes wide; the 8 bytes beyond are written over by the next
// step, so the step runs only while the 32 bytes lie inside the row's pixel bytes.
__attribute__((target("avx2"))) void Pack24Avx2(const uint32_t* src, uint8_t* dst, int width) {
  const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int c = 0;
  for (; c + 11 <= width; c += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * c),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, drop), join));
  }
  Pack24Ssse3(src + c, dst + 3 * c, width - c);
}
#endif

// Batches 0 .. count - 1 go through `first` and then `second` in order, using two buffers
// (slot b % 2); a stage returns false to stop everything. With threads of 2 or more the stage
// that `firstOnHelper` names runs on a second thread, so one batch is in one stage while the
// next is in the other. True when every batch went through both stages.
bool RunBatches(int count, int threads, bool firstOnHelper,
                const std::function<bool(int batch, int slot)>& first,
                const std::function<bool(int batch, int slot)>& second) {
  if (threads >= 2 && count >= 2) {
    RowProgress firstDone, secondDone;
    bool allDone = false;
    auto runFirst = [&] {
      for (int b = 0; b < count; ++b) {
        // The slot of batch b held batch b - 2, which must be through the second stage.
        if (b >= 2 && secondDone.WaitFor(b - 1) < b - 1) break;
        if (!first(b, b % 2)) break;
        firstDone.Publish(b + 1);
      }
      firstDone.Finish();
    };
    auto runSecond = [&] {
      int b = 0;
      for (; b < count; ++b) {
        if (firstDone.WaitFor(b + 1) < b + 1 || !second(b, b % 2)) break;
        secondDone.Publish(b + 1);
      }
      allDone = b == count;
      secondDone.Finish();
    };
    std::thread helper;
    try {
      helper = firstOnHelper ? std::thread(runFirst) : std::thread(runSecond);
    } catch (const std::system_error&) {
      // No second thread: everything on this one, below.
    }
    if (helper.joinable()) {
      if (firstOnHelper) {
        runSecond();
      } else {
        runFirst();
      }
      helper.join();
      return allDone;
    }
  }
  for (int b = 0; b < count; ++b)
    if (!first(b, 0) || !second(b, 0)) return false;
  return true;
}

// 24-bit rows back to pixels: blue, green, red, fourth byte 0.
void Unpack24(const uint8_t* src, uint32_t* dst, int width) {
  int c = 0;
  // Four bytes at a time while a fourth byte follows the pixel's three.
  for (; c + 1 < width; ++c, src += 3) {
    uint32_t v;
    std::memcpy(&v, src, 4);
    dst[c] = v & 0xFFFFFFu;
  }
  for (; c < width; ++c, src += 3) {
    dst[c] = static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 |
             static_cast<uint32_t>(src[2]) << 16;
  }
}

#if defined(KELVARO_BMP_X86)
// 4 pixels per step: 16 bytes loaded (12 used), shuffled to 4 pixels with a zero fourth byte;
// the step runs while the 16-byte load lies inside the row's pixel bytes.
__attribute__((target("ssse3"))) void Unpack24Ssse3(const uint8_t* src, uint32_t* dst, int width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int c = 0;
  for (; 3 * (c + 4) + 4 <= 3 * width; c += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), _mm_shuffle_epi8(v, spread));
  }
  Unpack24(src + 3 * c, dst + c, width - c);
}
#endif

using Unpack24Function = void (*)(const uint8_t*, uint32_t*, int);
using Pack24Function = void (*)(const uint32_t*, uint8_t*, int);

Pack24Function Pack24For(BmpPackPath path) {
  switch (path) {
#if defined(KELVARO_BMP_X86)
    case BmpPackPath::kSsse3:
      return Pack24Ssse3;
    case BmpPackPath::kAvx2:
      return Pack24Avx2;
#endif
    default:
      return Pack24Plain;
  }
}

// Chosen once, when the program starts.
const BmpPackPath kFastestPackPath = [] {
#if defined(KELVARO_BMP_X86)
  if (BmpPackPathAvailable(BmpPackPath::kAvx2)) return BmpPackPath::kAvx2;
  if (BmpPackPathAvailable(BmpPackPath::kSsse3)) return BmpPackPath::kSsse3;
#endif
  return BmpPackPath::kPlain;
}();
const Pack24Function kPack24 = Pack24For(kFastestPackPath);

Unpack24Function Unpack24For(BmpPackPath path) {
#if defined(KELVARO_BMP_X86)
  if (path != BmpPackPath::kPlain) return Unpack24Ssse3;
#endif
  (void)path;
  return Unpack24;
}
const Unpack24Function kUnpack24 = Unpack24For(kFastestPackPath);

}  // namespace

bool BmpPackPathAvailable(BmpPackPath path) {
#if defined(KELVARO_BMP_X86)
  __builtin_cpu_init();  // may run before the constructors that set up the feature flags
#endif
  switch (path) {
    case BmpPackPath::kPlain:
      return true;
#if defined(KELVARO_BMP_X86)
    case BmpPackPath::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case BmpPackPath::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3");
#endif
    default:
      return false;
  }
}

BmpPackPath BmpFastestPackPath() { return kFastestPackPath; }

void PackBmpRow24(BmpPackPath path, const uint32_t* src, uint8_t* dst, int width) {
  Pack24For(BmpPackPathAvailable(path) ? path : BmpPackPath::kPlain)(src, dst, width);
}

void UnpackBmpRow24(BmpPackPath path, const uint8_t* src, uint32_t* dst, int width) {
  Unpack24For(BmpPackPathAvailable(path) ? path : BmpPackPath::kPlain)(src, dst, width);
}

const char* BmpReadErrorText(BmpReadError error) {
  switch (error) {
    case BmpReadError::kNone:
      return "no error";
    case BmpReadError::kShortInfoHeader:
      return "BMP info header shorter than 40 bytes";
    case BmpReadError::kBadWidth:
      return "BMP width below 1";
    case BmpReadError::kBadHeight:
      return "BMP height of 0";
    case BmpReadError::kCompressed:
      return "compressed BMP not supported";
    case BmpReadError::kUnsupportedBitCount:
      return "BMP bit count other than 8, 16 or 24";
    case BmpReadError::kSizeTooLarge:
      return "image size too large";
    case BmpReadError::kOutOfMemory:
      return "out of memory";
  }
  return "unknown BMP error";
}

const char* BmpWriteErrorText(BmpWriteError error) {
  switch (error) {
    case BmpWriteError::kNone:
      return "no error";
    case BmpWriteError::kWriteFailed:
      return "write failed";
    case BmpWriteError::kOutOfMemory:
      return "out of memory";
  }
  return "unknown BMP error";
}

std::string BmpReadResultText(const BmpReadResult& result) {
  return result.error == BmpReadError::kSizeTooLarge && result.refused.Refused()
             ? SizeRefusalText(result.refused)
             : BmpReadErrorText(result.error);
}

BmpReadResult ReadBmpImage(File& file, ImageBuffers& buffers, int& bitCount, int threads) {
  uint8_t header[kHeaderBytes];
  file.Seek(0);
  file.Read(header, sizeof header);
  const uint32_t dataOffset = Le32(header + kPixelDataOffset);
  const uint32_t infoSize = Le32(header + kInfoHeaderSize);
  const int32_t width = static_cast<int32_t>(Le32(header + kWidth));
  const int32_t rawHeight = static_cast<int32_t>(Le32(header + kHeight));
  const int bits = header[kBitCount] | header[kBitCount + 1] << 8;
  const uint32_t compression = Le32(header + kCompression);

  if (infoSize < 40) return {BmpReadError::kShortInfoHeader};
  if (width < 1) return {BmpReadError::kBadWidth};
  if (rawHeight == 0 || rawHeight == INT32_MIN) return {BmpReadError::kBadHeight};
  if (compression != 0) return {BmpReadError::kCompressed};
  if (bits != 8 && bits != 16 && bits != 24) return {BmpReadError::kUnsupportedBitCount};
  const bool topDown = rawHeight < 0;
  const int32_t height = topDown ? -rawHeight : rawHeight;
  if (!ImageSizeAllowed(width, height, buffers.pixelLimit)) {
    return {BmpReadError::kSizeTooLarge, RefuseSize(width, height, buffers.pixelLimit)};
  }

  // The colour table follows the info header, whatever its length.
  uint8_t colorTable[1024];
  if (bits == 8) {
    file.Seek(int64_t{kFileHeaderBytes} + infoSize);
    file.Read(colorTable, sizeof colorTable);
  }

  // Stored rows, padding included, are read in batches of about 1 MiB straight into one of two
  // staging buffers and unpacked from there into their image rows (on a second thread, when
  // there is one, while the next batch is read).
  const int64_t stride = BmpRowStride(width, bits);
  const size_t rowBytes = static_cast<size_t>(stride);
  const int batchRows = static_cast<int>(
      std::min<int64_t>(height, std::max<int64_t>(1, static_cast<int64_t>(kBatchBytes) / stride)));
  const int batches = (height + batchRows - 1) / batchRows;
  // A row longer than a batch is read a row at a time into the line buffer ((width + 1) x 4
  // bytes hold the longest stride), on one thread: no memory beyond the image's for it.
  const bool rowByRow = rowBytes > kBatchBytes;
  if (rowByRow) threads = 1;
  std::vector<uint8_t> staging[2];
  try {
    if (!rowByRow) staging[0].resize(static_cast<size_t>(batchRows) * rowBytes);
    if (threads >= 2 && batches >= 2) staging[1].resize(staging[0].size());
  } catch (const std::bad_alloc&) {
    return {BmpReadError::kOutOfMemory};
  }
  if (!AllocateImage(buffers, width, height)) return {BmpReadError::kOutOfMemory};
  uint8_t* const slots[2] = {rowByRow ? buffers.lineBuffer.data() : staging[0].data(),
                             staging[1].data()};

  const int64_t fileLength = file.Length();
  // Pixel bytes (padding not counted) that lay past the end of the file.
  const size_t dataBytes = static_cast<size_t>(width) * static_cast<size_t>(bits / 8);
  int64_t missing = 0;
  size_t got[2] = {};
  file.Seek(dataOffset);
  auto readBatch = [&](int b, int slot) {
    const int rows = std::min(batchRows, height - b * batchRows);
    got[slot] = file.Read(slots[slot], static_cast<size_t>(rows) * rowBytes);
    for (int i = 0; i < rows; ++i) {
      // The bytes of row i that came from the file.
      const size_t from = std::min(got[slot] - std::min(got[slot], i * rowBytes), rowBytes);
      if (from < dataBytes) missing += static_cast<int64_t>(dataBytes - from);
    }
    return true;
  };
  auto unpackBatch = [&](int b, int slot) {
    const int rows = std::min(batchRows, height - b * batchRows);
    for (int i = 0; i < rows; ++i) {
      const int32_t k = b * batchRows + i;
      uint32_t* dst = buffers.image.Row(topDown ? k : height - 1 - k);
      const uint8_t* src = slots[slot] + static_cast<size_t>(i) * rowBytes;
      if (bits == 24) {
        kUnpack24(src, dst, width);
      } else if (bits == 16) {
        for (int32_t c = 0; c < width; ++c, src += 2) {
          uint32_t v = static_cast<uint32_t>(src[0] | src[1] << 8);
          dst[c] = (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19;
        }
      } else {
        for (int32_t c = 0; c < width; ++c) {
          const uint8_t* e = colorTable + 4 * src[c];
          dst[c] = static_cast<uint32_t>(e[0]) | static_cast<uint32_t>(e[1]) << 8 |
                   static_cast<uint32_t>(e[2]) << 16;
        }
      }
    }
    return true;
  };
  RunBatches(batches, threads, false, readBatch, unpackBatch);
  if (dataOffset >= fileLength) {
    file.NoteDamage("pixel data offset " + std::to_string(dataOffset) +
                    " lies past the end of the file (" + std::to_string(fileLength) +
                    " bytes); the image is black");
  } else if (missing > 0) {
    file.NoteDamage("the file ends " + std::to_string(missing) + " bytes short of its " +
                    std::to_string(static_cast<int64_t>(dataBytes) * height) +
                    " bytes of pixel data; the rest is black");
  }
  bitCount = bits;
  return {BmpReadError::kNone};
}

namespace {

BmpWriteError WriteRows(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                        int bitCount, const uint32_t* palette, int paletteEntries,
                        const uint32_t* colors, int threads) {
  const int64_t stride = BmpRowStride(width, bitCount);
  const int64_t tableBytes = bitCount == 8 ? 1024 : 0;
  const int64_t imageBytes = stride * height;
  uint8_t header[kHeaderBytes] = {'B', 'M'};
  PutLe32(header + 2, static_cast<uint32_t>(kHeaderBytes + tableBytes + imageBytes));
  PutLe32(header + 10, static_cast<uint32_t>(kHeaderBytes + tableBytes));
  PutLe32(header + 14, 40);
  PutLe32(header + 18, static_cast<uint32_t>(width));
  PutLe32(header + 22, static_cast<uint32_t>(height));
  header[26] = 1;
  header[28] = static_cast<uint8_t>(bitCount);
  PutLe32(header + 34, static_cast<uint32_t>(imageBytes));
  PutLe32(header + 38, 3780);
  PutLe32(header + 42, 3780);
  if (!out.Write(header, sizeof header)) return BmpWriteError::kWriteFailed;

  if (bitCount == 8) {
    uint8_t table[1024];
    for (int i = 0; i < 256; ++i) {
      const uint32_t c = colors && i < paletteEntries ? colors[i] : ExpandColorKey(palette[i]);
      table[4 * i] = static_cast<uint8_t>(c);
      table[4 * i + 1] = static_cast<uint8_t>(c >> 8);
      table[4 * i + 2] = static_cast<uint8_t>(c >> 16);
      table[4 * i + 3] = 0;
    }
    if (!out.Write(table, sizeof table)) return BmpWriteError::kWriteFailed;
  }

  // Rows are written in batches of about 1 MiB, straight from the batch buffer.
  const size_t rowBytes = static_cast<size_t>(stride);
  const int batchRows = static_cast<int>(
      std::min<size_t>(static_cast<size_t>(height), std::max<size_t>(1, kBatchBytes / rowBytes)));
  const int batches = (height + batchRows - 1) / batchRows;
  // Index of the first palette entry holding each colorKey; colours not in the palette get
  // the entry count (mod 256), as a linear search would give.
  std::vector<uint8_t> firstIndex;
  if (bitCount == 8) {
    firstIndex.assign(size_t{1} << 18, static_cast<uint8_t>(paletteEntries));
    for (int i = paletteEntries - 1; i >= 0; --i) {
      if (palette[i] < (1u << 18)) firstIndex[palette[i]] = static_cast<uint8_t>(i);
    }
  }
  // Stored row k (bottom row first) of the image into dst, padding included.
  auto packRow = [&](int k, uint8_t* dst) {
    const uint32_t* src = source.Row(height - 1 - k);
    size_t used;
    if (bitCount == 24) {
      kPack24(src, dst, width);
      used = 3 * static_cast<size_t>(width);
    } else if (bitCount == 16) {
      for (int c = 0; c < width; ++c) {
        uint32_t v = src[c];
        uint32_t w = (v & 0xFF) / 8 + ((v >> 8) & 0xFF) / 8 * 32 + ((v >> 16) & 0xFF) / 8 * 1024;
        dst[2 * c] = static_cast<uint8_t>(w);
        dst[2 * c + 1] = static_cast<uint8_t>(w >> 8);
      }
      used = 2 * static_cast<size_t>(width);
    } else {
      for (int c = 0; c < width; ++c) {
        uint32_t v = src[c];
        uint32_t key = (v & 0xFF) / 4 + ((v >> 8) & 0xFF) / 4 * 64 + ((v >> 16) & 0xFF) / 4 * 4096;
        dst[c] = firstIndex[key];
        // Two 8-bit colours of one key: the exact one, when the first of the key is not it.
        if (colors && dst[c] < paletteEntries && colors[dst[c]] != (v & 0xFFFFFFu)) {
          for (int i = 0; i < paletteEntries; ++i)
            if (colors[i] == (v & 0xFFFFFFu)) {
              dst[c] = static_cast<uint8_t>(i);
              break;
            }
        }
      }
      used = static_cast<size_t>(width);
    }
    std::memset(dst + used, 0, rowBytes - used);
  };
  // Batch b into buf; returns its byte count.
  auto packBatch = [&](int b, uint8_t* buf) {
    const int first = b * batchRows, last = std::min(height, first + batchRows);
    for (int k = first; k < last; ++k) packRow(k, buf + static_cast<size_t>(k - first) * rowBytes);
    return static_cast<size_t>(last - first) * rowBytes;
  };

  // Packing (on the second thread, when there is one) runs a batch ahead of the writes.
  // A row longer than a batch: one buffer, one thread (no second row-sized buffer).
  if (rowBytes > kBatchBytes) threads = 1;
  std::vector<uint8_t> buffers[2];
  buffers[0].resize(static_cast<size_t>(batchRows) * rowBytes);
  if (threads >= 2 && batches >= 2) buffers[1].resize(buffers[0].size());
  size_t bytes[2] = {};
  const bool written = RunBatches(
      batches, threads, true,
      [&](int b, int slot) {
        bytes[slot] = packBatch(b, buffers[slot].data());
        return true;
      },
      [&](int, int slot) { return out.WriteUnbuffered(buffers[slot].data(), bytes[slot]); });
  if (!written) return BmpWriteError::kWriteFailed;
  return BmpWriteError::kNone;
}

}  // namespace

BmpWriteError WriteBmpImage(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                            int bitCount, const uint32_t* palette, int paletteEntries,
                            const uint32_t* colors, int threads) {
  try {
    return WriteRows(out, source, width, height, bitCount, palette, paletteEntries, colors,
                     threads);
  } catch (const std::bad_alloc&) {
    return BmpWriteError::kOutOfMemory;
  }
}

}  // namespace kelvaro
