#include "formats/bmp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "core/color_key.h"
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

}  // namespace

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

BmpReadResult ReadBmpImage(File& file, ImageBuffers& buffers, int& bitCount) {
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
  if (!AllocateImage(buffers, width, height)) return {BmpReadError::kOutOfMemory};

  const int64_t stride = BmpRowStride(width, bits);
  // Each stored row, padding included, is read into the line buffer: its (width + 1) x 4 bytes
  // hold the longest stride, 3 x width rounded up to a multiple of 4.
  const size_t rowBytes = static_cast<size_t>(stride);
  uint8_t* row = buffers.lineBuffer.data();
  const int64_t fileLength = file.Length();
  // Pixel bytes (padding not counted) that lay past the end of the file.
  const size_t dataBytes = static_cast<size_t>(width) * static_cast<size_t>(bits / 8);
  int64_t missing = 0;
  file.Seek(dataOffset);
  for (int32_t k = 0; k < height; ++k) {
    const size_t got = file.Read(row, rowBytes);
    if (got < dataBytes) missing += static_cast<int64_t>(dataBytes - got);
    uint32_t* dst = buffers.image.Row(topDown ? k : height - 1 - k);
    const uint8_t* src = row;
    if (bits == 24) {
      for (int32_t c = 0; c < width; ++c, src += 3) {
        dst[c] = static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 |
                 static_cast<uint32_t>(src[2]) << 16;
      }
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
                        const uint32_t* colors) {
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

  // Rows are written in batches to keep the number of write calls low.
  const size_t rowBytes = static_cast<size_t>(stride);
  const size_t batchRows = std::max<size_t>(1, (size_t{1} << 20) / rowBytes);
  std::vector<uint8_t> batch(batchRows * rowBytes);
  // Index of the first palette entry holding each colorKey; colours not in the palette get
  // the entry count (mod 256), as a linear search would give.
  std::vector<uint8_t> firstIndex;
  if (bitCount == 8) {
    firstIndex.assign(size_t{1} << 18, static_cast<uint8_t>(paletteEntries));
    for (int i = paletteEntries - 1; i >= 0; --i) {
      if (palette[i] < (1u << 18)) firstIndex[palette[i]] = static_cast<uint8_t>(i);
    }
  }
  size_t filled = 0;
  for (int r = height - 1; r >= 0; --r) {
    uint8_t* dst = batch.data() + filled * rowBytes;
    const uint32_t* src = source.Row(r);
    if (bitCount == 24) {
      for (int c = 0; c < width; ++c) {
        uint32_t v = src[c];
        dst[3 * c] = static_cast<uint8_t>(v);
        dst[3 * c + 1] = static_cast<uint8_t>(v >> 8);
        dst[3 * c + 2] = static_cast<uint8_t>(v >> 16);
      }
      std::memset(dst + 3 * static_cast<size_t>(width), 0,
                  rowBytes - 3 * static_cast<size_t>(width));
    } else if (bitCount == 16) {
      for (int c = 0; c < width; ++c) {
        uint32_t v = src[c];
        uint32_t w = (v & 0xFF) / 8 + ((v >> 8) & 0xFF) / 8 * 32 + ((v >> 16) & 0xFF) / 8 * 1024;
        dst[2 * c] = static_cast<uint8_t>(w);
        dst[2 * c + 1] = static_cast<uint8_t>(w >> 8);
      }
      std::memset(dst + 2 * static_cast<size_t>(width), 0,
                  rowBytes - 2 * static_cast<size_t>(width));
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
      std::memset(dst + width, 0, rowBytes - static_cast<size_t>(width));
    }
    if (++filled == batchRows || r == 0) {
      if (!out.Write(batch.data(), filled * rowBytes)) return BmpWriteError::kWriteFailed;
      filled = 0;
    }
  }
  return BmpWriteError::kNone;
}

}  // namespace

BmpWriteError WriteBmpImage(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                            int bitCount, const uint32_t* palette, int paletteEntries,
                            const uint32_t* colors) {
  try {
    return WriteRows(out, source, width, height, bitCount, palette, paletteEntries, colors);
  } catch (const std::bad_alloc&) {
    return BmpWriteError::kOutOfMemory;
  }
}

}  // namespace kelvaro
