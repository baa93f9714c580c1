// Feeds arbitrary bytes to the BMP reader.
#include <cstddef>
#include <cstdint>

#include "formats/bmp.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro;
  File file;
  if (!file.OpenMemory(data, size)) return 0;
  file.ReadU16LE();
  ImageBuffers buffers;
  if (!AllocateImage(buffers, 4, 4)) return 0;
  int bits = 0;
  ReadBmpImage(file, buffers, bits);
  return 0;
}
