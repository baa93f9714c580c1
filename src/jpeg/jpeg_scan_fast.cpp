// The fast scan decoder. It gives exactly the pixels of DecodeScanReference (and
// RenderCoefficientsFast those of RenderCoefficientsReference):
// - the entropy-coded bytes are the same byte stream (FF skipping, zero bytes past the end of
//   the file); reading them in larger blocks and ahead of need changes nothing, because the
//   stream does not depend on where the blocks start, and at a restart the look-ahead is given
//   back so that the marker skip starts at the same byte;
// - Huffman decoding by a 10-bit lookup table (which also yields the value bits when they fit),
//   and for longer codes a per-length range check, finds the same symbol as comparing code
//   words in table order (see FastHuffmanTable);
// - the accumulation skips coefficients that are zero after quantisation (they add nothing),
//   sums basis images that are exactly symmetric top to bottom over four rows only, and runs
//   in 8-lane vectors; 32-bit wrap-around addition is associative and commutative, so neither
//   the order nor the grouping of the terms changes a bit of the result.
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/parallel.h"
#include "jpeg/jpeg_progressive.h"
#include "jpeg/jpeg_scan.h"

namespace kelvaro {

namespace {

// Eight 32-bit lanes (GCC/Clang vector extensions). With AVX2 each operation is one
// instruction; the baseline build splits them into SSE2 halves.
typedef uint32_t Vec8u __attribute__((vector_size(32)));
typedef int32_t Vec8i __attribute__((vector_size(32)));
// No function takes or returns these types: without AVX enabled that would change the
// calling convention (GCC -Wpsabi). They are locals only, loaded and stored with memcpy.

// The entropy-coded byte stream, read from the file in large blocks. The bytes past the end of
// the file are zeros, like those of the plain decoder's 4096-byte reader.
class ScanByteSource {
 public:
  explicit ScanByteSource(File& file)
      : file_(file), buffer_(kKeep + kChunk + kSlack), baseOffset_(file.Position()) {
    fillEnd_ = buffer_.data();
    start_ = Reload(buffer_.data());
  }

  // The file offset of byte p of the buffer.
  int64_t OffsetOf(const uint8_t* p) const { return baseOffset_ + (p - buffer_.data()); }

  const uint8_t* Start() const { return start_; }
  // Up to here the reader may take 8 data bytes without a check: kSlack covers 8 bytes that
  // may each be an FF with its skipped follower.
  const uint8_t* Limit() const { return fillEnd_ - kSlack; }

  // Moves the unread bytes (and a few before them: a restart may give back up to 16) to the
  // front, reads the next block after them and returns where `next` now is.
  __attribute__((noinline)) const uint8_t* Reload(const uint8_t* next) {
    uint8_t* base = buffer_.data();
    if (next <= fillEnd_) {
      const uint8_t* keepFrom = std::max<const uint8_t*>(base, next - kKeep);
      const size_t kept = static_cast<size_t>(fillEnd_ - keepFrom);
      baseOffset_ += keepFrom - base;
      std::memmove(base, keepFrom, kept);
      file_.Read(base + kept, kChunk);
      fillEnd_ = base + kept + kChunk;
      return base + (next - keepFrom);
    }
    // A restart skip went past the filled bytes: drop those bytes of the next block.
    const size_t over = static_cast<size_t>(next - fillEnd_);
    baseOffset_ += fillEnd_ - base;
    file_.Read(base, kChunk);
    fillEnd_ = base + kChunk;
    return base + over;
  }

 private:
  static constexpr size_t kChunk = 65536;  // file read size
  static constexpr size_t kKeep = 32;
  static constexpr ptrdiff_t kSlack = 16;
  File& file_;
  std::vector<uint8_t> buffer_;
  int64_t baseOffset_;  // the file offset of the first buffer byte
  const uint8_t* fillEnd_;
  const uint8_t* start_;
};

// The bit reader over the entropy-coded bytes. A local of the scan loop, so that its fields
// live in registers.
class BitReader {
 public:
  explicit BitReader(ScanByteSource& source)
      : source_(source), next_(source.Start()), limit_(source.Limit()) {}

  // Makes at least 57 bits available.
  inline void Refill() {
    if (bitCount_ > 56) return;
    if (next_ > limit_) {
      next_ = source_.Reload(next_);
      limit_ = source_.Limit();
    }
    // Eight bytes without an FF among them go in at once (most of the data); otherwise byte
    // by byte, skipping the byte after each FF.
    uint64_t word;
    std::memcpy(&word, next_, 8);
    word = __builtin_bswap64(word);
    const uint64_t inverted = ~word;
    if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
      const int bytes = (64 - bitCount_) / 8;
      const uint64_t taken = bytes == 8 ? word : word & ~(~uint64_t{0} >> (8 * bytes));
      bits_ |= taken >> bitCount_;
      bitCount_ += 8 * bytes;
      next_ += bytes;
      return;
    }
    while (bitCount_ <= 56) {
      const uint8_t byte = *next_++;
      if (byte == 0xFF) ++next_;
      bits_ |= static_cast<uint64_t>(byte) << (56 - bitCount_);
      bitCount_ += 8;
    }
  }

  inline void Consume(int n) {
    bits_ <<= n;
    bitCount_ -= n;
  }

  // Needs 16 bits available.
  inline int DecodeSymbol(const FastHuffmanTable& t) {
    return DecodeHuffmanSymbol(bits_, t, [this](int n) { Consume(n); });
  }

