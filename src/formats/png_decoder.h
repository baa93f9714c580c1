// PNG decoder: walks the chunks of a PNG file, streams the IDAT data through the inflate
// decoder and undoes the scanline filters row by row straight into the image.
#pragma once

#include <cstdint>
#include <string>

#include "core/image_buffers.h"
#include "formats/inflate.h"
#include "platform/file.h"

namespace kelvaro {

// What the PNG decoder keeps from one load to the next.
struct PngDecoderState {
  // The PNG palette, entry i = blue, green, red. A PLTE chunk overwrites the entries it holds
  // (in file order, red first) and then the first and third byte of all 256 entries are
  // exchanged, so entries a short PLTE does not reach keep (swapped) bytes of earlier files.
  // Written by PLTE chunks, read for indexed pixels.
  uint8_t palette[256][3] = {};
};

// Which decoders the PNG decoder uses: the fast inflate and unfilter, or the plain ones (the
// bit-serial ReferenceInflater, the byte-by-byte unfilter) that the tests hold the fast ones
// against.
enum class PngDecoderKind { kFast, kReference };

// Why a PNG load failed: one value per place where it can fail.
enum class PngError : uint8_t {
  kNone,
  kFileEnded,         // the end of the file where a chunk header, chunk data or CRC was needed
  kChunkTooLong,      // a chunk length of 2^31 or more (PNG standard 5.3)
  kSecondHeader,      // a second IHDR chunk
  kDataBeforeHeader,  // an IDAT chunk before any IHDR: no size to decode into
  kBadImageSize,      // IHDR width or height of 0 (or above 2^31 - 1)
  kSizeTooLarge,      // more pixels than the buffers' pixel limit (PngResult::refused)
  kOutOfMemory,       // the image, scanline or decoder memory could not be had
  kDataEnded,         // the file ended inside the compressed image data
  kCompressedData,    // the inflate decoder refused the IDAT data (PngResult::inflateError)
};

// A short text for the reason, such as "IDAT chunk before IHDR".
const char* PngErrorText(PngError error);

struct PngResult {
  PngError error = PngError::kNone;
  InflateError inflateError = InflateError::kNone;  // the inflate reason of kCompressedData
  SizeRefusal refused;                              // the size refused with kSizeTooLarge
  bool ok() const { return error == PngError::kNone; }
  bool operator==(const PngResult&) const = default;
};

// The reason as one line: PngErrorText, with the inflate reason after kCompressedData
// ("invalid IDAT data: distance too far back"), or the refused size for kSizeTooLarge.
std::string PngResultText(const PngResult& result);

// Entered with `file` open and positioned just after the two signature bytes. Allocates the
// image with AllocateImage as soon as IHDR gives the size (a refused size or a failed
// allocation fails the load before the old image is touched). On failure the image is partly
// decoded and the result says why. Does not close the file. With `threads` of 2 or more a
// non-interlaced image is decoded on two threads (inflate on this one, unfiltering and pixel
// conversion of completed rows on the other), with the same image and result as one thread.
PngResult DecodePngImage(File& file, ImageBuffers& buffers, PngDecoderState& state,
                         PngDecoderKind decoderKind = PngDecoderKind::kFast, int threads = 1);

// PNG standard 9: undoes filter type `filterType` (0-4; other values leave the bytes as they are)
// for data bytes [from, to) of a scanline, in place. x[j] is data byte j of the scanline, up[j]
// the same byte of the previous reconstructed scanline; x[-bpp .. -1] and up[-bpp .. -1] are
// readable (zeros at the left edge), and bytes before `from` are already reconstructed. The
// plain version goes byte by byte as the standard describes; the fast one gives the same bytes.
void UnfilterScanlinePlain(uint8_t filterType, int bpp, uint8_t* x, const uint8_t* up, int64_t from,
                           int64_t to);
void UnfilterScanline(uint8_t filterType, int bpp, uint8_t* x, const uint8_t* up, int64_t from,
                      int64_t to);

}  // namespace kelvaro
