// Baseline JPEG encoder (T.81 Annex F sequential DCT, Huffman coding): three components
// Y, Cb, Cr without subsampling, quantisation tables derived from two fixed base tables and a
// quality of 1..6, and Huffman tables built from the symbol frequencies of the image in hand.
//
// Two passes: the first converts, transforms and quantises every 8x8 block and records the
// Huffman symbols with their extra bits in a symbol list; the code lengths are then built from
// the frequencies, and the second pass writes the recorded symbols as bits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/image_buffers.h"
#include "core/status.h"
#include "jpeg/dct_basis.h"
#include "platform/file.h"

namespace kelvaro {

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

// What the encoder keeps between saves: the symbol list's storage (emptied after each save)
// and the transform tables derived from the basis table.
struct JpegEncoderState {
  // One entry per Huffman symbol in file order: table << 24 | symbol << 16 | extra bits. The
  // number of extra bits is the symbol's low four bits (T.81 F.1.2.1, F.1.2.2), so each symbol
  // carries its bit group in the same entry. Kept in chunks, so that growing never copies;
  // released after each save.
  struct SymbolChunk {
    std::unique_ptr<uint32_t[]> entries;
    size_t count = 0;
  };
  std::vector<SymbolChunk> symbolList;
  // Entries the last save recorded (statistics, tests).
  size_t lastSymbolCount = 0;
  JpegForwardTransform transform;
  // Run the transform as 64 x 64 dot products against the basis table (the reference the fast
  // path is tested against).
  bool usePlainTransform = false;
};

// Quality outside 1..6 is clamped to it; the caller stores the clamped value back.
int ClampJpegQuality(int quality);

// Base tables (T.81 K.1 and K.2 times 0.4, rounded), zigzag order.
extern const std::array<uint8_t, 64> kJpegBaseLuminance;
extern const std::array<uint8_t, 64> kJpegBaseChrominance;

// Working step of table t (0 luminance, 1 chrominance) in zigzag order: (2 * base) / quality
// with the quality clamped to 1..6; never 0.
std::array<uint8_t, 64> JpegWorkingQuantTable(int table, int quality);

// Colour conversion of one pixel, in double, rounded half to even; Y is level-shifted by -128.
void JpegColorConvert(int blue, int green, int red, int& y, int& cb, int& cr);
// The same for `count` pixels of a row (words red << 16 | green << 8 | blue), from tables of the
// products; equal to JpegColorConvert pixel by pixel. `allowAvx2` false keeps to SSE2 (tests).
void JpegColorConvertRow(const uint32_t* row, int count, int16_t* y, int16_t* cb, int16_t* cr,
                         bool allowAvx2 = true);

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

// Records the symbols of one block (coefficients in zigzag order) as symbol-list entries
// (T.81 F.1.2.1, F.1.2.2) and counts them in `frequency`; returns the number of entries (at
// most 68). The predictor becomes the block's DC coefficient.
size_t JpegRecordBlock(const int32_t coefficient[64], int16_t& predictor, int dcTable, int acTable,
                       uint32_t* entries, std::array<std::array<uint32_t, 256>, 4>& frequency);

// The largest side a frame header can hold.
inline constexpr int kJpegMaxSide = 65535;

// Writes the complete JPEG file of the top-left width x height pixels of `source` (rows of
// source.width pixels) at `quality` (clamped to 1..6) through `out`. A side below 8 is padded
// to 8 by repeating its last column or row and written with its true size; a side of 8 or more
// is cropped to a multiple of 8. Returns kStatusFileSaved, kStatusSizeTooLarge (a side above
// 65535, or a size the source does not hold: nothing written) or kStatusCouldNotOpen when a
// write failed or memory for the symbol list could not be had. Does not commit.
StatusMessage EncodeJpeg(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                         int quality, JpegEncoderState& state, const DctBasisTable& basis);

// The same into memory (tests, benchmarks).
StatusMessage EncodeJpegToMemory(std::vector<uint8_t>& out, const ImageBuffer& source, int width,
                                 int height, int quality, JpegEncoderState& state,
                                 const DctBasisTable& basis);

}  // namespace kelvaro