  // Needs s bits available.
  inline int32_t ReceiveExtend(int s) {
    if (s == 0) return 0;
    const int32_t b = static_cast<int32_t>(bits_ >> (64 - s));
    Consume(s);
    return (b >> (s - 1)) ? b : b - ((1 << s) - 1);
  }

  // Symbol and its extended value (needs 31 bits available).
  inline int DecodeSymbolAndValue(const FastHuffmanTable& t, int32_t& value) {
    const int32_t entry = t.withValue[bits_ >> (64 - kLookupBits)];
    if (entry & 0xFF) {
      Consume(entry & 0xFF);
      value = entry >> 16;
      return (entry >> 8) & 0xFF;
    }
    const int symbol = DecodeSymbol(t);
    value = ReceiveExtend(symbol & 15);
    return symbol;
  }

  // The raw bytes behind the whole bytes read ahead (a data byte FF stood for two raw bytes).
  ptrdiff_t BytesAhead() const {
    uint64_t ahead = bits_ << (bitCount_ & 7);
    ptrdiff_t bytes = 0;
    for (int i = 0; i < bitCount_ / 8; ++i) {
      bytes += (ahead >> 56) == 0xFF ? 2 : 1;
      ahead <<= 8;
    }
    return bytes;
  }

  // The file offset just after the last byte the decoding has used (a byte used in part counts
  // as used).
  int64_t ConsumedEnd() const { return source_.OffsetOf(next_ - BytesAhead()); }

  // Restart: give back the whole bytes read ahead, drop the rest of the current byte, skip the
  // two marker bytes.
  void SkipRestartMarker() {
    const ptrdiff_t giveBack = BytesAhead();
    next_ = next_ - giveBack + 2;
    bits_ = 0;
    bitCount_ = 0;
  }

 private:
  ScanByteSource& source_;
  uint64_t bits_ = 0;  // unread bits, most significant first; the bits below them are zero
  int bitCount_ = 0;
  const uint8_t* next_;
  const uint8_t* limit_;
};

// The pixel side shared by baseline scans and coefficient buffers: one MCU's accumulators, the
// basis-image accumulation and the colour conversion into the image. `Run...` functions are
// instantiated twice below: once for the baseline instruction set and once for AVX2, chosen at
// run time.
struct BlockWriter {
  BlockWriter(ImageBuffers& b, const DctBasisTable& t, const ScanLayout& l)
      : buffers(b), basis(t), layout(l) {}

  ImageBuffers& buffers;
  const DctBasisTable& basis;
  const ScanLayout& layout;

  // Accumulators of one MCU, block after block: 16 luma, 16 Cb, 16 Cr, and 8 spare entries
  // that the chroma loads of the last block row may touch.
  alignas(64) std::array<uint32_t, kMaxBlocksPerMcu * 64 + 8> blocks{};
  // DctBasisTable as 512 vectors: basis image n is basisVectors[n * 8 .. n * 8 + 7].
  std::array<Vec8u, 512> basisVectors;
  // mirrored[n]: basis image n has row 7 - y equal to row y times (-1)^v, exactly.
  std::array<bool, 64> mirrored{};

