// Four-component frames: CMYK and YCCK as Adobe writes them, turned into RGB after the last scan.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/parallel.h"
#include "jpeg/jpeg_progressive.h"
#include "jpeg/jpeg_scan.h"

namespace kelvaro {

namespace {

// A sample from its accumulator, rounded to nearest.
inline int Sample(uint32_t accumulator) {
  return std::clamp(((static_cast<int32_t>(accumulator) + (1 << 17)) >> 18) + 128, 0, 255);
}

// Ink (in Adobe's inverted convention: 255 = no ink) times black, rounded.
inline uint32_t Channel(int ink, int black) {
  return static_cast<uint32_t>((ink * black + 127) / 255);
}

}  // namespace

void RenderCoefficientsCmyk(const CoefficientImage& image, ImageBuffers& buffers,
                            const DctBasisTable& basis, const ScanLayout& layout,
                            int adobeTransform, int threads) {
  // libjpeg's rule: no Adobe marker or transform 0 is CMYK, any other transform YCCK.
  const bool ycck = adobeTransform > 0;
  ImageBuffer& out = buffers.image;
  // Bands of whole MCU rows, each thread writing its own band of the image.
  const int parts = PartsFor(threads, layout.mcusY, 4);
  RunParts(parts, [&](int part) {
    // Blocks of the MCU: the first component's, then 16 blocks apart the other three.
    std::vector<uint32_t> blocks(4 * 16 * 64, 0);
    const int firstRow = static_cast<int>(int64_t{layout.mcusY} * part / parts);
    const int endRow = static_cast<int>(int64_t{layout.mcusY} * (part + 1) / parts);
    for (int mcuY = firstRow; mcuY < endRow; ++mcuY) {
      for (int mcuX = 0; mcuX < layout.mcusX; ++mcuX) {
        for (int by = 0; by < layout.v; ++by) {
          for (int bx = 0; bx < layout.h; ++bx) {
            RenderCoefficientBlock(image.Block(0, mcuY * layout.v + by, mcuX * layout.h + bx),
                                   image.quant[0], basis,
                                   &blocks[static_cast<size_t>(by * layout.h + bx) * 64]);
          }
        }
        for (int c = 1; c < 4; ++c) {
          for (int by = 0; by < layout.chromaV; ++by) {
            for (int bx = 0; bx < layout.chromaH; ++bx) {
              const int row = mcuY * layout.chromaV + by, column = mcuX * layout.chromaH + bx;
              const int b = c * 16 + by * layout.chromaH + bx;
              RenderCoefficientBlock(image.Block(c, row, column), image.quant[c], basis,
                                     &blocks[static_cast<size_t>(b) * 64]);
            }
          }
        }
        const int x0 = mcuX * layout.mcuWidth, y0 = mcuY * layout.mcuHeight;
        for (int py = 0; py < layout.mcuHeight && y0 + py < out.height; ++py) {
          uint32_t* row = out.Row(y0 + py);
          for (int px = 0; px < layout.mcuWidth && x0 + px < out.width; ++px) {
            const size_t first =
                static_cast<size_t>(((py / 8) * layout.h + px / 8) * 64 + (py % 8) * 8 + px % 8);
            // The other components cover h / chromaH pixels across and v / chromaV down.
            const int cx = px * layout.chromaH / layout.h;
            const int cy = py * layout.chromaV / layout.v;
            const size_t other = static_cast<size_t>(((cy / 8) * layout.chromaH + cx / 8) * 64 +
                                                     (cy % 8) * 8 + cx % 8);
            const uint32_t* second = &blocks[16 * 64];
            const uint32_t* third = &blocks[32 * 64];
            const uint32_t* fourth = &blocks[48 * 64];
            int cyan, magenta, yellow;
            if (ycck) {
              // YCbCr to RGB as for three components, then inverted (T.872 / libjpeg's YCCK).
              const uint32_t rgb = YCbCrToPixel(static_cast<int32_t>(blocks[first]),
                                                static_cast<int32_t>(second[other]),
                                                static_cast<int32_t>(third[other]));
              cyan = 255 - static_cast<int>((rgb >> 16) & 0xFF);
              magenta = 255 - static_cast<int>((rgb >> 8) & 0xFF);
              yellow = 255 - static_cast<int>(rgb & 0xFF);
            } else {
              cyan = Sample(blocks[first]);
              magenta = Sample(second[other]);
              yellow = Sample(third[other]);
            }
            const int black = Sample(fourth[other]);
            row[x0 + px] =
                Channel(cyan, black) << 16 | Channel(magenta, black) << 8 | Channel(yellow, black);
          }
        }
      }
    }
  });
}

}  // namespace kelvaro
