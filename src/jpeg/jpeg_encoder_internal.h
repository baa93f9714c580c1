// Internals of the JPEG encoder, one group per stage in the order Encode runs them:
// quantisation tables, colour conversion, the forward transform (plain, SSE2, AVX2), the symbol
// list, Huffman table building, and the markers and scan data written through one buffered
// output. jpeg_encoder.cpp strings the stages together; the tests reach them through here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg/dct_basis.h"
#include "jpeg/jpeg_encoder.h"

namespace kelvaro {

// ---------------------------------------------------------------------------------------------
// Quantisation tables (jpeg_encoder_transform.cpp)

// Base tables (T.81 K.1 and K.2 times 0.4, rounded), zigzag order.
extern const std::array<uint8_t, 64> kJpegBaseLuminance;
extern const std::array<uint8_t, 64> kJpegBaseChrominance;

// Working step of table t (0 luminance, 1 chrominance) in zigzag order: (2 * base) / quality
// with the quality clamped to 1..6; never 0.
std::array<uint8_t, 64> JpegWorkingQuantTable(int table, int quality);

// Step of table t for a libjpeg-style scaling percentage (JpegQualityScaling): the base step
// times percentage / 40, rounded to nearest, limited to 1..255 (the base tables are 40 % of
// T.81's, so this is libjpeg's (K * percentage + 50) / 100 up to the base tables' rounding).
std::array<uint8_t, 64> JpegScaledQuantTable(int table, int percentage);

// ---------------------------------------------------------------------------------------------
// Colour conversion (jpeg_encoder_color.cpp)

// Colour conversion of one pixel, in double, rounded half to even; Y is level-shifted by -128.
void JpegColorConvert(int blue, int green, int red, int& y, int& cb, int& cr);
// The same for `count` pixels of a row (words red << 16 | green << 8 | blue), from tables of the
// products; equal to JpegColorConvert pixel by pixel. `allowAvx2` false keeps to SSE2 (tests).
void JpegColorConvertRow(const uint32_t* row, int count, int16_t* y, int16_t* cb, int16_t* cr,
                         bool allowAvx2 = true);

// ---------------------------------------------------------------------------------------------
// Forward transform and quantisation (jpeg_encoder_transform.cpp)

// The forward transform and quantisation of one block derived from the basis table for the
// fast path: the table folded by the even/odd symmetry of the cosines, with the entries that do
// not follow the symmetry (the table is rounded entry by entry) kept as exact corrections.
struct JpegForwardTransform {
  bool ready = false;
  // Per parity class (u odd, v odd) as class = (v & 1) * 2 + (u & 1): 8 input pairs x 4 groups
  // of 4 outputs, each 8 int16 weights (pairs of inputs for 4 outputs), split as
  // weight = high * 256 + low with low in 0..255.
  alignas(16) int16_t high[4][8][4][8];
  alignas(16) int16_t low[4][8][4][8];
  // The same for 256-bit registers: classes 2t and 2t+1 in the two halves.
  alignas(32) int16_t high2[2][8][4][16];
  alignas(32) int16_t low2[2][8][4][16];
  // Use the AVX2 kernel (set when the processor has it; tests clear it to check the SSE2 one).
  bool useAvx2 = false;
  // Output order of each class: natural index and zigzag position of class output o.
  uint8_t classOutput[4][16];
  uint8_t classZigzag[4][16];
  struct Correction {
    uint8_t output;  // class * 16 + class output
    uint8_t sample;  // sample index y*8 + x
    int32_t delta;   // table entry minus the folded prediction
  };
  std::vector<Correction> corrections;
  // The same grouped by output, so that each output's corrections are summed in a register.
  struct CorrectionGroup {
    uint8_t output;
    uint8_t sample[4];
    int32_t delta[4];  // unused places hold 0
  };
  std::vector<CorrectionGroup> correctionGroups;
  // The corrections are those of the table BuildDctBasisTable makes, which have a straight-line
  // version compiled in.
  bool standardCorrections = false;
};

// Quantisation steps in the fast transform's output order, and their reciprocals.
struct JpegDivisors {
  alignas(16) float classOrder[64];
  alignas(16) float reciprocal[64];  // 1.0f / step, rounded to single precision
};

// x / step truncated toward zero, computed as the fast transform does: from the single-precision
// reciprocal, nudged by 0.002 away from zero and truncated. Exact for |x| <= 8192 and steps
// 1..255 (the tests check every such pair).
int32_t JpegQuantiseByReciprocal(int32_t x, float reciprocal);

// Forward transform and quantisation of one block of samples (row-major) into coefficients in
// zigzag order. `step` is the working table in zigzag order.
void ForwardTransformPlain(const int32_t samples[64], const DctBasisTable& basis,
                           const uint8_t step[64], int32_t coefficients[64]);
bool JpegAvx2Available();
void PrepareJpegForwardTransform(const DctBasisTable& basis, JpegForwardTransform& transform);
JpegDivisors MakeJpegDivisors(const JpegForwardTransform& transform, const uint8_t step[64]);
// Also returns the mask of non-zero coefficients (bit k for zigzag position k). With `sparse`,
// only coefficient 0 and the non-zero ones are written (all the symbol recording reads).
uint64_t ForwardTransformFast(const int16_t samples[64], const JpegForwardTransform& transform,
                              const JpegDivisors& divisors, int32_t coefficients[64],
                              bool sparse = false);

// ---------------------------------------------------------------------------------------------
// The symbol list (jpeg_encoder_scan.cpp)

// Symbol counts of the four Huffman tables of the symbol list: 0 luminance DC, 1 chrominance DC,
// 2 luminance AC, 3 chrominance AC.
using JpegFrequencies = std::array<std::array<uint32_t, 256>, 4>;

// Records the symbols of one block (coefficients in zigzag order) as symbol-list entries
// (T.81 F.1.2.1, F.1.2.2) and counts them in `frequency`; returns the number of entries (at
// most 68). The predictor becomes the block's DC coefficient.
size_t JpegRecordBlock(const int32_t coefficient[64], int16_t& predictor, int dcTable, int acTable,
                       uint32_t* entries, JpegFrequencies& frequency);

// The coded area: whole blocks; a side that is not a multiple of 8 is padded to the next one
// with its last column or row, and the frame header carries the true size.
struct JpegFrameGeometry {
  int width = 0, height = 0;            // the pixels read from the source
  int codedWidth = 0, codedHeight = 0;  // multiples of 8
  int frameWidth = 0, frameHeight = 0;  // the size the frame header carries
};
JpegFrameGeometry MakeJpegFrameGeometry(int width, int height);

// First pass: converts, transforms and quantises every block of the coded area (block rows top
// to bottom, in each the Y, Cb and Cr blocks left to right) and records its symbols in
// state.symbolList, counting them in `frequency`. Returns false when a chunk of the list could
// not be allocated (the list is then empty).
// With `threads` above 1 the block rows are split into runs of at least
// state.minimumBlocksPerPart blocks, recorded at once into chunks of their own and joined in
// order: the first DC difference of each component of a run is recoded against the run before
// it and the counts are summed, so the list and the counts are those of the one-thread pass.
// `parts` (if given) receives each run's first chunk and counts, for the second pass.
struct JpegSymbolPart {
  size_t firstChunk = 0;  // in state.symbolList; the run ends where the next one begins
  JpegFrequencies frequency{};
};
bool RecordJpegSymbols(const ImageBuffer& source, const JpegFrameGeometry& geometry,
                       const std::array<uint8_t, 64> steps[2], JpegEncoderState& state,
                       const DctBasisTable& basis, JpegFrequencies& frequency, int threads = 1,
                       std::vector<JpegSymbolPart>* parts = nullptr);

// ---------------------------------------------------------------------------------------------
// Huffman tables (jpeg_encoder_huffman.cpp)

// Huffman table built from 256 symbol frequencies.
struct JpegHuffmanTable {
  std::array<uint8_t, 17> counts{};  // counts[L]: codes of length L, L = 1..16
  std::array<uint8_t, 256> symbols{};
  int symbolCount = 0;
  std::array<uint16_t, 256> code{};   // per symbol
  std::array<uint8_t, 256> length{};  // per symbol, 0 = unused
};

// The halving-threshold rule; when its lengths fill the longest length completely the last
// symbol in table order takes one length more (T.81 C.2 reserves the all-ones code word), and
// lengths above 16 are limited as in T.81 K.2 (Figure K.3). Then code words as in T.81 C.2.
void BuildJpegHuffmanTable(const std::array<uint32_t, 256>& frequency, JpegHuffmanTable& table);

// ---------------------------------------------------------------------------------------------
// Output: markers and scan data (jpeg_encoder_markers.cpp, jpeg_encoder_scan.cpp)

// Where the encoded bytes go: a file being written, or memory.
class JpegByteSink {
 public:
  virtual bool Write(const uint8_t* data, size_t n) = 0;