  void PrepareBasis() {
    std::memcpy(basisVectors.data(), basis.entries.data(), sizeof(basisVectors));
    for (int n = 0; n < 64; ++n) {
      const int32_t* image = &basis.entries[n * 64];
      const int32_t sign = (n >> 3 & 1) ? -1 : 1;
      mirrored[n] = true;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
          if (image[(7 - y) * 8 + x] != sign * image[y * 8 + x]) mirrored[n] = false;
        }
      }
    }
  }

  // The 64 accumulators of one block: the DC fill `dc` plus coefficient times basis image n for
  // every term that `produce` hands to the adder it is given (add(n, coefficient)).
  template <typename Producer>
  inline void Accumulate(uint32_t dc, Producer&& produce, uint32_t* accumulators) {
    // Most basis images are exactly symmetric or antisymmetric top to bottom (row 7 - y is
    // row y times (-1)^v): their coefficients are summed over rows 0..3 only, separately for
    // even and odd v, and unfolded at the end. The few images whose rounding breaks the
    // symmetry are added over all 64 samples. Wrap-around sums do not depend on the order.
    Vec8u half[2][4];
    for (int j = 0; j < 4; ++j) half[0][j] = Vec8u{} + dc, half[1][j] = Vec8u{};
    Vec8u full[8];
    bool anyFull = false;
    auto add = [&](int n, uint32_t coefficient) {
      const Vec8u* image = &basisVectors[n * 8];
      const Vec8u factor = Vec8u{} + coefficient;
      if (mirrored[n]) {
        Vec8u* target = half[n >> 3 & 1];
        for (int j = 0; j < 4; ++j) target[j] += factor * image[j];
      } else {
        if (!anyFull) {
          for (int j = 0; j < 8; ++j) full[j] = Vec8u{};
          anyFull = true;
        }
        for (int j = 0; j < 8; ++j) full[j] += factor * image[j];
      }
    };
    produce(add);
    Vec8u rows[8];
    for (int j = 0; j < 4; ++j) {
      rows[j] = half[0][j] + half[1][j];
      rows[7 - j] = half[0][j] - half[1][j];
    }
    if (anyFull) {
      for (int j = 0; j < 8; ++j) rows[j] += full[j];
    }
    std::memcpy(accumulators, rows, sizeof(rows));
  }

  // One block of a coefficient buffer (quantised, zigzag order), dequantised with `q` exactly
  // as a baseline scan dequantises its decoded values.
  inline void RenderBlock(const int16_t* block, const uint8_t* q, uint32_t* accumulators) {
    const uint32_t dc = static_cast<uint32_t>(block[0]) * q[0] * 32768u;
    uint64_t nonZero = NonZeroMask(block) & ~uint64_t{1};
    Accumulate(
        dc,
        [&](auto& add) {
          while (nonZero != 0) {
            const int k = __builtin_ctzll(nonZero);
            nonZero &= nonZero - 1;
            const uint32_t coefficient = static_cast<uint32_t>(block[k] * q[k]);
            if (coefficient != 0) add(kZigzagToNatural[k], coefficient);
          }
        },
        accumulators);
  }

  // Eight pixels of one block row from their luma, Cb and Cr accumulators: the arithmetic of
  // YCbCrToPixel, lane by lane.
  static inline void ConvertColor(const int32_t* lumaIn, const int32_t* cbIn, const int32_t* crIn,
                                  uint32_t* out) {
    Vec8i y, cb, cr;
    std::memcpy(&y, lumaIn, sizeof(y));
    std::memcpy(&cb, cbIn, sizeof(cb));
    std::memcpy(&cr, crIn, sizeof(cr));
    y = (y >> 10) + 32768;
    y &= y > 0;
    cb >>= 18;
    cr >>= 18;
    Vec8i red = (y + 359 * cr) >> 8;
    Vec8i green = (y - 88 * cb - 183 * cr) >> 8;
    Vec8i blue = (y + 454 * cb) >> 8;
    const Vec8i zero{}, top = zero + 255;
    red = red > zero ? red : zero;  // max and min per lane
    green = green > zero ? green : zero;
    blue = blue > zero ? blue : zero;
    red = red < top ? red : top;
    green = green < top ? green : top;
    blue = blue < top ? blue : top;
    const Vec8i pixels = red << 16 | green << 8 | blue;
    std::memcpy(out, &pixels, sizeof(pixels));
  }

  static inline void ConvertGray(const int32_t* lumaIn, uint32_t* out) {
    Vec8i y;
    std::memcpy(&y, lumaIn, sizeof(y));
    y = (y >> 10) + 32768;
    y &= y > 0;
    y >>= 8;
    y = (y & ~(y > 255)) | (255 & (y > 255));
    const Vec8i pixels = y << 16 | y << 8 | y;
    std::memcpy(out, &pixels, sizeof(pixels));
  }

  // Chroma for the eight pixels of luma block column bx in chroma row `row`: as they are
  // (no horizontal subsampling), each sample twice (4:2:x) or four times (4:1:1).
  inline void ChromaRow(const int32_t* blockBase, int bx, int row, int ratio, int32_t* out) const {
    Vec8i v;
    if (ratio == 1) {
      std::memcpy(&v, blockBase + bx * 64 + row * 8, sizeof(v));
    } else if (ratio == 2) {
      Vec8i w;
      std::memcpy(&w, blockBase + (bx / 2) * 64 + row * 8 + (bx % 2) * 4, sizeof(w));
      v = __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3);
    } else {  // ratio 4: one chroma block across four luma blocks
      Vec8i w;
      std::memcpy(&w, blockBase + row * 8 + bx * 2, sizeof(w));
      v = __builtin_shufflevector(w, w, 0, 0, 0, 0, 1, 1, 1, 1);
    }
    std::memcpy(out, &v, sizeof(v));
  }

  // The sampling layouts with a store loop of their own, their factors known at compile time
  // (divisions and chroma indexing fold away, the block loops unroll); kOther reads them from
  // the layout.
  enum class Sampling { kOther, kGray, k444, k422, k420, k440 };
  static Sampling SamplingOf(const ScanLayout& l) {
    if (l.componentCount == 1) return Sampling::kGray;
    if (l.componentCount != 3 || l.chromaH != 1 || l.chromaV != 1) return Sampling::kOther;
    if (l.h == 1 && l.v == 1) return Sampling::k444;
    if (l.h == 2 && l.v == 1) return Sampling::k422;
    if (l.h == 2 && l.v == 2) return Sampling::k420;
    if (l.h == 1 && l.v == 2) return Sampling::k440;
    return Sampling::kOther;
  }
  const Sampling sampling = SamplingOf(layout);

  void WriteMcu(int x0, int y0) {
    switch (sampling) {
      case Sampling::kGray:
        return WriteMcuAs<1, 1, 0, 0, 1>(x0, y0);
      case Sampling::k444:
        return WriteMcuAs<1, 1, 1, 1, 3>(x0, y0);
      case Sampling::k422:
        return WriteMcuAs<2, 1, 1, 1, 3>(x0, y0);
      case Sampling::k420:
        return WriteMcuAs<2, 2, 1, 1, 3>(x0, y0);
      case Sampling::k440:
        return WriteMcuAs<1, 2, 1, 1, 3>(x0, y0);
      case Sampling::kOther:
        break;
    }
    WriteMcuAs<0, 0, 0, 0, 0>(x0, y0);
  }

  // The MCU's pixels that fall inside the buffer. Template arguments of 0 stand for the
  // layout's values.
  template <int kH, int kV, int kChromaH, int kChromaV, int kComponents>
  inline void WriteMcuAs(int x0, int y0) {
    const int h = kH ? kH : layout.h, v = kV ? kV : layout.v;
    const int chromaH = kChromaH ? kChromaH : layout.chromaH;
    const int chromaV = kChromaV ? kChromaV : layout.chromaV;
    const bool color = (kComponents ? kComponents : layout.componentCount) == 3;
    const int mcuWidth = 8 * h, mcuHeight = 8 * v;
    ImageBuffer& image = buffers.image;
    const int rows = std::min(mcuHeight, image.height - y0);
    const int columns = std::min(mcuWidth, image.width - x0);
    const int32_t* luma = reinterpret_cast<const int32_t*>(blocks.data());
    const int32_t* cb = luma + 16 * 64;
    const int32_t* cr = cb + 16 * 64;
    const int ratio = color ? h / chromaH : 1;
    const bool vectorChroma = ratio == 1 || ratio == 2 || ratio == 4;
    // Whole blocks across (the usual case): every block row goes through the vector loops.
    const int wholeBlocks = vectorChroma ? columns / 8 : 0;
    for (int py = 0; py < rows; ++py) {
      uint32_t* out = image.Row(y0 + py) + x0;
      const int by = py / 8, ry = py % 8;
      const int chromaY = color ? py * chromaV / v : 0;
      const int cby = chromaY / 8, cry = chromaY % 8;
      const int32_t* lumaRow = luma + by * h * 64 + ry * 8;
      const int32_t* cbBlock = cb + cby * chromaH * 64;
      const int32_t* crBlock = cr + cby * chromaH * 64;
      for (int bx = 0; bx < wholeBlocks; ++bx) {
        if (color) {
          alignas(32) int32_t cbRow[8], crRow[8];
          ChromaRow(cbBlock, bx, cry, ratio, cbRow);
          ChromaRow(crBlock, bx, cry, ratio, crRow);
          ConvertColor(lumaRow + bx * 64, cbRow, crRow, out + bx * 8);
        } else {
          ConvertGray(lumaRow + bx * 64, out + bx * 8);
        }
      }
      for (int x = wholeBlocks * 8; x < columns; ++x) {  // a partial block, or odd chroma
        const int bx = x / 8, i = x % 8;
        int32_t cbValue = 0, crValue = 0;
        if (color) {
          const int chromaX = x * chromaH / h;
          const int index = (cby * chromaH + chromaX / 8) * 64 + cry * 8 + chromaX % 8;
          cbValue = cb[index];
          crValue = cr[index];
        }
        out[x] = YCbCrToPixel(lumaRow[bx * 64 + i], cbValue, crValue);
      }
    }
  }

  // MCU rows firstRow .. endRow - 1.
  void RunCoefficients(const CoefficientImage& image, int firstRow, int endRow) {
    PrepareBasis();
    uint32_t* luma = blocks.data();
    uint32_t* cbBlocks = luma + 16 * 64;
    uint32_t* crBlocks = cbBlocks + 16 * 64;
    const bool color = layout.componentCount == 3;
    for (int mcuY = firstRow; mcuY < endRow; ++mcuY) {
      for (int mcuX = 0; mcuX < layout.mcusX; ++mcuX) {
        for (int by = 0; by < layout.v; ++by) {
          for (int bx = 0; bx < layout.h; ++bx) {
            RenderBlock(image.Block(0, mcuY * layout.v + by, mcuX * layout.h + bx),
                        image.quant[0].data(), luma + (by * layout.h + bx) * 64);
          }
        }
        if (color) {
          for (int by = 0; by < layout.chromaV; ++by) {
            for (int bx = 0; bx < layout.chromaH; ++bx) {
              const int row = mcuY * layout.chromaV + by, column = mcuX * layout.chromaH + bx;
              const int b = by * layout.chromaH + bx;
              RenderBlock(image.Block(1, row, column), image.quant[1].data(), cbBlocks + b * 64);
              RenderBlock(image.Block(2, row, column), image.quant[2].data(), crBlocks + b * 64);
            }
          }
        }
        WriteMcu(mcuX * layout.mcuWidth, mcuY * layout.mcuHeight);
      }
    }
  }
};

