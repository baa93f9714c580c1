// Scan decoding of the baseline JPEG decoder: the entropy-coded data of one scan, decoded MCU
// by MCU into the image. Internal to jpeg/; the entry point is DecodeJpegImage.
#pragma once

#include <algorithm>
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
// unmatched codes give symbol 0, data past the end of the file reads as zero bytes.
void DecodeScanReference(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                         const DctBasisTable& basis, const ScanLayout& layout);
void DecodeScanFast(File& file, ImageBuffers& buffers, const JpegDecoderState& state,
                    const DctBasisTable& basis, const ScanLayout& layout);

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
