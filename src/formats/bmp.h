// BMP reading and writing: uncompressed 8-bit (colour table), 16-bit (5-5-5) and 24-bit files.
#pragma once

#include <cstdint>

#include "core/image_buffers.h"
#include "core/status.h"

namespace kelvaro {

class File;
class AtomicFileWriter;

// Reads the BMP whose first two bytes ("BM") have been read. On success the image holds the
// file's pixels (top row first, fourth byte 0), `bitCount` the file's bit count, and the result is
// kStatusFileLoaded. A header that cannot be read safely (width below 1, height 0, a bit count
// other than 8, 16 and 24, compression, an info header shorter than 40 bytes, a refused size)
// gives kStatusDataDecodeError before the image is touched. Rows missing from a short file
// come out black.
StatusMessage ReadBmpImage(File& file, ImageBuffers& buffers, int& bitCount);

// Writes the top-left width x height pixels of `source` as a BMP of `bitCount` 24, 16 or 8
// (8: colour table from `palette` colorKeys, indices by first match among the first
// `paletteEntries` entries, which must be 1..256). Returns false when a write failed.
bool WriteBmpImage(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                   int bitCount, const uint32_t* palette, int paletteEntries);

// Bytes of one stored row, padding included.
inline int64_t BmpRowStride(int64_t width, int bitCount) {
  int64_t bytes = bitCount == 8 ? width : bitCount == 16 ? width * 2 : width * 3;
  return (bytes + 3) & ~int64_t{3};
}

}  // namespace kelvaro