// The baseline scan: entropy decoding straight into the MCU's accumulators.
struct FastScanDecoder : BlockWriter {
  FastScanDecoder(File& f, ImageBuffers& b, const JpegDecoderState& s, const DctBasisTable& t,
                  const ScanLayout& l)
      : BlockWriter(b, t, l), file(f), state(s) {}

  File& file;
  const JpegDecoderState& state;

  ScanByteSource source{file};
  int64_t consumedEnd = 0;  // set by Run: the file offset after the last entropy byte used

  std::array<FastHuffmanTable, 8> tables;

  // The DC difference of one block (T.81 F.2.2.1), added to the component's predictor.
  inline void DecodeDc(BitReader& reader, const FastHuffmanTable& dcTable, int16_t& dcPredictor) {
    reader.Refill();
    int32_t difference;
    reader.DecodeSymbolAndValue(dcTable, difference);
    dcPredictor = static_cast<int16_t>(static_cast<uint16_t>(dcPredictor + difference));
  }

  // The AC values of one block (T.81 F.2.2.2): ac(k, value) for each value at zigzag position
  // k (0 for a run of sixteen zeros; a run past position 63 ends the block).
  template <typename Ac>
  inline void DecodeAc(BitReader& reader, const FastHuffmanTable& acTable, Ac&& ac) {
    int k = 1;
    for (;;) {
      reader.Refill();
      int32_t value;
      const int symbol = reader.DecodeSymbolAndValue(acTable, value);
      if (symbol == 0) break;
      k += symbol >> 4;
      if (k > 63) break;
      ac(k, value);
      ++k;
      if (k == 64) break;
    }
  }

