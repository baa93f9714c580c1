// Scan decoding of the baseline JPEG decoder: the entropy-coded data of one scan, decoded MCU
// by MCU into the image. Internal to jpeg/; the entry point is DecodeJpegImage.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/image_buffers.h"
#include "jpeg/dct_basis.h"
#include "jpeg/jpeg_decoder.h"
#include "platform/file.h"

namespace kelvaro {

// The MCU structure of a frame the decoder accepts (see SamplingSupported).
struct ScanLayout {
  int componentCount = 1;
  int h = 1, v = 1;              // luma blocks per MCU across and down
  int chromaH = 0, chromaV = 0;  // chroma blocks per MCU across and down; 0 with one component
  int lumaBlocks = 1;            // h * v
  int chromaBlocks = 0;          // chromaH * chromaV, for each of Cb and Cr
  int mcuWidth = 8, mcuHeight = 8;
  int mcusX = 0, mcusY = 0;
};

ScanLayout MakeScanLayout(const JpegDecoderState& state);

// Largest number of blocks in one MCU: 16 luma, 16 Cb, 16 Cr (all three at 4 x 4).
inline constexpr int kMaxBlocksPerMcu = 48;

// Both decoders read the scan data from the current file position, decode every MCU and write
// all of its pixels that fall inside the allocated buffer. Errors in the data are not reported:
// unmatched codes give symbol 0, data past the end of the file reads as zero bytes. Both return
// the file offset just after the last entropy-coded byte the MCUs used (a byte used in part
// counts), whatever they read ahead: beyond the file's length when the data ran out.
int64_t DecodeScanReference(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                            const DctBasisTable& basis, const ScanLayout& layout);
// The fast decoder on `threads` threads (more than one: entropy decoding on the calling thread,
// the rest of the work shared by all of them, see McuRowRing) gives the same pixels and offset.
int64_t DecodeScanFast(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                       const DctBasisTable& basis, const ScanLayout& layout, int threads = 1);

// Huffman decoding by table lookup, shared by the fast scan decoder and the coefficient scans.
// Lookup width for Huffman codes. 10 bits cover nearly every code of the usual tables, and
// most AC codes together with their value bits (libjpeg-turbo uses 8, stb_image 9); the two
// tables of 1024 entries (6 KB) per Huffman table stay in L1.
inline constexpr int kLookupBits = 10;

struct FastHuffmanTable {
  // For each kLookupBits-bit prefix: (length << 8 | symbol) of the first match at a length up
  // to kLookupBits, 0 when none.
  std::array<uint16_t, 1 << kLookupBits> lookup{};
  // For each prefix whose code and value bits both fit: total length | symbol << 8 | value
  // << 16 (value sign-extended by T.81 F.2.2.1); 0 when they do not fit.
  std::array<int32_t, 1 << kLookupBits> withValue{};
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
    // Each code word of up to kLookupBits bits owns the prefixes that start with it, unless a
    // shorter code word claimed them first (the plain decoder's search stops at the first length
    // that matches).
    lookup.fill(0);
    withValue.fill(0);
    for (int length = 1; length <= kLookupBits; ++length) {
      for (int i = 0; i < count[length]; ++i) {
        const int code = table.codeWords[firstIndex[length] + i];
        if (code >= (1 << length)) continue;  // a code word that no length-bit code can equal
        const int symbol = symbols[firstIndex[length] + i];
        const int size = symbol & 15;
        const int shift = kLookupBits - length;
        for (int prefix = code << shift; prefix < (code + 1) << shift; ++prefix) {
          if (lookup[prefix] != 0) continue;
          lookup[prefix] = static_cast<uint16_t>(length << 8 | symbol);
          if (length + size <= kLookupBits) {
            const int extra = (prefix >> (shift - size)) & ((1 << size) - 1);
            int value = 0;
            if (size > 0) value = (extra >> (size - 1)) ? extra : extra - ((1 << size) - 1);
            withValue[prefix] = (length + size) | symbol << 8 |
                                static_cast<int32_t>(static_cast<uint32_t>(value) << 16);
          }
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

// Decodes one symbol (T.81 F.2.2.3) from the top of a 64-bit bit window that holds at least 16
// bits: the lookup table for codes of up to kLookupBits, then one length at a time. `consume(n)`
// drops n bits from the reader. With no code of 16 bits or less: symbol 0, 16 bits consumed.
template <typename Consume>
inline int DecodeHuffmanSymbol(uint64_t window, const FastHuffmanTable& t, Consume consume) {
  const int entry = t.lookup[window >> (64 - kLookupBits)];
  if (entry != 0) {
    consume(entry >> 8);
    return entry & 0xFF;
  }
  for (int length = kLookupBits + 1; length <= 16; ++length) {
    const int index = t.Match(static_cast<int>(window >> (64 - length)), length);
    if (index >= 0) {
      consume(length);
      return t.symbols[index];
    }
  }
  consume(16);
  return 0;
}

// Colour conversion of one pixel from its luma accumulator and its chroma accumulators
// (accumulators hold sample x 2^18): fixed-point YCbCr -> RGB with 359, 88, 183, 454 in 1/256.
inline uint32_t YCbCrToPixel(int32_t lumaAccumulator, int32_t cbAccumulator,
                             int32_t crAccumulator) {
  int32_t luma = (lumaAccumulator >> 10) + 32768;
  if (luma < 0) luma = 0;
  const int32_t cb = cbAccumulator >> 18;
  const int32_t cr = crAccumulator >> 18;
  const int32_t red = std::clamp((luma + 359 * cr) >> 8, 0, 255);
  const int32_t green = std::clamp((luma - 88 * cb - 183 * cr) >> 8, 0, 255);
  const int32_t blue = std::clamp((luma + 454 * cb) >> 8, 0, 255);
  return static_cast<uint32_t>(red << 16 | green << 8 | blue);
}

}  // namespace kelvaro
