#include "jpeg/jpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg/huffman_codes.h"
#include "jpeg/jpeg_progressive.h"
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
JpegError ReadQuantTables(File& file, JpegDecoderState& state) {
  int length = ReadU16BE(file);
  for (;;) {
    const uint8_t pqTq = file.ReadByte();
    if ((pqTq >> 4) != 0) return JpegError::kQuantTable16Bit;
    QuantTable& table = state.quantTables[pqTq & 3];
    file.Read(table.steps.data(), 64);
    table.defined = true;
    if (length <= 67) return JpegError::kNone;
    length -= 65;
  }
}

// DHT (T.81 B.2.4.2). The 16 counts are checked before any symbol is stored, so a refused
// table leaves the one it would have replaced as it was.
JpegError ReadHuffmanTables(File& file, JpegDecoderState& state) {
  int length = ReadU16BE(file);
  for (;;) {
    const uint8_t tcTh = file.ReadByte();
    HuffmanTable& table = state.huffmanTables[(tcTh & 3) + ((tcTh & 0x10) ? 4 : 0)];
    std::array<uint8_t, 16> counts;
    file.Read(counts.data(), 16);
    int k = 0;
    for (uint8_t c : counts) k += c;
    if (k > 256) return JpegError::kBadHuffmanTable;
    table.counts = counts;
    file.Read(table.symbols.data(), static_cast<size_t>(k));
    table.symbolCount = k;
    GenerateCodeWords(table.counts.data(), table.codeWords.data());
    table.defined = true;
    if (length <= k + 19) return JpegError::kNone;
    length -= k + 17;
  }
}

// The sampling layouts the decoder handles: a one-component frame (non-interleaved, T.81
// A.2.2: one block per MCU whatever its factors); three components whose second and third
// carry one block per MCU (luma factors 1..4 each way: 4:4:4, 4:2:2, 4:4:0, 4:2:0, 4:1:1, ...);
// three components with identical factors. Four components (CMYK, YCCK) follow the rule of three
// with the fourth sampled like the second and third.
bool SamplingSupported(int componentCount, const std::array<JpegComponent, 4>& c) {
  for (int i = 0; i < componentCount; ++i) {
    const int h = c[i].sampling >> 4, v = c[i].sampling & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4) return false;
  }
  if (componentCount == 1) return true;
  if (c[1].sampling != c[2].sampling) return false;
  if (componentCount == 4 && c[3].sampling != c[1].sampling) return false;
  return c[1].sampling == 0x11 || c[1].sampling == c[0].sampling;
}

// SOF0 and SOF2 (T.81 B.2.2). The whole header is read and checked before the buffers are
// touched, so a frame that is refused leaves the previous image as it was. A baseline frame
// allocates the image here; a progressive one its coefficient buffer.
JpegError ReadFrameHeader(File& file, ImageBuffers& buffers, JpegDecoderState& state,
                          CoefficientImage* progressive, SizeRefusal& refused) {
  ReadU16BE(file);  // length, not used
  const uint8_t precision = file.ReadByte();
  const uint16_t height = ReadU16BE(file);
  const uint16_t width = ReadU16BE(file);
  const uint8_t componentCount = file.ReadByte();
  if (precision == 12) return JpegError::kPrecision12;
  if (precision != 8) return JpegError::kBadPrecision;
  if (componentCount != 1 && componentCount != 3 && componentCount != 4)
    return JpegError::kComponentCount;
  std::array<JpegComponent, 4> components = state.components;
  for (int i = 0; i < componentCount; ++i) {
    components[i].identifier = file.ReadByte();
    components[i].sampling = file.ReadByte();
    components[i].quantTable = file.ReadByte();
    if (components[i].quantTable > 3) return JpegError::kBadQuantTableNumber;
  }
  if (!SamplingSupported(componentCount, components)) return JpegError::kUnsupportedSampling;
  if (progressive) {
    JpegDecoderState frameState = state;
    frameState.components = components;
    frameState.frame = {width, height, componentCount};
    if (const JpegError e =
            AllocateCoefficients(frameState, *progressive, buffers.pixelLimit, refused);
        e != JpegError::kNone) {
      return e;
    }
  } else if (!ReallocateBuffers(buffers, width, height, width + 16, height + 16)) {
    if (ImageSizeAllowed(width + 16, height + 16, buffers.pixelLimit)) return JpegError::kOutOfMemory;
    refused = RefuseSize(width + 16, height + 16, buffers.pixelLimit);
    return JpegError::kSizeTooLarge;
  }
  state.components = components;
  state.frame = {width, height, componentCount};
  return JpegError::kNone;
}