  inline void DecodeBlock(BitReader& reader, int component, int16_t& dcPredictor,
                          uint32_t* accumulators) {
    const JpegComponent& c = state.components[component];
    const uint8_t* q = state.quantTables[c.quantTable].steps.data();
    DecodeDc(reader, tables[c.dcTable], dcPredictor);
    const uint32_t dc = static_cast<uint32_t>(dcPredictor) * q[0] * 32768u;
    Accumulate(
        dc,
        [&](auto& add) {
          DecodeAc(reader, tables[c.acTable], [&](int k, int32_t value) {
            const uint32_t coefficient = static_cast<uint32_t>(value * q[k]);
            if (coefficient != 0) add(kZigzagToNatural[k], coefficient);
          });
        },
        accumulators);
  }

  void BuildTables() {
    for (int c = 0; c < layout.componentCount; ++c) {
      const JpegComponent& component = state.components[c];
      tables[component.dcTable].Build(state.huffmanTables[component.dcTable]);
      tables[component.acTable].Build(state.huffmanTables[component.acTable]);
    }
  }

  // MCUs firstMcu .. endMcu - 1 of the scan in order (firstMcu 0 or the first MCU of a restart
  // interval), with the restart handling of T.81 F.2.2.5 and E.2.4: decodeBlock(reader,
  // component, predictor, block index within the component's blocks of the MCU) for each
  // block, then mcuDone(mcuX, mcuY); rowStart(mcuY) before the first MCU of each MCU row. A
  // range that ends with a restart interval ends after its marker skip.
  template <typename RowStart, typename DecodeOne, typename McuDone>
  void DecodeMcus(int firstMcu, int endMcu, RowStart&& rowStart, DecodeOne&& decodeBlock,
                  McuDone&& mcuDone) {
    std::array<int16_t, 4> dcPredictors{};
    int mcuCounter = 0;
    const bool color = layout.componentCount == 3;
    const int lastMcu = layout.mcusX * layout.mcusY - 1;
    // A frame of width 0 has no MCUs (and no columns to divide by).
    int mcuY = 0, mcuX = 0;
    if (layout.mcusX > 0) mcuY = firstMcu / layout.mcusX, mcuX = firstMcu % layout.mcusX;
    BitReader reader(source);
    for (int mcu = firstMcu; mcu < endMcu; ++mcu) {
      if (mcuX == 0) rowStart(mcuY);
      for (int b = 0; b < layout.lumaBlocks; ++b) decodeBlock(reader, 0, dcPredictors[0], b);
      if (color) {
        for (int b = 0; b < layout.chromaBlocks; ++b) decodeBlock(reader, 1, dcPredictors[1], b);
        for (int b = 0; b < layout.chromaBlocks; ++b) decodeBlock(reader, 2, dcPredictors[2], b);
      }
      mcuDone(mcuX, mcuY);
      ++mcuCounter;
      if (mcuCounter == state.restartInterval) {
        mcuCounter = 0;
        // No marker follows the last interval (T.81 B.2.1): what comes next is EOI.
        if (mcu == lastMcu) break;
        reader.SkipRestartMarker();
        dcPredictors = {};
      }
      if (++mcuX == layout.mcusX) mcuX = 0, ++mcuY;
    }
    consumedEnd = reader.ConsumedEnd();
  }

  void Run() { RunRange(0, layout.mcusX * layout.mcusY); }

  void RunRange(int firstMcu, int endMcu) {
    BuildTables();
    PrepareBasis();
    uint32_t* component[3] = {blocks.data(), blocks.data() + 16 * 64, blocks.data() + 32 * 64};
    DecodeMcus(
        firstMcu, endMcu, [](int) {},
        [&](BitReader& reader, int c, int16_t& predictor, int b) {
          DecodeBlock(reader, c, predictor, component[c] + b * 64);
        },
        [&](int mcuX, int mcuY) { WriteMcu(mcuX * layout.mcuWidth, mcuY * layout.mcuHeight); });
  }
};

// The baseline scan on several threads, for scans without a split point: one thread (part 0)
// decodes the entropy-coded data MCU row by MCU row into a ring of rows of values; every part
// renders decoded rows (transform, chroma, colour, store) in the order it claims them. Thread 0
// renders too whenever the ring is full, so no part waits while there is work, and part 0
// never waits for a row no running part holds: it waits only for a row another part claimed
// and is rendering. A part that got no thread of its own runs after part 0 and finds every
// row rendered. MCU rows write disjoint image rows; the values are the quantised values a
// coefficient buffer would hold (see RingEntry), and RenderEntries gives the accumulators
// DecodeBlock gives.
class McuRowRing {
 public:
  McuRowRing(int rows, int slots, size_t valuesPerRow)
      : rows_(rows),
        slots_(slots),
        valuesPerRow_(valuesPerRow),
        rendered_(static_cast<size_t>(rows)) {}

  // The ring's memory (untouched until a row is decoded into it); false when it cannot be had.
  bool Allocate() { return values_.Allocate(static_cast<size_t>(slots_) * valuesPerRow_); }

