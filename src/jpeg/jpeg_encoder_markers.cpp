// The marker segments of the encoder's files: SOI and APP0, the quantisation and Huffman tables,
// the frame and scan headers, and EOI.
#include <cstdint>

#include "jpeg/jpeg_encoder_internal.h"

namespace kelvaro {

void WriteJpegFileStart(JpegOutput& out, const std::array<uint8_t, 64>& luminance,
                        const std::array<uint8_t, 64>& chrominance,
                        const std::vector<uint8_t>& segments) {
  static const uint8_t kStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                                   0x00, 0x01, 0x01, 0x01, 0x00, 0x64, 0x00, 0x64, 0x00, 0x00};
  out.Bytes(kStart, sizeof kStart);
  out.Bytes(segments.data(), segments.size());
  const std::array<uint8_t, 64>* tables[2] = {&luminance, &chrominance};
  for (int t = 0; t < 2; ++t) {
    out.Word(0xFFDB);
    out.Word(0x43);
    out.Byte(static_cast<uint8_t>(t));
    out.Bytes(tables[t]->data(), 64);
  }
}

void WriteJpegHuffmanTables(JpegOutput& out, const JpegHuffmanTable tables[4]) {
  // Table class (0 DC, 1 AC) and identifier of the symbol list's tables 0..3.
  static const uint8_t kClassAndId[4] = {0x00, 0x01, 0x10, 0x11};
  for (int t = 0; t < 4; ++t) {
    out.Word(0xFFC4);
    out.Word(tables[t].symbolCount + 19);
    out.Byte(kClassAndId[t]);
    for (int l = 1; l <= 16; ++l) out.Byte(tables[t].counts[l]);
    out.Bytes(tables[t].symbols.data(), static_cast<size_t>(tables[t].symbolCount));
  }
}

void WriteJpegFrameAndScanHeaders(JpegOutput& out, const JpegFrameGeometry& geometry) {
  out.Word(0xFFC0);
  out.Word(17);
  out.Byte(8);
  out.Word(geometry.frameHeight);
  out.Word(geometry.frameWidth);
  // Three components 1, 2, 3, each sampled 1x1, with quantisation tables 0, 1, 1.
  static const uint8_t kFrameTail[] = {0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  out.Bytes(kFrameTail, sizeof kFrameTail);
  // Components 1, 2, 3 with DC/AC tables 0/0, 1/1, 1/1; Ss 0, Se 63, Ah/Al 0.
  static const uint8_t kScan[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                  0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  out.Bytes(kScan, sizeof kScan);
}

void WriteJpegFileEnd(JpegOutput& out) { out.Word(0xFFD9); }

}  // namespace kelvaro
