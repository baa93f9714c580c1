// The fast scan decoder. It gives exactly the pixels of DecodeScanReference:
// - the entropy-coded bytes are the same byte stream (FF skipping, zero bytes past the end of
//   the file); reading them in larger blocks and ahead of need changes nothing, because the
//   stream does not depend on where the blocks start, and at a restart the look-ahead is given
//   back so that the marker skip starts at the same byte;
// - Huffman decoding by a 9-bit lookup table, and for longer codes a per-length range check,
//   finds the same symbol as comparing code words in table order (see FastHuffmanTable);
// - the accumulation skips coefficients that are zero after quantisation (they add nothing)
//   and is written as plain 64-lane loops that the compiler vectorises; 32-bit wrap-around
//   addition is associative, so the order of the terms does not matter.
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg/jpeg_scan.h"

namespace kelvaro {

namespace {

// Lookup width for Huffman codes. 9 bits cover almost every code of the usual tables
// (libjpeg-turbo uses 8, stb_image 9); 512 two-byte entries per table stay in L1.
constexpr int kLookupBits = 9;

struct FastHuffmanTable {
  // For each kLookupBits-bit prefix: (length << 8 | symbol) of the first match at a length up
  // to kLookupBits, 0 when none.
  std::array<uint16_t, 1 << kLookupBits> lookup{};
  // Per length L (1..16): the first code word of that length as stored (16 bits), how many
  // there are, and the index of the first of them among the symbols. Code words of one length
  // are consecutive modulo 2^16, so an L-bit code c matches the word at index
  // (c - firstCode[L]) mod 2^16 if that is below count[L], and no other.
  std::array<uint16_t, 17> firstCode{};
  std::array<int, 17> count{};
  std::array<int, 17> firstIndex{};
  const uint8_t* symbols = nullptr;

  void Build(const HuffmanTable& table) {
    symbols = table.symbols.data();
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
      firstCode[length] = index < 256 && table.counts[length - 1] > 0 ? table.codeWords[index] : 0;
      count[length] = table.counts[length - 1];
      firstIndex[length] = index;
      index += table.counts[length - 1];
    }
    for (int prefix = 0; prefix < (1 << kLookupBits); ++prefix) {
      lookup[prefix] = 0;
      for (int length = 1; length <= kLookupBits; ++length) {
        const int symbolIndex = Match(prefix >> (kLookupBits - length), length);
        if (symbolIndex >= 0) {
          lookup[prefix] = static_cast<uint16_t>(length << 8 | symbols[symbolIndex]);
          break;
        }
      }
    }
  }

  // Index of the symbol whose code word of this length equals `code`, or -1.
  int Match(int code, int length) const {
    const int i = static_cast<uint16_t>(code - firstCode[length]);
    return i < count[length] ? firstIndex[length] + i : -1;
  }
};

// The entropy-coded byte stream, read from the file in large blocks. The bytes past the end of
// the file are zeros, like those of the described 4096-byte reader.
class ScanByteSource {
 public:
  explicit ScanByteSource(File& file) : file_(file), buffer_(kKeep + kChunk + kSlack) {
    next_ = fillEnd_ = buffer_.data();
    Reload();
  }

  // Raw bytes that may be taken without a check: kSlack covers 8 data bytes, each of which
  // may be an FF with its skipped follower.
  bool NearEnd() const { return next_ > fillEnd_ - kSlack; }

  void Reload() {
    uint8_t* base = buffer_.data();
    if (next_ <= fillEnd_) {
      // Keep a few bytes behind the read position: a restart may give back up to 16.
      const uint8_t* keepFrom = std::max<const uint8_t*>(base, next_ - kKeep);
      const size_t kept = static_cast<size_t>(fillEnd_ - keepFrom);
      std::memmove(base, keepFrom, kept);
      next_ = base + (next_ - keepFrom);
      file_.Read(base + kept, kChunk);
      fillEnd_ = base + kept + kChunk;
    } else {
      // A restart skip went past the filled bytes: drop those bytes of the next block.
      const size_t over = static_cast<size_t>(next_ - fillEnd_);
      file_.Read(base, kChunk);
      next_ = base + over;
      fillEnd_ = base + kChunk;
    }
  }

  const uint8_t*& next() { return next_; }

 private:
  static constexpr size_t kChunk = 65536;  // file read size; larger blocks gain nothing measurable
  static constexpr size_t kKeep = 32;
  static constexpr ptrdiff_t kSlack = 16;
  File& file_;
  std::vector<uint8_t> buffer_;
  const uint8_t* next_;
  const uint8_t* fillEnd_;
};

// The scan state and its decoding loops. `Kernel` is instantiated twice below: once for the
// baseline instruction set and once for AVX2, chosen at run time.
struct FastScanDecoder {
  FastScanDecoder(File& f, ImageBuffers& b, const JpegDecoderState& s, const DctBasisTable& t,
                  const ScanLayout& l)
      : file(f), buffers(b), state(s), basis(t), layout(l) {}