  uint32_t* Slot(int row) {
    return values_.data() + static_cast<size_t>(row % slots_) * valuesPerRow_;
  }

  // Thread 0, before decoding `row`: kSlotFree once the row that held its slot is rendered;
  // meanwhile a decoded row to render (claimed), if there is one.
  static constexpr int kSlotFree = -1;
  __attribute__((noinline)) int SlotFreeOrClaim(int row) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (row < slots_ || rendered_[static_cast<size_t>(row - slots_)]) return kSlotFree;
      if (claimed_ < decoded_) return claimed_++;
      changed_.wait(lock);  // the slot's row is being rendered by another part
    }
  }
  __attribute__((noinline)) void Decoded(int rows) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      decoded_ = rows;
    }
    changed_.notify_all();
  }
  // The next decoded row to render, or -1 when every row is claimed. `wait`: block until one
  // is decoded (parts other than 0); else -1 also when none is decoded yet.
  __attribute__((noinline)) int Claim(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (claimed_ >= rows_) return -1;
      if (claimed_ < decoded_) return claimed_++;
      if (!wait) return -1;
      changed_.wait(lock);
    }
  }
  __attribute__((noinline)) void Rendered(int row) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rendered_[static_cast<size_t>(row)] = 1;
    }
    changed_.notify_all();
  }

 private:
  const int rows_, slots_;
  const size_t valuesPerRow_;
  ZeroBuffer<uint32_t> values_;
  std::vector<uint8_t> rendered_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int decoded_ = 0;  // rows decoded into the ring
  int claimed_ = 0;  // rows claimed for rendering (in order)
};

// A decoded block in a ring row: the number of entries, then the entries, each a zigzag
// position k | value << 16 (16-bit value, two's complement): the DC term (its predictor after the
// difference) first, then the AC values that are not zero, in order. A coefficient buffer would
// hold the same values at the same positions and zeros elsewhere; zeros add nothing.
inline uint32_t RingEntry(int k, int32_t value) {
  return static_cast<uint32_t>(k) | static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16;
}
inline int32_t RingValue(uint32_t entry) { return static_cast<int32_t>(entry) >> 16; }
// Entries of one block at most: the count, the DC term, 63 AC values.
constexpr size_t kRingEntriesPerBlock = 65;

struct PipelinedScan {
  FastScanDecoder& decoder;  // part 0's decoder and its own block writer
  McuRowRing& ring;
  std::array<const uint8_t*, 3> quant;

  // The accumulators of one block from its ring entries (as RenderBlock makes them from a
  // coefficient buffer's block); returns the next block's entries.
  static inline const uint32_t* RenderEntries(BlockWriter& writer, const uint32_t* entries,
                                              const uint8_t* q, uint32_t* accumulators) {
    const uint32_t count = entries[0];
    const uint32_t dc = static_cast<uint32_t>(RingValue(entries[1])) * q[0] * 32768u;
    writer.Accumulate(
        dc,
        [&](auto& add) {
          for (uint32_t i = 2; i <= count; ++i) {
            const int k = static_cast<int>(entries[i] & 0xFF);
            const uint32_t coefficient = static_cast<uint32_t>(RingValue(entries[i]) * q[k]);
            if (coefficient != 0) add(kZigzagToNatural[k], coefficient);
          }
        },
        accumulators);
    return entries + 1 + count;
  }

  // Renders MCU row `row` from its slot.
  void RenderRow(BlockWriter& writer, int row) {
    const ScanLayout& layout = writer.layout;
    const uint32_t* entries = ring.Slot(row);
    uint32_t* luma = writer.blocks.data();
    uint32_t* cbBlocks = luma + 16 * 64;
    uint32_t* crBlocks = cbBlocks + 16 * 64;
    const bool color = layout.componentCount == 3;
    for (int mcuX = 0; mcuX < layout.mcusX; ++mcuX) {
      for (int b = 0; b < layout.lumaBlocks; ++b) {
        entries = RenderEntries(writer, entries, quant[0], luma + b * 64);
      }
      if (color) {
        for (int b = 0; b < layout.chromaBlocks; ++b) {
          entries = RenderEntries(writer, entries, quant[1], cbBlocks + b * 64);
        }
        for (int b = 0; b < layout.chromaBlocks; ++b) {
          entries = RenderEntries(writer, entries, quant[2], crBlocks + b * 64);
        }
      }
      writer.WriteMcu(mcuX * layout.mcuWidth, row * layout.mcuHeight);
    }
    ring.Rendered(row);
  }

  void Produce() {
    FastScanDecoder& d = decoder;
    d.BuildTables();
    d.PrepareBasis();
    const ScanLayout& layout = d.layout;
    uint32_t* cursor = nullptr;
    d.DecodeMcus(
        0, layout.mcusX * layout.mcusY,
        [&](int mcuY) {
          if (mcuY > 0) ring.Decoded(mcuY);
          for (;;) {
            const int claimed = ring.SlotFreeOrClaim(mcuY);
            if (claimed == McuRowRing::kSlotFree) break;
            RenderRow(d, claimed);
          }
          cursor = ring.Slot(mcuY);
        },
        [&](BitReader& reader, int c, int16_t& predictor, int) {
          const JpegComponent& component = d.state.components[c];
          d.DecodeDc(reader, d.tables[component.dcTable], predictor);
          uint32_t* entry = cursor + 1;
          *entry++ = RingEntry(0, predictor);
          d.DecodeAc(reader, d.tables[component.acTable], [&](int k, int32_t value) {
            if (value != 0) *entry++ = RingEntry(k, value);  // at most 15 value bits
          });
          *cursor = static_cast<uint32_t>(entry - cursor - 1);
          cursor = entry;
        },
        [](int, int) {});
    ring.Decoded(layout.mcusY);
    for (int row; (row = ring.Claim(false)) >= 0;) RenderRow(d, row);
  }

