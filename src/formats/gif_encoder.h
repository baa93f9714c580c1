// GIF encoder: an indexed image (the palette stage's palette of 1 to 256 colours) as a GIF87a
// file with one image, a global colour table and the variable-length LZW code.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image_buffers.h"

namespace kelvaro {

class AtomicFileWriter;

// Why a GIF could not be written.
enum class GifWriteError : uint8_t {
  kNone,
  kBadSize,      // a side below 1 or above 65535
  kBadPalette,   // no palette, or one with 0 or more than 256 entries
  kOutOfMemory,  // the indices or the output could not be had
  kWriteFailed,  // the file writer refused bytes
};
const char* GifWriteErrorText(GifWriteError error);

// What the encoder does once all 4096 codes are in use: send a clear code and start a new table
// (what GIF encoders do), or go on with the full table (allowed, and a trap for decoders; kept
// for the tests of the decoder).
enum class LzwFullTable { kClear, kKeep };

// Appendix F of GIF89a: the LZW code of `indices` (each below 2^minCodeSize) as a byte stream,
// least significant bit first, starting with a clear code and ending with the end code. Not
// split into sub-blocks.
std::vector<uint8_t> EncodeLzw(const uint8_t* indices, size_t count, int minCodeSize,
                               LzwFullTable full = LzwFullTable::kClear);

// Appends the GIF file of the top-left width x height pixels of `source` to `out`. Each pixel
// takes the index of the first of the `entries` palette entries (colorKeys) with its colorKey,
// as the 8-bit BMP does (a colour not in the palette takes index `entries`, mod 256). The colour
// table holds the first 2^k entries of `palette` (which must have 256 entries), the fewest that
// reach every index used.
GifWriteError EncodeGif(const ImageBuffer& source, int width, int height, const uint32_t* palette,
                        int entries, std::vector<uint8_t>& out);

// EncodeGif into a file.
GifWriteError WriteGifImage(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                            const uint32_t* palette, int entries);

}  // namespace kelvaro