// Whether the scan whose header starts at the file position holds every frame component, in
// frame order; the file is left where it was.
bool ScanHoldsEveryComponent(File& file, const JpegDecoderState& state) {
  const int64_t start = file.Position();
  ReadU16BE(file);  // length
  bool all = file.ReadByte() == state.frame.componentCount;
  for (int i = 0; all && i < state.frame.componentCount; ++i) {
    all = file.ReadByte() == state.components[i].identifier;
    file.ReadByte();  // table selectors
  }
  file.Seek(start);
  return all;
}

// SOS (T.81 B.2.3) of a baseline scan decoded straight into the image: one that holds every
// frame component, in frame order.
JpegError ReadScanHeader(File& file, JpegDecoderState& state) {
  ReadU16BE(file);  // length, not used
  const uint8_t scanComponents = file.ReadByte();
  if (scanComponents != state.frame.componentCount) return JpegError::kBadScanHeader;
  for (int i = 0; i < scanComponents; ++i) {
    const uint8_t identifier = file.ReadByte();
    const uint8_t tables = file.ReadByte();
    JpegComponent& c = state.components[i];
    if (identifier != c.identifier) return JpegError::kBadScanHeader;
    if ((tables >> 4) > 3 || (tables & 15) > 3) return JpegError::kBadTableSelector;
    c.dcTable = static_cast<uint8_t>(tables >> 4);
    c.acTable = static_cast<uint8_t>((tables & 15) + 4);
  }
  uint8_t ignored[3];  // spectral selection and successive approximation
  file.Read(ignored, 3);
  for (int i = 0; i < scanComponents; ++i) {
    const JpegComponent& c = state.components[i];
    if (!state.quantTables[c.quantTable].defined) return JpegError::kUndefinedTable;
    if (!state.huffmanTables[c.dcTable].defined) return JpegError::kUndefinedTable;
    if (!state.huffmanTables[c.acTable].defined) return JpegError::kUndefinedTable;
  }
  return JpegError::kNone;
}

// After a baseline scan decoded straight into the image, whose entropy-coded data the MCUs used
// up to `scanEnd`: notes on the file when it ended before that (the last MCUs were decoded from
// the zero bytes read past its end) or before an EOI marker (T.81 B.2.1: the image ends with
// one). Bytes between the data and the marker (fill bytes, other markers) are passed over.
void NoteCutScan(File& file, int64_t scanEnd) {
  const int64_t length = file.Length();
  if (scanEnd > length) {
    file.NoteDamage("the file ends inside the scan data, " + std::to_string(scanEnd - length) +
                    " bytes before the last MCU; the rest of the image is decoded from zero bytes");
    return;
  }
  file.Seek(scanEnd);
  bool afterFF = false;
  for (int64_t at = scanEnd; at < length; ++at) {
    const uint8_t b = file.ReadByte();
    if (afterFF && b == 0xD9) return;
    afterFF = b == 0xFF;
  }
  file.NoteDamage("the file ends after the scan data without an EOI marker");
}

