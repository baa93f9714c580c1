// The plain scan decoder: every step exactly as the decoding rules read, with no lookup tables and
// no shortcuts. It is slow on purpose; tests hold the fast decoder bit-identical to it.
#include <array>
#include <vector>

#include "jpeg/jpeg_progressive.h"
#include "jpeg/jpeg_scan.h"

namespace kelvaro {

namespace {

// Bit reader over 4096-byte blocks of the file. Taking a byte skips the byte after every FF
// (the stuffed zero of T.81 F.1.2.3, or whatever follows); the index may pass the end of the
// block by up to two, and the refill subtracts 4096 so that it lands on the right byte.
class ReferenceBitReader {
 public:
  explicit ReferenceBitReader(File& file) : file_(file), blockOffset_(file.Position() - kBlockSize) {}

  int Bit() {
    if (bitsLeft_ == 0) {
      if (index_ >= kBlockSize) {
        file_.Read(block_.data(), kBlockSize);
        index_ -= kBlockSize;
        blockOffset_ += kBlockSize;
      }
      current_ = block_[index_];
      ++index_;
      if (current_ == 0xFF) ++index_;
      bitsLeft_ = 8;
    }
    --bitsLeft_;
    return (current_ >> bitsLeft_) & 1;
  }

  // Restart: the rest of the current byte is dropped and the next two bytes (the RSTn
  // marker) are skipped without being looked at.
  void SkipRestartMarker() {
    bitsLeft_ = 0;
    index_ += 2;
  }

  // The file offset just after the last byte taken (with the byte skipped after an FF).
  int64_t ConsumedEnd() const { return blockOffset_ + index_; }

 private:
  static constexpr int kBlockSize = 4096;
  File& file_;
  int64_t blockOffset_;  // the file offset of block_[0]
  std::array<uint8_t, kBlockSize> block_{};
  int index_ = kBlockSize;
  int current_ = 0;
  int bitsLeft_ = 0;
};

// T.81 F.2.2.3 in its plainest form: extend the code one bit at a time and compare it with the
// code words of that length in table order. No match within 16 bits gives symbol 0.
int DecodeSymbol(ReferenceBitReader& reader, const HuffmanTable& table) {
  int code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    code = code * 2 + reader.Bit();
    for (int i = 0; i < table.counts[length - 1]; ++i) {
      if (table.codeWords[index] == code) return table.symbols[index];
      ++index;
    }
  }
  return 0;
}

// T.81 F.2.2.1 EXTEND: s value bits, first bit 0 means a negative value.
int32_t ReceiveExtend(ReferenceBitReader& reader, int s) {
  if (s == 0) return 0;
  int32_t b = 0;
  for (int i = 0; i < s; ++i) b = b * 2 + reader.Bit();
  if (b >> (s - 1)) return b;
  return b - ((1 << s) - 1);
}

void DecodeBlock(ReferenceBitReader& reader, const JpegDecoderState& state,
                 const DctBasisTable& basis, int component, int16_t& dcPredictor,
                 uint32_t* accumulators) {
  const JpegComponent& c = state.components[component];
  const std::array<uint8_t, 64>& q = state.quantTables[c.quantTable].steps;
  const HuffmanTable& dcTable = state.huffmanTables[c.dcTable];
  const HuffmanTable& acTable = state.huffmanTables[c.acTable];

  const int dcSymbol = DecodeSymbol(reader, dcTable);
  const int32_t difference = ReceiveExtend(reader, dcSymbol & 15);
  dcPredictor = static_cast<int16_t>(static_cast<uint16_t>(dcPredictor + difference));
  const uint32_t dc = static_cast<uint32_t>(dcPredictor) * q[0] * 32768u;
  for (int i = 0; i < 64; ++i) accumulators[i] = dc;

  int k = 1;
  for (;;) {
    const int symbol = DecodeSymbol(reader, acTable);
    const int32_t value = ReceiveExtend(reader, symbol & 15);
    if (symbol == 0) return;
    k += symbol >> 4;
    if (k > 63) return;  // a run past the last coefficient ends the block
    const uint32_t coefficient = static_cast<uint32_t>(value * q[k]);
    const int n = kZigzagToNatural[k];
    ++k;
    const int32_t* image = &basis.entries[n * 64];
    for (int i = 0; i < 64; ++i) accumulators[i] += coefficient * static_cast<uint32_t>(image[i]);
    if (k == 64) return;
  }
}

// Writes one MCU's pixels (those inside the allocated buffer) from its accumulators: luma
// blocks first, then Cb, then Cr, 16 blocks apart.
void WriteMcuPixels(ImageBuffer& image, const ScanLayout& layout, const uint32_t* blocks, int x0,
                    int y0) {
  const uint32_t* luma = blocks;
  const uint32_t* cbBlocks = luma + 16 * 64;
  const uint32_t* crBlocks = cbBlocks + 16 * 64;
  for (int py = 0; py < layout.mcuHeight; ++py) {
    const int row = y0 + py;
    if (row >= image.height) break;
    uint32_t* out = image.Row(row);
    for (int px = 0; px < layout.mcuWidth; ++px) {
      const int column = x0 + px;
      if (column >= image.width) break;
      const int lumaIndex = ((py / 8) * layout.h + px / 8) * 64 + (py % 8) * 8 + px % 8;
      int32_t cb = 0, cr = 0;
      if (layout.componentCount == 3) {
        // Each chroma sample covers h / chromaH pixels across and v / chromaV down.
        const int cx = px * layout.chromaH / layout.h;
        const int cy = py * layout.chromaV / layout.v;
        const int chromaIndex = ((cy / 8) * layout.chromaH + cx / 8) * 64 + (cy % 8) * 8 + cx % 8;
        cb = static_cast<int32_t>(cbBlocks[chromaIndex]);
        cr = static_cast<int32_t>(crBlocks[chromaIndex]);
      }
      out[column] = YCbCrToPixel(static_cast<int32_t>(luma[lumaIndex]), cb, cr);
    }
  }
}

}  // namespace