 protected:
  ~JpegByteSink() = default;
};

// Buffered output: the headers and the scan data go through one block; a failed write is
// remembered and reported at the end.
class JpegOutput {
 public:
  // Larger than the 4096-byte block of the file reader: fewer calls, same bytes.
  static constexpr size_t kBlockSize = 65536;

  explicit JpegOutput(JpegByteSink& sink) : sink_(sink), block_(new uint8_t[kBlockSize]) {}

  void Byte(uint8_t b) {
    if (used_ == kBlockSize) Flush();
    block_[used_++] = b;
  }
  void Bytes(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(data[i]);
  }
  void Word(int w) {
    Byte(static_cast<uint8_t>(w >> 8));
    Byte(static_cast<uint8_t>(w));
  }
  // Reserves room for n bytes and returns where to put them (n <= kBlockSize).
  uint8_t* Room(size_t n) {
    if (kBlockSize - used_ < n) Flush();
    return block_.get() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  void Flush() {
    if (used_ && !sink_.Write(block_.get(), used_)) failed_ = true;
    used_ = 0;
  }
  bool failed() const { return failed_; }

 private:
  JpegByteSink& sink_;
  std::unique_ptr<uint8_t[]> block_;
  size_t used_ = 0;
  bool failed_ = false;
};

// SOI, APP0 (JFIF 1.01, 100 x 100 dpi, no thumbnail), the caller's whole marker segments (none
// by default) and the two DQT segments (T.81 B.2.4.1).
void WriteJpegFileStart(JpegOutput& out, const std::array<uint8_t, 64>& luminance,
                        const std::array<uint8_t, 64>& chrominance,
                        const std::vector<uint8_t>& segments = {});
// The four DHT segments, DC 0, DC 1, AC 0, AC 1 in that order (T.81 B.2.4.2).
void WriteJpegHuffmanTables(JpegOutput& out, const JpegHuffmanTable tables[4]);
// SOF0 with the frame size, three components sampled 1x1, and the SOS header of the one
// interleaved scan (T.81 B.2.2, B.2.3).
void WriteJpegFrameAndScanHeaders(JpegOutput& out, const JpegFrameGeometry& geometry);
// Second pass: the code word and extra bits of every symbol-list entry, most significant bit
// first, 00 after every FF byte, the last byte completed with 1-bits (T.81 F.1.2.3, B.1.1.5).
// With two or more `parts` (from RecordJpegSymbols) each part is coded on a thread of its own:
// its first bit's place in the stream follows from the counts of the parts before it; the first
// part goes straight to `out`, the others into buffers of whole bytes with the bits of the
// bytes they share with their neighbours kept apart, joined in order with the same bytes.
void WriteJpegScanData(JpegOutput& out, const JpegEncoderState& state,
                       const JpegHuffmanTable tables[4],
                       const std::vector<JpegSymbolPart>& parts = {});
// EOI.
void WriteJpegFileEnd(JpegOutput& out);

}  // namespace kelvaro