  File& file;
  ImageBuffers& buffers;
  const JpegDecoderState& state;
  const DctBasisTable& basis;
  const ScanLayout& layout;

  ScanByteSource source{file};
  uint64_t bits = 0;  // unread bits, most significant first
  int bitCount = 0;

  std::array<FastHuffmanTable, 8> tables;
  alignas(64) std::array<uint32_t, kMaxBlocksPerMcu * 64> blocks{};

  // Makes at least 57 bits available.
  inline void Refill() {
    if (bitCount > 56) return;
    if (source.NearEnd()) source.Reload();
    const uint8_t*& p = source.next();
    while (bitCount <= 56) {
      const uint8_t byte = *p++;
      if (byte == 0xFF) ++p;
      bits |= static_cast<uint64_t>(byte) << (56 - bitCount);
      bitCount += 8;
    }
  }

  inline void Consume(int n) {
    bits <<= n;
    bitCount -= n;
  }

  // Needs 16 bits available.
  inline int DecodeSymbol(const FastHuffmanTable& t) {
    const int entry = t.lookup[bits >> (64 - kLookupBits)];
    if (entry != 0) {
      Consume(entry >> 8);
      return entry & 0xFF;
    }
    for (int length = kLookupBits + 1; length <= 16; ++length) {
      const int index = t.Match(static_cast<int>(bits >> (64 - length)), length);
      if (index >= 0) {
        Consume(length);
        return t.symbols[index];
      }
    }
    Consume(16);
    return 0;
  }

  // Needs s bits available.
  inline int32_t ReceiveExtend(int s) {
    if (s == 0) return 0;
    const int32_t b = static_cast<int32_t>(bits >> (64 - s));
    Consume(s);
    return (b >> (s - 1)) ? b : b - ((1 << s) - 1);
  }

  // Restart: give back the whole bytes read ahead (a data byte FF stood for two raw bytes),
  // drop the rest of the current byte, skip the two marker bytes.
  void SkipRestartMarker() {
    uint64_t ahead = bits << (bitCount & 7);
    ptrdiff_t giveBack = 0;
    for (int i = 0; i < bitCount / 8; ++i) {
      giveBack += (ahead >> 56) == 0xFF ? 2 : 1;
      ahead <<= 8;
    }
    source.next() -= giveBack;
    source.next() += 2;
    bits = 0;
    bitCount = 0;
  }

  inline void DecodeBlock(int component, int16_t& dcPredictor, uint32_t* accumulators) {
    const JpegComponent& c = state.components[component];
    const uint8_t* q = state.quantTables[c.quantTable].steps.data();
    const FastHuffmanTable& dcTable = tables[c.dcTable];
    const FastHuffmanTable& acTable = tables[c.acTable];

    Refill();
    const int dcSymbol = DecodeSymbol(dcTable);
    const int32_t difference = ReceiveExtend(dcSymbol & 15);
    dcPredictor = static_cast<int16_t>(static_cast<uint16_t>(dcPredictor + difference));
    const uint32_t dc = static_cast<uint32_t>(dcPredictor) * q[0] * 32768u;
    for (int i = 0; i < 64; ++i) accumulators[i] = dc;

    int k = 1;
    for (;;) {
      Refill();
      const int symbol = DecodeSymbol(acTable);
      const int s = symbol & 15;
      const int32_t value = ReceiveExtend(s);
      if (symbol == 0) return;
      k += symbol >> 4;
      if (k > 63) return;
      const uint32_t coefficient = static_cast<uint32_t>(value * q[k]);
      const int n = kZigzagToNatural[k];
      ++k;
      if (coefficient != 0) {
        const uint32_t* image = reinterpret_cast<const uint32_t*>(&basis.entries[n * 64]);
        for (int i = 0; i < 64; ++i) accumulators[i] += coefficient * image[i];
      }
      if (k == 64) return;
    }
  }