  void Render(BlockWriter& writer) {
    writer.PrepareBasis();
    for (int row; (row = ring.Claim(true)) >= 0;) RenderRow(writer, row);
  }

  void RunThread(int part, BlockWriter* writer) {
    if (part == 0) {
      Produce();
    } else {
      Render(*writer);
    }
  }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"), flatten)) void RunAvx2(FastScanDecoder& decoder) { decoder.Run(); }
#define KELVARO_HAVE_AVX2_PATH 1
#endif

__attribute__((flatten)) void RunBaseline(FastScanDecoder& decoder) { decoder.Run(); }

#ifdef KELVARO_HAVE_AVX2_PATH
__attribute__((target("avx2"), flatten)) void RunRangeAvx2(FastScanDecoder& decoder, int first,
                                                           int end) {
  decoder.RunRange(first, end);
}
#endif

__attribute__((flatten)) void RunRangeBaseline(FastScanDecoder& decoder, int first, int end) {
  decoder.RunRange(first, end);
}

#ifdef KELVARO_HAVE_AVX2_PATH
__attribute__((target("avx2"), flatten)) void PipelinePartAvx2(PipelinedScan& scan, int part,
                                                               BlockWriter* writer) {
  scan.RunThread(part, writer);
}
#endif

__attribute__((flatten)) void PipelinePartBaseline(PipelinedScan& scan, int part,
                                                   BlockWriter* writer) {
  scan.RunThread(part, writer);
}

#ifdef KELVARO_HAVE_AVX2_PATH
__attribute__((target("avx2"), flatten)) void RenderAvx2(BlockWriter& writer,
                                                         const CoefficientImage& image,
                                                         int firstRow, int endRow) {
  writer.RunCoefficients(image, firstRow, endRow);
}
#endif

__attribute__((flatten)) void RenderBaseline(BlockWriter& writer, const CoefficientImage& image,
                                             int firstRow, int endRow) {
  writer.RunCoefficients(image, firstRow, endRow);
}

}  // namespace