int64_t DecodeScanReference(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                            const DctBasisTable& basis, const ScanLayout& layout) {
  ReferenceBitReader reader(file);
  // Blocks in MCU order: luma, then Cb, then Cr. With one component the chroma blocks keep
  // the zeros they start with, which makes red = green = blue.
  std::vector<uint32_t> blocks(kMaxBlocksPerMcu * 64, 0);
  uint32_t* luma = blocks.data();
  uint32_t* cbBlocks = luma + 16 * 64;
  uint32_t* crBlocks = cbBlocks + 16 * 64;
  std::array<int16_t, 4> dcPredictors{};
  int mcuCounter = 0;
  ImageBuffer& image = buffers.image;
  for (int mcuY = 0; mcuY < layout.mcusY; ++mcuY) {
    for (int mcuX = 0; mcuX < layout.mcusX; ++mcuX) {
      for (int b = 0; b < layout.lumaBlocks; ++b) {
        DecodeBlock(reader, state, basis, 0, dcPredictors[0], luma + b * 64);
      }
      if (layout.componentCount == 3) {
        for (int b = 0; b < layout.chromaBlocks; ++b) {
          DecodeBlock(reader, state, basis, 1, dcPredictors[1], cbBlocks + b * 64);
        }
        for (int b = 0; b < layout.chromaBlocks; ++b) {
          DecodeBlock(reader, state, basis, 2, dcPredictors[2], crBlocks + b * 64);
        }
      }

      WriteMcuPixels(image, layout, blocks.data(), mcuX * layout.mcuWidth, mcuY * layout.mcuHeight);

      ++mcuCounter;
      if (mcuCounter == state.restartInterval) {
        mcuCounter = 0;
        // No marker follows the last interval (T.81 B.2.1): what comes next is EOI.
        if (mcuY == layout.mcusY - 1 && mcuX == layout.mcusX - 1) break;
        reader.SkipRestartMarker();
        dcPredictors = {};
      }
    }
  }
  return reader.ConsumedEnd();
}

void RenderCoefficientBlock(const int16_t* block, const std::array<uint8_t, 64>& q,
                            const DctBasisTable& basis, uint32_t* out) {
  const uint32_t dc = static_cast<uint32_t>(block[0]) * q[0] * 32768u;
  for (int i = 0; i < 64; ++i) out[i] = dc;
  for (int k = 1; k < 64; ++k) {
    if (block[k] == 0) continue;
    const uint32_t coefficient = static_cast<uint32_t>(block[k] * q[k]);
    const int32_t* basisImage = &basis.entries[kZigzagToNatural[k] * 64];
    for (int i = 0; i < 64; ++i) out[i] += coefficient * static_cast<uint32_t>(basisImage[i]);
  }
}

void RenderCoefficientsReference(const CoefficientImage& image, ImageBuffers& buffers,
                                 const DctBasisTable& basis, const ScanLayout& layout) {
  std::vector<uint32_t> blocks(kMaxBlocksPerMcu * 64, 0);
  auto renderBlock = [&](const int16_t* block, const std::array<uint8_t, 64>& q, uint32_t* out) {
    RenderCoefficientBlock(block, q, basis, out);
  };
  for (int mcuY = 0; mcuY < layout.mcusY; ++mcuY) {
    for (int mcuX = 0; mcuX < layout.mcusX; ++mcuX) {
      for (int by = 0; by < layout.v; ++by) {
        for (int bx = 0; bx < layout.h; ++bx) {
          renderBlock(image.Block(0, mcuY * layout.v + by, mcuX * layout.h + bx), image.quant[0],
                      &blocks[(by * layout.h + bx) * 64]);
        }
      }
      if (layout.componentCount == 3) {
        for (int by = 0; by < layout.chromaV; ++by) {
          for (int bx = 0; bx < layout.chromaH; ++bx) {
            const int row = mcuY * layout.chromaV + by, column = mcuX * layout.chromaH + bx;
            const int b = by * layout.chromaH + bx;
            renderBlock(image.Block(1, row, column), image.quant[1], &blocks[(16 + b) * 64]);
            renderBlock(image.Block(2, row, column), image.quant[2], &blocks[(32 + b) * 64]);
          }
        }
      }
      WriteMcuPixels(buffers.image, layout, blocks.data(), mcuX * layout.mcuWidth,
                     mcuY * layout.mcuHeight);
    }
  }
}

}  // namespace kelvaro
