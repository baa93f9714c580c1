// Frames decoded through a coefficient buffer: progressive frames (T.81 Annex G, Huffman
// coding) and baseline frames whose components come in separate scans. The scans fill the
// quantised coefficients of the whole frame; after the last one they become pixels through the
// same dequantisation, basis-image transform, chroma replication and colour conversion as a
// baseline scan decoded straight into the image. Internal to jpeg/; the entry point is
// DecodeJpeg.
#pragma once

#include <array>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/image_buffers.h"
#include "jpeg/dct_basis.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_scan.h"
#include "platform/file.h"

namespace kelvaro {

// The blocks of one frame component: a grid that covers whole MCUs (the interleaved order),
// of which a scan of this component alone codes the top-left codedWide x codedHigh (T.81
// A.2.2: ceil(component width / 8) x ceil(component height / 8)).
struct CoefficientPlane {
  int blocksWide = 0, blocksHigh = 0;        // whole MCUs
  int codedWide = 0, codedHigh = 0;          // blocks of a non-interleaved scan
  int mcuBlocksWide = 1, mcuBlocksHigh = 1;  // blocks of this component in an interleaved MCU
  size_t offset = 0;                         // first coefficient of the plane in the buffer
};

// The quantised coefficients of a whole frame, 64 per block in zigzag order, planes one after
// the other; with the quantisation tables in force when each component was first scanned
// (T.81 G.1.1: tables are fixed for a component at its first scan).
struct CoefficientImage {
  ZeroBuffer<int16_t> coefficients;
  std::array<CoefficientPlane, 4> planes;
  std::array<std::array<uint8_t, 64>, 4> quant{};
  std::array<bool, 4> quantLatched{};

  int16_t* Block(int component, int blockRow, int blockColumn) {
    const CoefficientPlane& p = planes[component];
    return coefficients.data() + p.offset +
           (static_cast<size_t>(blockRow) * p.blocksWide + blockColumn) * 64;
  }
  const int16_t* Block(int component, int blockRow, int blockColumn) const {
    const CoefficientPlane& p = planes[component];
    return coefficients.data() + p.offset +
           (static_cast<size_t>(blockRow) * p.blocksWide + blockColumn) * 64;
  }
};

// Bit k set when coefficient k of the block is not zero.
inline uint64_t NonZeroMask(const int16_t* block) {
#if defined(__SSE2__)
  uint64_t mask = 0;
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 16));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 16 + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    mask |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(zeros))) << (i * 16);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(block[k] != 0) << k;
  return mask;
#endif
}

// Sizes the planes for the frame in `state` (frame and components already checked) and, when
// the image buffer (frame size plus 16 each way) and the coefficients (two bytes each, half a
// pixel) together stay within `pixelLimit` pixels, allocates the coefficients (a baseline frame
// has allocated its image already; it counts all the same). A refusal fills `refused`.
JpegError AllocateCoefficients(const JpegDecoderState& state, CoefficientImage& image,
                               int64_t pixelLimit, SizeRefusal& refused);

// Reads a scan header (after the marker) and decodes the scan into `image`, leaving `file` on
// the marker that follows the scan's data (or at the end of the file). `progressive` selects
// the progressive scan kinds; otherwise the scan is sequential (DC and AC of each block
// together, T.81 F.2.2). Table selectors are stored in state.components.
JpegError DecodeCoefficientScan(File& file, JpegDecoderState& state, CoefficientImage& image,
                                bool progressive);

// Dequantisation and transform of one block exactly as DecodeBlock does them for the values it
// decodes: the DC fill, then 64 multiply-adds per non-zero coefficient (32-bit wrap-around).
// The accumulators hold (sample - 128) x 2^18.
void RenderCoefficientBlock(const int16_t* block, const std::array<uint8_t, 64>& q,
                            const DctBasisTable& basis, uint32_t* out);

// Pixels from coefficients: every MCU of `layout`, its blocks dequantised and transformed as
// a baseline scan does, written into buffers.image. The two paths give the same pixels.
void RenderCoefficientsFast(const CoefficientImage& image, ImageBuffers& buffers,
                            const DctBasisTable& basis, const ScanLayout& layout, int threads = 1);
void RenderCoefficientsReference(const CoefficientImage& image, ImageBuffers& buffers,
                                 const DctBasisTable& basis, const ScanLayout& layout);

// Pixels of a four-component frame (jpeg_cmyk.cpp): each component's blocks dequantised and
// transformed as above, the second to fourth replicated like chroma; YCCK (Adobe transform 2,
// or any transform but 0) first turned into CMYK as libjpeg does, then the Adobe (inverted)
// CMYK turned into RGB by R = C * K / 255, G = M * K / 255, B = Y * K / 255, rounded. On
// `threads` threads, split by MCU rows.
void RenderCoefficientsCmyk(const CoefficientImage& image, ImageBuffers& buffers,
                            const DctBasisTable& basis, const ScanLayout& layout,
                            int adobeTransform, int threads = 1);

}  // namespace kelvaro
