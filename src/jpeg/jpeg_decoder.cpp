#include "jpeg/jpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "jpeg/huffman_codes.h"
#include "jpeg/jpeg_scan.h"

namespace kelvaro {

namespace {

uint16_t ReadU16BE(File& file) {
  uint8_t b[2];
  file.Read(b, 2);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// DQT (T.81 B.2.4.1). The length is used only to decide whether another table follows; the
// walk goes on after the last table read. 16-bit tables (Pq = 1) are not supported.
bool ReadQuantTables(File& file, JpegDecoderState& state) {
  int length = ReadU16BE(file);
  for (;;) {
    const uint8_t pqTq = file.ReadByte();
    if ((pqTq >> 4) != 0) return false;
    QuantTable& table = state.quantTables[pqTq & 3];
    file.Read(table.steps.data(), 64);
    table.defined = true;
    if (length <= 67) return true;
    length -= 65;
  }
}

// DHT (T.81 B.2.4.2). The 16 counts are checked before any symbol is stored, so a refused
// table leaves the one it would have replaced as it was.
bool ReadHuffmanTables(File& file, JpegDecoderState& state) {
  int length = ReadU16BE(file);
  for (;;) {
    const uint8_t tcTh = file.ReadByte();
    HuffmanTable& table = state.huffmanTables[(tcTh & 3) + ((tcTh & 0x10) ? 4 : 0)];
    std::array<uint8_t, 16> counts;
    file.Read(counts.data(), 16);
    int k = 0;
    for (uint8_t c : counts) k += c;
    if (k > 256) return false;
    table.counts = counts;
    file.Read(table.symbols.data(), static_cast<size_t>(k));
    table.symbolCount = k;
    GenerateCodeWords(table.counts.data(), table.codeWords.data());
    table.defined = true;
    if (length <= k + 19) return true;
    length -= k + 17;
  }
}

// The sampling layouts the decoder handles: a one-component frame (non-interleaved, T.81
// A.2.2: one block per MCU whatever its factors); three components whose second and third
// carry one block per MCU (luma factors 1..4 each way: 4:4:4, 4:2:2, 4:4:0, 4:2:0, 4:1:1, ...);
// three components with identical factors.
bool SamplingSupported(int componentCount, const std::array<JpegComponent, 3>& c) {
  for (int i = 0; i < componentCount; ++i) {
    const int h = c[i].sampling >> 4, v = c[i].sampling & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4) return false;
  }
  if (componentCount == 1) return true;
  if (c[1].sampling != c[2].sampling) return false;
  return c[1].sampling == 0x11 || c[1].sampling == c[0].sampling;
}

// SOF0 (T.81 B.2.2). The whole header is read and checked before the buffers are touched, so
// a frame that is refused leaves the previous image as it was.
bool ReadFrameHeader(File& file, ImageBuffers& buffers, JpegDecoderState& state) {
  ReadU16BE(file);  // length, not used
  const uint8_t precision = file.ReadByte();
  const uint16_t height = ReadU16BE(file);
  const uint16_t width = ReadU16BE(file);
  const uint8_t componentCount = file.ReadByte();
  if (precision != 8) return false;
  if (componentCount != 1 && componentCount != 3) return false;
  std::array<JpegComponent, 3> components = state.components;
  for (int i = 0; i < componentCount; ++i) {
    components[i].identifier = file.ReadByte();
    components[i].sampling = file.ReadByte();
    components[i].quantTable = file.ReadByte();
    if (components[i].quantTable > 3) return false;
  }
  if (!SamplingSupported(componentCount, components)) return false;
  if (!ReallocateBuffers(buffers, width, height, width + 16, height + 16)) return false;
  state.components = components;
  state.frame = {width, height, componentCount};
  return true;
}

// SOS (T.81 B.2.3). Only scans that hold every frame component, in frame order, are decoded.
bool ReadScanHeader(File& file, JpegDecoderState& state) {
  ReadU16BE(file);  // length, not used
  const uint8_t scanComponents = file.ReadByte();
  if (scanComponents != state.frame.componentCount) return false;
  for (int i = 0; i < scanComponents; ++i) {
    const uint8_t identifier = file.ReadByte();
    const uint8_t tables = file.ReadByte();
    JpegComponent& c = state.components[i];
    if (identifier != c.identifier) return false;
    if ((tables >> 4) > 3 || (tables & 15) > 3) return false;
    c.dcTable = static_cast<uint8_t>(tables >> 4);
    c.acTable = static_cast<uint8_t>((tables & 15) + 4);
  }
  uint8_t ignored[3];  // spectral selection and successive approximation
  file.Read(ignored, 3);
  for (int i = 0; i < scanComponents; ++i) {
    const JpegComponent& c = state.components[i];
    if (!state.quantTables[c.quantTable].defined) return false;
    if (!state.huffmanTables[c.dcTable].defined) return false;
    if (!state.huffmanTables[c.acTable].defined) return false;
  }
  return true;
}

}  // namespace

ScanLayout MakeScanLayout(const JpegDecoderState& state) {
  ScanLayout layout;
  layout.componentCount = state.frame.componentCount;
  if (layout.componentCount == 1) {
    layout.h = layout.v = 1;
    layout.chromaH = layout.chromaV = 0;
  } else {
    layout.h = state.components[0].sampling >> 4;
    layout.v = state.components[0].sampling & 15;
    layout.chromaH = state.components[1].sampling >> 4;
    layout.chromaV = state.components[1].sampling & 15;
  }
  layout.lumaBlocks = layout.h * layout.v;
  layout.chromaBlocks = layout.chromaH * layout.chromaV;
  layout.mcuWidth = 8 * layout.h;
  layout.mcuHeight = 8 * layout.v;
  layout.mcusX = (state.frame.width + layout.mcuWidth - 1) / layout.mcuWidth;
  layout.mcusY = (state.frame.height + layout.mcuHeight - 1) / layout.mcuHeight;
  return layout;
}

StatusMessage DecodeJpegImage(File& file, ImageBuffers& buffers, JpegDecoderState& state,
                              const DctBasisTable& basis, JpegDecodePath path) {
  state.restartInterval = 0;
  bool haveFrame = false;
  for (;;) {
    uint8_t marker[2];
    file.Read(marker, 2);
    if (marker[0] != 0xFF) return kStatusDataDecodeError;
    switch (marker[1]) {
      case 0xD8:  // SOI
        break;
      case 0xD9:  // EOI before any scan
      case 0xC2:  // progressive DCT
        return kStatusDataDecodeError;
      case 0xDD:  // DRI
        ReadU16BE(file);
        state.restartInterval = ReadU16BE(file);
        break;
      case 0xDB:
        if (!ReadQuantTables(file, state)) return kStatusDataDecodeError;
        break;
      case 0xC4:
        if (!ReadHuffmanTables(file, state)) return kStatusDataDecodeError;
        break;
      case 0xC0:
        if (!ReadFrameHeader(file, buffers, state)) return kStatusDataDecodeError;
        haveFrame = true;
        break;
      case 0xDA: {
        // Other frame types (extended, lossless, arithmetic) are skipped by the walk, so a
        // scan without a baseline frame in this file belongs to one of them.
        if (!haveFrame || !ReadScanHeader(file, state)) return kStatusDataDecodeError;
        const ScanLayout layout = MakeScanLayout(state);
        if (path == JpegDecodePath::kReference) {
          DecodeScanReference(file, buffers, state, basis, layout);
        } else {
          DecodeScanFast(file, buffers, state, basis, layout);
        }
        return kStatusFileLoaded;
      }
      default: {
        // Application data, comments and every other segment: skipped by its length. A
        // length below 2 would point back into the segment; it is refused.
        const int length = ReadU16BE(file);
        if (length < 2) return kStatusDataDecodeError;
        file.Seek(file.Position() + length - 2);
        break;
      }
    }
  }
}

}  // namespace kelvaro