  template <bool kColor>
  inline void WriteMcu(int x0, int y0, const int* lumaOffsetX, const int* lumaOffsetY,
                       const int* chromaOffsetX, const int* chromaOffsetY) {
    ImageBuffer& image = buffers.image;
    const int rows = std::min(layout.mcuHeight, image.height - y0);
    const int columns = std::min(layout.mcuWidth, image.width - x0);
    const int32_t* luma = reinterpret_cast<const int32_t*>(blocks.data());
    const int32_t* cb = luma + 16 * 64;
    const int32_t* cr = cb + 16 * 64;
    for (int py = 0; py < rows; ++py) {
      uint32_t* out = image.Row(y0 + py) + x0;
      const int32_t* lumaRow = luma + lumaOffsetY[py];
      if constexpr (kColor) {
        const int32_t* cbRow = cb + chromaOffsetY[py];
        const int32_t* crRow = cr + chromaOffsetY[py];
        for (int px = 0; px < columns; ++px) {
          out[px] = YCbCrToPixel(lumaRow[lumaOffsetX[px]], cbRow[chromaOffsetX[px]],
                                 crRow[chromaOffsetX[px]]);
        }
      } else {
        for (int px = 0; px < columns; ++px) {
          int32_t y = (lumaRow[px] >> 10) + 32768;
          if (y < 0) y = 0;
          const uint32_t g = static_cast<uint32_t>(std::min(y >> 8, 255));
          out[px] = g << 16 | g << 8 | g;
        }
      }
    }
  }

  void Run() {
    for (int t = 0; t < 8; ++t) {
      if (state.huffmanTables[t].defined) tables[t].Build(state.huffmanTables[t]);
    }
    // Where each pixel of the MCU finds its samples (block-major accumulator layout).
    std::array<int, 32> lumaOffsetX{}, lumaOffsetY{}, chromaOffsetX{}, chromaOffsetY{};
    for (int p = 0; p < layout.mcuWidth; ++p) {
      lumaOffsetX[p] = (p / 8) * 64 + p % 8;
      const int c = layout.chromaH ? p * layout.chromaH / layout.h : 0;
      chromaOffsetX[p] = (c / 8) * 64 + c % 8;
    }
    for (int p = 0; p < layout.mcuHeight; ++p) {
      lumaOffsetY[p] = (p / 8) * layout.h * 64 + (p % 8) * 8;
      const int c = layout.chromaV ? p * layout.chromaV / layout.v : 0;
      chromaOffsetY[p] = (c / 8) * layout.chromaH * 64 + (c % 8) * 8;
    }

    uint32_t* luma = blocks.data();
    uint32_t* cbBlocks = luma + 16 * 64;
    uint32_t* crBlocks = cbBlocks + 16 * 64;
    std::array<int16_t, 4> dcPredictors{};
    int mcuCounter = 0;
    const bool color = layout.componentCount == 3;
    for (int mcuY = 0; mcuY < layout.mcusY; ++mcuY) {
      for (int mcuX = 0; mcuX < layout.mcusX; ++mcuX) {
        for (int b = 0; b < layout.lumaBlocks; ++b) DecodeBlock(0, dcPredictors[0], luma + b * 64);
        if (color) {
          for (int b = 0; b < layout.chromaBlocks; ++b) {
            DecodeBlock(1, dcPredictors[1], cbBlocks + b * 64);
          }
          for (int b = 0; b < layout.chromaBlocks; ++b) {
            DecodeBlock(2, dcPredictors[2], crBlocks + b * 64);
          }
          WriteMcu<true>(mcuX * layout.mcuWidth, mcuY * layout.mcuHeight, lumaOffsetX.data(),
                         lumaOffsetY.data(), chromaOffsetX.data(), chromaOffsetY.data());
        } else {
          WriteMcu<false>(mcuX * layout.mcuWidth, mcuY * layout.mcuHeight, lumaOffsetX.data(),
                          lumaOffsetY.data(), chromaOffsetX.data(), chromaOffsetY.data());
        }
        ++mcuCounter;
        if (mcuCounter == state.restartInterval) {
          mcuCounter = 0;
          SkipRestartMarker();
          dcPredictors = {};
        }
      }
    }
  }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"), flatten)) void RunAvx2(FastScanDecoder& decoder) { decoder.Run(); }
#define KELVARO_HAVE_AVX2_PATH 1
#endif

__attribute__((flatten)) void RunBaseline(FastScanDecoder& decoder) { decoder.Run(); }

}  // namespace

void DecodeScanFast(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                    const DctBasisTable& basis, const ScanLayout& layout) {
  // About 110 KB of tables and accumulators: on the heap, not the stack.
  auto decoder = std::make_unique<FastScanDecoder>(file, buffers, state, basis, layout);
#ifdef KELVARO_HAVE_AVX2_PATH
  if (__builtin_cpu_supports("avx2")) {
    RunAvx2(*decoder);
    return;
  }
#endif
  RunBaseline(*decoder);
}

}  // namespace kelvaro