namespace {

bool HaveAvx2() {
#ifdef KELVARO_HAVE_AVX2_PATH
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Ring slots per rendering part: enough that part 0 rarely finds the ring full while the
// others still have rows to take.
constexpr int kRingRowsPerPart = 8;

// False, having read nothing, when the ring's memory cannot be had.
bool DecodeScanPipelined(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                         const DctBasisTable& basis, const ScanLayout& layout, int parts,
                         int64_t& consumedEnd) {
  const int blocksPerMcu = layout.lumaBlocks + 2 * layout.chromaBlocks;
  McuRowRing ring(layout.mcusY, kRingRowsPerPart * parts,
                  static_cast<size_t>(layout.mcusX) * blocksPerMcu * kRingEntriesPerBlock);
  if (!ring.Allocate()) return false;
  auto decoder = std::make_unique<FastScanDecoder>(file, buffers, state, basis, layout);
  PipelinedScan scan{*decoder, ring, {}};
  for (int c = 0; c < 3; ++c) {
    const int component = c < layout.componentCount ? c : 0;
    scan.quant[c] = state.quantTables[state.components[component].quantTable].steps.data();
  }
  const bool avx2 = HaveAvx2();
  RunParts(parts, [&](int part) {
    std::unique_ptr<BlockWriter> writer;
    if (part > 0) writer = std::make_unique<BlockWriter>(buffers, basis, layout);
#ifdef KELVARO_HAVE_AVX2_PATH
    if (avx2) {
      PipelinePartAvx2(scan, part, writer.get());
      return;
    }
#endif
    (void)avx2;
    PipelinePartBaseline(scan, part, writer.get());
  });
  consumedEnd = decoder->consumedEnd;
  return true;
}

// The file offset just after the n-th restart marker (FF D0..D7, n from 1) in data[0, size),
// or -1. FF 00 and fill bytes FF FF are passed over.
int64_t AfterRestartMarker(const uint8_t* data, size_t size, int64_t n) {
  size_t i = 0;
  int64_t found = 0;
  while (i + 1 < size) {
    const void* ff = std::memchr(data + i, 0xFF, size - 1 - i);
    if (!ff) return -1;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
    const uint8_t next = data[at + 1];
    if (next >= 0xD0 && next <= 0xD7 && ++found == n) return static_cast<int64_t>(at + 2);
    i = next == 0xFF ? at + 1 : at + 2;
  }
  return -1;
}

// Scans too big to copy for a split (entropy-coded data and whatever follows up to the end of
// the file): these take the pipeline.
constexpr int64_t kMaxSplitBytes = int64_t{1} << 28;

// A scan with restart intervals split at restart markers: part p decodes the MCUs of its run of
// intervals from the byte after the marker that begins it, found by searching the data for the
// marker's number (the k-th marker begins MCU k x interval). After a restart the decoder's
// state is only the byte position (predictors zero, no bits held), so part p gives the pixels
// and the end the one-thread decoder gives, provided the marker skip of part p - 1 ends exactly
// where part p began. That is checked for every boundary; where damaged data (a marker lost,
// or one too many, and the blind two-byte skip) breaks it, the scan is decoded again in order
// on one thread, which overwrites every MCU the parts wrote. Each part reads the data from its
// own File over one in-memory copy of the data, and writes (and first touches) its own band
// of the image.
// Returns false, having done nothing, when the split is not worth it or not possible.
bool DecodeScanSplit(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                     const DctBasisTable& basis, const ScanLayout& layout, int threads,
                     int64_t& consumedEnd) {
  const int64_t interval = state.restartInterval;
  const int64_t mcus = int64_t{layout.mcusX} * layout.mcusY;
  if (interval <= 0) return false;
  const int64_t intervals = (mcus + interval - 1) / interval;
  const int parts = PartsFor(threads, intervals, 2);
  const int64_t scanStart = file.Position();
  const int64_t bytes = file.Length() - scanStart;
  if (parts < 2 || bytes <= 0 || bytes > kMaxSplitBytes) return false;
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  file.Read(data.data(), data.size());

  // Piece p: intervals [intervals * p / parts, intervals * (p + 1) / parts).
  struct Piece {
    int64_t start = 0;  // offset in data where its first interval begins (-1: marker not found)
    int64_t end = 0;    // offset after the bytes it used (after its closing marker skip)
  };
  std::vector<Piece> results(static_cast<size_t>(parts));
  const bool avx2 = HaveAvx2();
  RunParts(parts, [&](int p) {
    const int64_t firstInterval = intervals * p / parts;
    const int64_t endInterval = intervals * (p + 1) / parts;
    Piece& part = results[static_cast<size_t>(p)];
    part.start = p == 0 ? 0 : AfterRestartMarker(data.data(), data.size(), firstInterval);
    if (part.start < 0) return;
    File view;
    if (!view.OpenMemory(data.data(), data.size()) || !view.Seek(part.start)) {
      part.start = -1;
      return;
    }
    auto decoder = std::make_unique<FastScanDecoder>(view, buffers, state, basis, layout);
    const int first = static_cast<int>(firstInterval * interval);
    const int end = static_cast<int>(std::min(mcus, endInterval * interval));
#ifdef KELVARO_HAVE_AVX2_PATH
    if (avx2) {
      RunRangeAvx2(*decoder, first, end);
      part.end = decoder->consumedEnd;
      return;
    }
#endif
    (void)avx2;
    RunRangeBaseline(*decoder, first, end);
    part.end = decoder->consumedEnd;
  });
  bool joined = true;
  for (int p = 1; p < parts; ++p) {
    const Piece& part = results[static_cast<size_t>(p)];
    joined = joined && part.start >= 0 && part.start == results[static_cast<size_t>(p - 1)].end;
  }
  if (joined) {
    consumedEnd = scanStart + results.back().end;
    return true;
  }
  File view;
  view.OpenMemory(data.data(), data.size());
  auto decoder = std::make_unique<FastScanDecoder>(view, buffers, state, basis, layout);
#ifdef KELVARO_HAVE_AVX2_PATH
  if (avx2) {
    RunAvx2(*decoder);
    consumedEnd = scanStart + decoder->consumedEnd;
    return true;
  }
#endif
  RunBaseline(*decoder);
  consumedEnd = scanStart + decoder->consumedEnd;
  return true;
}

}  // namespace

int64_t DecodeScanFast(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                       const DctBasisTable& basis, const ScanLayout& layout, int threads) {
  if (threads > 1) {
    int64_t consumedEnd = 0;
    if (DecodeScanSplit(file, buffers, state, basis, layout, threads, consumedEnd)) {
      return consumedEnd;
    }
  }
  if (const int parts = PartsFor(threads, layout.mcusY, 2); parts > 1) {
    int64_t consumedEnd = 0;
    if (DecodeScanPipelined(file, buffers, state, basis, layout, parts, consumedEnd)) {
      return consumedEnd;
    }
  }
  // About 110 KB of tables and accumulators: on the heap, not the stack.
  auto decoder = std::make_unique<FastScanDecoder>(file, buffers, state, basis, layout);
#ifdef KELVARO_HAVE_AVX2_PATH
  if (__builtin_cpu_supports("avx2")) {
    RunAvx2(*decoder);
    return decoder->consumedEnd;
  }
#endif
  RunBaseline(*decoder);
  return decoder->consumedEnd;
}

void RenderCoefficientsFast(const CoefficientImage& image, ImageBuffers& buffers,
                            const DctBasisTable& basis, const ScanLayout& layout, int threads) {
  // Split by MCU rows: each part writes (and first touches) its own band of the image.
  const int parts = PartsFor(threads, layout.mcusY, 4);
  const bool avx2 = HaveAvx2();
  RunParts(parts, [&](int part) {
    const int firstRow = static_cast<int>(int64_t{layout.mcusY} * part / parts);
    const int endRow = static_cast<int>(int64_t{layout.mcusY} * (part + 1) / parts);
    auto writer = std::make_unique<BlockWriter>(buffers, basis, layout);
#ifdef KELVARO_HAVE_AVX2_PATH
    if (avx2) {
      RenderAvx2(*writer, image, firstRow, endRow);
      return;
    }
#endif
    (void)avx2;
    RenderBaseline(*writer, image, firstRow, endRow);
  });
}

}  // namespace kelvaro
