// JPEG decoder (ISO/IEC 10918-1, DCT, Huffman coding, 8-bit samples): baseline and progressive.
//
// The decoder walks the marker segments, keeps the quantisation and Huffman tables they define
// in a JpegDecoderState that outlives the load, allocates the image at the baseline frame header
// and decodes the first scan straight into the image as 24-bit colour. The inverse transform is
// an integer accumulation of the basis images of DctBasisTable, one per non-zero coefficient,
// with 32-bit wrap-around; the colour conversion is fixed-point integer arithmetic.
//
// Progressive frames (T.81 Annex G), and baseline frames whose components come in separate
// scans, keep the coefficients of the whole frame and turn them into pixels after the last scan
// through the same transform, upsampling and colour conversion.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/image_buffers.h"
#include "core/status.h"
#include "jpeg/dct_basis.h"
#include "jpeg/jpeg_metadata.h"
#include "platform/file.h"

namespace kelvaro {

// One quantisation table: 64 steps in zigzag order as they stand in the DQT segment.
struct QuantTable {
  std::array<uint8_t, 64> steps{};
  bool defined = false;  // set by the first DQT of any load that names this table
};

// One Huffman table (T.81 B.2.4.2, Annex C). Numbers 0..3 are DC tables, 4..7 AC tables.
struct HuffmanTable {
  std::array<uint8_t, 16> counts{};       // number of code words of length 1..16
  std::array<uint8_t, 256> symbols{};     // symbol bytes in file order
  std::array<uint16_t, 256> codeWords{};  // code word of each symbol, same order
  int symbolCount = 0;                    // sum of counts (at most 256)
  bool defined = false;                   // set by the first DHT of any load that names it
};

// Per-component settings, in frame order: the first frame component is luma, the second Cb,
// the third Cr, whatever their identifiers; a four-component frame is C, M, Y, K or (Adobe
// transform 2) Y, Cb, Cr, K.
struct JpegComponent {
  uint8_t identifier = 0;
  uint8_t sampling = 0x11;  // horizontal factor H << 4 | vertical factor V
  uint8_t quantTable = 0;   // 0..3
  uint8_t dcTable = 0;      // 0..3
  uint8_t acTable = 4;      // 4..7
};

struct JpegFrame {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t componentCount = 0;
};

// The tables that persist between loads (and saves): a load overwrites only what its file
// defines. Owned by the application, passed to every load.
struct JpegDecoderState {
  std::array<QuantTable, 4> quantTables;
  std::array<HuffmanTable, 8> huffmanTables;
  std::array<JpegComponent, 4> components;
  JpegFrame frame;
  uint16_t restartInterval = 0;  // from DRI; reset to 0 at the start of every load
  JpegMetadata metadata;         // Exif, ICC and Adobe segments; reset at the start of every load
};

// Which scan decoder runs. kReference is the plain one that follows the decoding rules
// step by step (one bit at a time, code words compared in table order, 64 multiply-adds per
// decoded AC symbol); kFast gives bit-identical pixels with lookup tables and vector loops.
enum class JpegDecodePath { kFast, kReference };

// Why a load ended: one reason per place where the decoder gives up. kPartialImage is the one
// outcome besides kNone that loads an image: the file ends before its last scan, and the image
// shows what the scans before the end hold.
enum class JpegError : uint8_t {
  kNone,
  kPartialImage,
  kTruncated,           // the file ends in the marker walk, before any image data
  kBadMarker,           // a byte other than FF where a marker should start
  kNoScan,              // end of image before any scan
  kScanBeforeFrame,     // a scan with no frame header before it
  kSecondFrame,         // a second frame header in a file with a progressive frame
  kArithmeticCoding,    // SOF9, SOF10
  kLossless,            // SOF3, SOF11
  kHierarchical,        // SOF5..7, SOF13..15, DHP, EXP
  kExtendedSequential,  // SOF1 with 8-bit samples
  kPrecision12,         // a frame with 12-bit samples
  kBadPrecision,        // a frame precision other than 8 or 12
  kComponentCount,      // a frame with other than one, three or four components
  kBadQuantTableNumber,
  kUnsupportedSampling,
  kSizeTooLarge,  // the image and coefficient buffers exceed the size bound
  kOutOfMemory,
  kQuantTable16Bit,
  kBadHuffmanTable,   // more than 256 codes
  kBadSegmentLength,  // a segment length below 2
  kBadScanHeader,     // scan components that are not frame components in frame order
  kBadTableSelector,  // a DC or AC table selector above 3
  kUndefinedTable,    // a quantisation or Huffman table that no load has defined
  kBadProgression,    // spectral selection or successive approximation outside T.81 G.1.1.1
};

// A short plain text for each reason ("arithmetic-coded JPEG is not supported").
const char* JpegErrorText(JpegError error);

// A load's outcome; a size refused for the pixel limit comes with the size.
struct JpegResult {
  JpegError error = JpegError::kNone;
  SizeRefusal refused;  // set with kSizeTooLarge
  bool operator==(JpegError e) const { return error == e; }
};
// The reason as one line: the refused size for kSizeTooLarge, else JpegErrorText.
std::string JpegResultText(const JpegResult& result);

// The status a load ends in: kStatusFileLoaded for kNone and kPartialImage,
// kStatusDataDecodeError for every failure.
StatusMessage JpegErrorStatus(JpegError error);

// Entered with `file` open and positioned on the third byte (after FF D8). For a baseline
// frame whose first scan holds every component it allocates the image with ReallocateBuffers
// (imageWidth x imageHeight = frame size, allocated size 16 more each way) at the frame header;
// a refused size fails before the old image is touched. Other frames (progressive, or baseline
// with separate component scans) allocate a coefficient buffer and the image only after the
// last scan; any failure on their way leaves the old image as it was (a baseline frame has
// already replaced it by a black one at its header). Does not close the file and sets no file
// name or save format. `threads` (the fast path only) may share the work of a baseline scan
// and of the final pass from coefficients to pixels; the pixels are the same for every count.
JpegResult DecodeJpeg(File& file, ImageBuffers& buffers, JpegDecoderState& state,
                      const DctBasisTable& basis, JpegDecodePath path = JpegDecodePath::kFast,
                      int threads = 1);

// DecodeJpeg, as a status: kStatusFileLoaded or kStatusDataDecodeError.
inline StatusMessage DecodeJpegImage(File& file, ImageBuffers& buffers, JpegDecoderState& state,
                                     const DctBasisTable& basis,
                                     JpegDecodePath path = JpegDecodePath::kFast) {
  return JpegErrorStatus(DecodeJpeg(file, buffers, state, basis, path).error);
}

}  // namespace kelvaro
