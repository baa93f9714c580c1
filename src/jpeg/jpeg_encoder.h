// Baseline JPEG encoder (T.81 Annex F sequential DCT, Huffman coding): three components
// Y, Cb, Cr without subsampling, quantisation tables derived from two fixed base tables and a
// quality of 1..6, and Huffman tables built from the symbol frequencies of the image in hand.
//
// Two passes: the first converts, transforms and quantises every 8x8 block and records the
// Huffman symbols with their extra bits in a symbol list; the code lengths are then built from
// the frequencies, and the second pass writes the recorded symbols as bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/image_buffers.h"
#include "jpeg/dct_basis.h"
#include "platform/atomic_file_writer.h"

namespace kelvaro {

struct JpegForwardTransform;  // jpeg_encoder_internal.h

// What the encoder keeps between saves: the symbol list's storage (emptied after each save)
// and the transform tables derived from the basis table.
struct JpegEncoderState {
  JpegEncoderState();
  ~JpegEncoderState();
  JpegEncoderState(JpegEncoderState&&) noexcept;
  JpegEncoderState& operator=(JpegEncoderState&&) noexcept;

  // One entry per Huffman symbol in file order: table << 24 | symbol << 16 | extra bits. The
  // number of extra bits is the symbol's low four bits (T.81 F.1.2.1, F.1.2.2), so each symbol
  // carries its bit group in the same entry. Kept in chunks, so that growing never copies;
  // released after each save.
  struct SymbolChunk {
    std::unique_ptr<uint32_t[]> entries;
    size_t count = 0;
  };
  std::vector<SymbolChunk> symbolList;
  // Entries the last save recorded, and the runs of block rows it split them into (one per
  // thread; statistics, tests).
  size_t lastSymbolCount = 0;
  int lastPartCount = 0;
  // The fast transform's tables, derived from the basis table on the first save and kept.
  std::unique_ptr<JpegForwardTransform> transform;
  // Run the transform as 64 x 64 dot products against the basis table (the reference the fast
  // path is tested against).
  bool usePlainTransform = false;
  // The fewest 8 x 8 blocks (of all three components) worth a thread of the first pass: about
  // half a millisecond of work, well above the cost of starting the thread. Tests set 1 to split
  // even the smallest images.
  size_t minimumBlocksPerPart = 3072;
};

// Quality outside 1..6 is clamped to it; the caller stores the clamped value back.
int ClampJpegQuality(int quality);

// The 1..100 quality scale beside 1..6: libjpeg's jpeg_quality_scaling turns it into a
// percentage (5000 / q below 50, 200 - 2q from 50 on) that scales the same base tables, with the
// base tables counting as 40 % (they are T.81 K.1 and K.2 times 0.4). So 60 gives the steps of
// quality 1 and 80 those of quality 2, and the steps follow libjpeg's at every number up to the
// rounding of the base tables. Values outside 1..100 are clamped.
int JpegQualityScaling(int qualityPercent);

// What a save adds to the plain encode: a 1..100 quality that replaces `quality` (0: not used),
// and whole marker segments (APP1 Exif, APP2 ICC, ...) written right after APP0.
struct JpegEncodeExtras {
  int qualityPercent = 0;
  std::vector<uint8_t> segments;
};

// The largest side a frame header can hold.
inline constexpr int kJpegMaxSide = 65535;

// Why an encode failed.
enum class JpegEncodeError : uint8_t {
  kNone,
  kBadSize,       // a side below 1, or a size the source buffer does not hold
  kSideTooLarge,  // a side above kJpegMaxSide
  kOutOfMemory,   // the symbol list or the encoder's tables could not be had
  kWriteFailed,   // the file writer refused bytes
};
// A short text for the reason, such as "side above 65535".
const char* JpegEncodeErrorText(JpegEncodeError error);

// Writes the complete JPEG file of the top-left width x height pixels of `source` (rows of
// source.width pixels) at `quality` (clamped to 1..6) through `out`. A side that is not a
// multiple of 8 is padded to the next one by repeating its last column or row, and the frame
// header carries the true size, so every pixel is kept; sides that are multiples of 8 code
// exactly their pixels. A refused size writes nothing. Does not commit.
// `threads` above 1 splits the first pass by block rows over that many threads at most; the
// bytes are those of one thread.
JpegEncodeError EncodeJpeg(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                           int quality, JpegEncoderState& state, const DctBasisTable& basis,
                           const JpegEncodeExtras& extras = JpegEncodeExtras{}, int threads = 1);

// The same into memory (tests, benchmarks).
JpegEncodeError EncodeJpegToMemory(std::vector<uint8_t>& out, const ImageBuffer& source, int width,
                                   int height, int quality, JpegEncoderState& state,
                                   const DctBasisTable& basis,
                                   const JpegEncodeExtras& extras = JpegEncodeExtras{},
                                   int threads = 1);

}  // namespace kelvaro
