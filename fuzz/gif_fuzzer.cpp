// GIF fuzzer: the input is a whole file. The first-frame decode and stepping through the frames
// (twice, with a rewind between) must end in a result without reading or writing out of bounds,
// and both passes must compose the same canvases.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image_buffers.h"
#include "formats/gif_decoder.h"

// Large canvases only cost time here; the pixel limit itself is covered by the unit tests.
constexpr int64_t kFuzzPixelLimit = int64_t{1} << 22;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelvaro::GifStill still;
  if (kelvaro::DecodeGifStill(data, size, still, kFuzzPixelLimit) == kelvaro::GifError::kNone &&
      still.canvas.size() != static_cast<size_t>(still.width) * static_cast<size_t>(still.height))
    __builtin_trap();

  kelvaro::GifDecoder decoder;
  if (decoder.Open(data, size, kFuzzPixelLimit) != kelvaro::GifError::kNone) return 0;
  std::vector<std::vector<uint32_t>> first;
  for (int pass = 0; pass < 2; ++pass) {
    for (int frame = 0; frame < 16; ++frame) {
      bool ended = false;
      if (decoder.NextFrame(ended) != kelvaro::GifError::kNone || ended) break;
      if (pass == 0)
        first.push_back(decoder.canvas());
      else if (static_cast<size_t>(frame) >= first.size() ||
               decoder.canvas() != first[static_cast<size_t>(frame)])
        __builtin_trap();
    }
    decoder.Rewind();
  }
  return 0;
}
