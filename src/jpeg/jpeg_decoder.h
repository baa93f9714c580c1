// Baseline JPEG decoder (ISO/IEC 10918-1, sequential DCT, Huffman coding, 8-bit samples).
//
// The decoder walks the marker segments, keeps the quantisation and Huffman tables they define
// in a JpegDecoderState that outlives the load, allocates the image at the baseline frame header
// and decodes the first scan straight into the image as 24-bit colour. The inverse transform is
// an integer accumulation of the basis images of DctBasisTable, one per non-zero coefficient,
// with 32-bit wrap-around; the colour conversion is fixed-point integer arithmetic.
#pragma once

#include <array>
#include <cstdint>

#include "core/image_buffers.h"
#include "core/status.h"
#include "jpeg/dct_basis.h"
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
// the third Cr, whatever their identifiers.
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
  std::array<JpegComponent, 3> components;
  JpegFrame frame;
  uint16_t restartInterval = 0;  // from DRI; reset to 0 at the start of every load
};

// Which scan decoder runs. kReference is the plain one that follows the decoding rules
// step by step (one bit at a time, code words compared in table order, 64 multiply-adds per
// decoded AC symbol); kFast gives bit-identical pixels with lookup tables and vector loops.
enum class JpegDecodePath { kFast, kReference };

// Entered with `file` open and positioned on the third byte (after FF D8). Allocates the image
// with ReallocateBuffers (imageWidth x imageHeight = frame size, allocated size 16 more each
// way) at the frame header; a refused size fails before the old image is touched. Returns
// kStatusFileLoaded or kStatusDataDecodeError. Does not close the file and sets no file name
// or save format.
StatusMessage DecodeJpegImage(File& file, ImageBuffers& buffers, JpegDecoderState& state,
                              const DctBasisTable& basis,
                              JpegDecodePath path = JpegDecodePath::kFast);

}  // namespace kelvaro