// After the last scan of a frame decoded through coefficients: a progressive frame allocates
// the image now (its size was checked at the frame header), a baseline one has it already.
JpegError RenderCoefficients(const CoefficientImage& coefficients, bool progressive,
                             ImageBuffers& buffers, const JpegDecoderState& state,
                             const DctBasisTable& basis, JpegDecodePath path, JpegError outcome,
                             int threads) {
  const int width = state.frame.width, height = state.frame.height;
  if (progressive && !ReallocateBuffers(buffers, width, height, width + 16, height + 16)) {
    return JpegError::kOutOfMemory;
  }
  const ScanLayout layout = MakeScanLayout(state);
  if (layout.componentCount == 4) {
    RenderCoefficientsCmyk(coefficients, buffers, basis, layout, state.metadata.adobeTransform,
                           threads);
  } else if (path == JpegDecodePath::kReference) {
    RenderCoefficientsReference(coefficients, buffers, basis, layout);
  } else {
    RenderCoefficientsFast(coefficients, buffers, basis, layout, threads);
  }
  return outcome;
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

const char* JpegErrorText(JpegError error) {
  switch (error) {
    case JpegError::kNone:
      return "decoded";
    case JpegError::kPartialImage:
      return "file ends before its last scan; the scans read are shown";
    case JpegError::kTruncated:
      return "file ends before the image data";
    case JpegError::kBadMarker:
      return "marker expected but not found";
    case JpegError::kNoScan:
      return "end of image before any scan";
    case JpegError::kScanBeforeFrame:
      return "scan without a frame header";
    case JpegError::kSecondFrame:
      return "more than one frame header";
    case JpegError::kArithmeticCoding:
      return "arithmetic-coded JPEG is not supported";
    case JpegError::kLossless:
      return "lossless JPEG is not supported";
    case JpegError::kHierarchical:
      return "hierarchical JPEG is not supported";
    case JpegError::kExtendedSequential:
      return "extended sequential JPEG is not supported";
    case JpegError::kPrecision12:
      return "12-bit JPEG is not supported";
    case JpegError::kBadPrecision:
      return "sample precision is neither 8 nor 12 bits";
    case JpegError::kComponentCount:
      return "only 1, 3 or 4 components are supported";
    case JpegError::kBadQuantTableNumber:
      return "quantisation table number above 3";
    case JpegError::kUnsupportedSampling:
      return "sampling factors are not supported";
    case JpegError::kSizeTooLarge:
      return "image too large";
    case JpegError::kOutOfMemory:
      return "not enough memory for the image";
    case JpegError::kQuantTable16Bit:
      return "16-bit quantisation tables are not supported";
    case JpegError::kBadHuffmanTable:
      return "Huffman table with more than 256 codes";
    case JpegError::kBadSegmentLength:
      return "segment length below 2";
    case JpegError::kBadScanHeader:
      return "scan components do not match the frame";
    case JpegError::kBadTableSelector:
      return "Huffman table selector above 3";
    case JpegError::kUndefinedTable:
      return "table used but never defined";
    case JpegError::kBadProgression:
      return "invalid spectral selection or approximation";
  }
  return "unknown";
}

StatusMessage JpegErrorStatus(JpegError error) {
  return error == JpegError::kNone || error == JpegError::kPartialImage ? kStatusFileLoaded
                                                                        : kStatusDataDecodeError;
}

namespace {

// The marker walk of DecodeJpeg; a size refused for the pixel limit goes to `refused`. The
// fast path uses up to `threads` threads for a baseline scan and for the final pass of a
// coefficient-buffer frame.
JpegError DecodeMarkers(File& file, ImageBuffers& buffers, JpegDecoderState& state,
                        const DctBasisTable& basis, JpegDecodePath path, SizeRefusal& refused,
                        int threads) {
  state.restartInterval = 0;
  state.metadata = JpegMetadata{};
  bool haveFrame = false;
  // Frames decoded through a coefficient buffer: progressive ones from their header on,
  // baseline ones from a first scan that does not hold every component.
  std::unique_ptr<CoefficientImage> coefficients;
  bool progressive = false;
  int scans = 0;
  for (;;) {
    uint8_t marker[2];
    const size_t got = file.Read(marker, 2);
    if (marker[0] != 0xFF) {
      if (got > 0) return JpegError::kBadMarker;
      // A file cut short after some scans of a coefficient-buffer frame shows what they hold.
      if (coefficients && scans > 0) {
        return RenderCoefficients(*coefficients, progressive, buffers, state, basis, path,
                                  JpegError::kPartialImage, threads);
      }
      return JpegError::kTruncated;
    }
    switch (marker[1]) {
      case 0xD8:  // SOI
        break;
      case 0xD9:  // EOI
        if (coefficients && scans > 0) {
          return RenderCoefficients(*coefficients, progressive, buffers, state, basis, path,
                                    JpegError::kNone, threads);
        }
        return JpegError::kNoScan;
      case 0xDD:  // DRI
        ReadU16BE(file);
        state.restartInterval = ReadU16BE(file);
        break;
      case 0xDB:
        if (const JpegError e = ReadQuantTables(file, state); e != JpegError::kNone) return e;
        break;
      case 0xC4:
        if (const JpegError e = ReadHuffmanTables(file, state); e != JpegError::kNone) return e;
        break;
      case 0xC0:
        if (coefficients) return JpegError::kSecondFrame;
        if (const JpegError e = ReadFrameHeader(file, buffers, state, nullptr, refused);
            e != JpegError::kNone) {
          return e;
        }
        haveFrame = true;
        break;
      case 0xC2: {  // progressive DCT, Huffman coding
        if (haveFrame) return JpegError::kSecondFrame;
        auto image = std::make_unique<CoefficientImage>();
        if (const JpegError e = ReadFrameHeader(file, buffers, state, image.get(), refused);
            e != JpegError::kNone) {
          return e;
        }
        coefficients = std::move(image);
        haveFrame = progressive = true;
        break;
      }
      case 0xC1: {  // extended sequential, Huffman coding
        ReadU16BE(file);
        return file.ReadByte() == 12 ? JpegError::kPrecision12 : JpegError::kExtendedSequential;
      }
      case 0xC3:  // lossless
      case 0xCB:  // lossless, arithmetic coding
        return JpegError::kLossless;
      case 0xC9:  // extended sequential, arithmetic coding
      case 0xCA:  // progressive, arithmetic coding
        return JpegError::kArithmeticCoding;
      case 0xC5:  // differential frames of a hierarchical process, and its DHP and EXP
      case 0xC6:
      case 0xC7:
      case 0xCD:
      case 0xCE:
      case 0xCF:
      case 0xDE:
      case 0xDF:
        return JpegError::kHierarchical;
      case 0xDA: {
        if (!haveFrame) return JpegError::kScanBeforeFrame;
        if (!coefficients) {
          // Four-component frames always go through coefficients (jpeg_cmyk.cpp).
          if (state.frame.componentCount != 4 && ScanHoldsEveryComponent(file, state)) {
            if (const JpegError e = ReadScanHeader(file, state); e != JpegError::kNone) return e;
            const ScanLayout layout = MakeScanLayout(state);
            const int64_t scanEnd =
                path == JpegDecodePath::kReference
                    ? DecodeScanReference(file, buffers, state, basis, layout)
                    : DecodeScanFast(file, buffers, state, basis, layout, threads);
            NoteCutScan(file, scanEnd);
            return JpegError::kNone;
          }
          // Components in separate scans (T.81 A.2.2): sequential scans into coefficients.
          auto image = std::make_unique<CoefficientImage>();
          if (const JpegError e = AllocateCoefficients(state, *image, buffers.pixelLimit, refused);
              e != JpegError::kNone) {
            return e;
          }
          coefficients = std::move(image);
        }
        if (const JpegError e = DecodeCoefficientScan(file, state, *coefficients, progressive);
            e != JpegError::kNone) {
          return e;
        }
        ++scans;
        break;
      }
      default: {
        // Application data, comments and every other segment: skipped by its length. A
        // length below 2 would point back into the segment; it is refused.
        const int length = ReadU16BE(file);
        if (length < 2) return JpegError::kBadSegmentLength;
        if (marker[1] == 0xE1 || marker[1] == 0xE2 || marker[1] == 0xEE) {
          ReadJpegAppSegment(file, marker[1], static_cast<size_t>(length - 2), state.metadata);
          break;
        }
        file.Seek(file.Position() + length - 2);
        break;
      }
    }
  }
}

}  // namespace

JpegResult DecodeJpeg(File& file, ImageBuffers& buffers, JpegDecoderState& state,
                      const DctBasisTable& basis, JpegDecodePath path, int threads) {
  JpegResult result;
  // The plain reference path stays on one thread: it is the oracle of the others.
  if (path == JpegDecodePath::kReference) threads = 1;
  result.error = DecodeMarkers(file, buffers, state, basis, path, result.refused, threads);
  return result;
}

std::string JpegResultText(const JpegResult& result) {
  return result.error == JpegError::kSizeTooLarge && result.refused.Refused()
             ? SizeRefusalText(result.refused)
             : JpegErrorText(result.error);
}

}  // namespace kelvaro
