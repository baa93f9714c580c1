// Feeds arbitrary bytes to the BMP reader, on one and on two threads: the same result and
// pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/bmp.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro;
  ImageBuffers buffers[2];
  BmpReadError errors[2];
  for (int t = 0; t < 2; ++t) {
    File file;
    if (!file.OpenMemory(data, size)) return 0;
    file.ReadU16LE();
    if (!AllocateImage(buffers[t], 4, 4)) return 0;
    int bits = 0;
    errors[t] = ReadBmpImage(file, buffers[t], bits, t + 1).error;
  }
  if (errors[0] != errors[1] || buffers[0].imageWidth != buffers[1].imageWidth ||
      buffers[0].imageHeight != buffers[1].imageHeight)
    __builtin_trap();
  for (int y = 0; y < buffers[0].imageHeight; ++y) {
    if (std::memcmp(buffers[0].image.Row(y), buffers[1].image.Row(y),
                    static_cast<size_t>(buffers[0].imageWidth) * 4) != 0)
      __builtin_trap();
  }
  return 0;
}
