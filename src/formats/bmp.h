// BMP reading and writing: uncompressed 8-bit (colour table), 16-bit (5-5-5) and 24-bit files.
#pragma once

#include <cstdint>
#include <string>

#include "core/image_buffers.h"

namespace kelvaro {

class File;
class AtomicFileWriter;

// Why a BMP could not be read: one value per check of the header, and the allocation.
enum class BmpReadError : uint8_t {
  kNone,
  kShortInfoHeader,      // an info header shorter than 40 bytes
  kBadWidth,             // width below 1
  kBadHeight,            // height 0 (or -2^31, which has no positive counterpart)
  kCompressed,           // a compression other than none
  kUnsupportedBitCount,  // a bit count other than 8, 16 and 24
  kSizeTooLarge,         // more pixels than the buffers' pixel limit (BmpReadResult::refused)
  kOutOfMemory,          // the image or the row buffer could not be had
};
const char* BmpReadErrorText(BmpReadError error);

// A read's outcome; a size refused for the pixel limit comes with the size.
struct BmpReadResult {
  BmpReadResult(BmpReadError e = BmpReadError::kNone, SizeRefusal r = {}) : error(e), refused(r) {}
  BmpReadError error;
  SizeRefusal refused;  // set with kSizeTooLarge
  bool operator==(BmpReadError e) const { return error == e; }
};
// The reason as one line: the refused size for kSizeTooLarge, else BmpReadErrorText.
std::string BmpReadResultText(const BmpReadResult& result);

// Why a BMP could not be written.
enum class BmpWriteError : uint8_t {
  kNone,
  kWriteFailed,  // the file writer refused bytes
  kOutOfMemory,  // the row batch or the colour index could not be had
};
const char* BmpWriteErrorText(BmpWriteError error);

// Reads the BMP whose first two bytes ("BM") have been read. On success the image holds the
// file's pixels (top row first, fourth byte 0) and `bitCount` the file's bit count. A header
// that cannot be read safely (width below 1, height 0, a bit count other than 8, 16 and 24,
// compression, an info header shorter than 40 bytes, a size beyond buffers.pixelLimit) fails before
// the image is touched. Rows missing from a short file come out black. With `threads` of 2 or more,
// rows are unpacked on a second thread while the next ones are read (the same image).
BmpReadResult ReadBmpImage(File& file, ImageBuffers& buffers, int& bitCount, int threads = 1);

// Writes the top-left width x height pixels of `source` as a BMP of `bitCount` 24, 16 or 8
// (8: colour table from `palette` colorKeys, indices by first match among the first
// `paletteEntries` entries, which must be 1..256). With `colors` (the entries' 8-bit colours,
// red << 16 | green << 8 | blue, as many as paletteEntries) the table holds those colours and a
// pixel takes the first entry of exactly its colour, else the first of its colorKey.
// With `threads` of 2 or more, rows are packed on a second thread while this one writes (the
// same bytes).
BmpWriteError WriteBmpImage(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                            int bitCount, const uint32_t* palette, int paletteEntries,
                            const uint32_t* colors = nullptr, int threads = 1);

// How 24-bit rows are packed (4 bytes per pixel to 3): the plain loop and its SIMD twins,
// which give the same bytes. The writer uses the fastest one the processor has, chosen once
// when the program starts.
enum class BmpPackPath : uint8_t { kPlain, kSsse3, kAvx2 };
bool BmpPackPathAvailable(BmpPackPath path);
BmpPackPath BmpFastestPackPath();
// Packs `width` pixels of src (blue, green, red, dropped fourth byte) into 3 x width bytes of
// dst with `path` (the plain loop when the processor lacks it); nothing past them is written.
void PackBmpRow24(BmpPackPath path, const uint32_t* src, uint8_t* dst, int width);
// The reader's twin: 3 x width bytes of src into `width` pixels (fourth byte 0); the SIMD paths
// (SSSE3 for both) read only the row's bytes.
void UnpackBmpRow24(BmpPackPath path, const uint8_t* src, uint32_t* dst, int width);

// Bytes of one stored row, padding included.
inline int64_t BmpRowStride(int64_t width, int bitCount) {
  int64_t bytes = bitCount == 8 ? width : bitCount == 16 ? width * 2 : width * 3;
  return (bytes + 3) & ~int64_t{3};
}

}  // namespace kelvaro
