// PNG fuzzer: the input is a file from its third byte on (the loader has matched the first
// two). The fast and the plain decoder, and the fast one on two threads, must end with the
// same result, size and pixels.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/png_decoder.h"
#include "memory_file.h"

namespace {

bool Decode(const std::string& path, kelvaro::ImageBuffers& buffers, kelvaro::PngDecoderKind kind,
            kelvaro::PngResult& result, int threads = 1) {
  kelvaro::File file;
  if (!file.OpenReadOnly(path)) return false;
  file.ReadByte();
  file.ReadByte();
  kelvaro::PngDecoderState state;
  result = kelvaro::DecodePngImage(file, buffers, state, kind, threads);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Sizes that are valid but large only cost time and memory here; the allocation bound itself
  // is covered by the unit tests.
  for (size_t i = 0; i + 12 <= size; ++i) {
    if (std::memcmp(data + i, "IHDR", 4) != 0) continue;
    const uint8_t* p = data + i + 4;
    const uint64_t w = uint64_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
    const uint64_t h = uint64_t{p[4]} << 24 | p[5] << 16 | p[6] << 8 | p[7];
    if (w < 0x80000000u && h < 0x80000000u && w * h > (1u << 22)) return 0;
  }
  const kelvaro::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  const std::string path = file.path();
  kelvaro::ImageBuffers fast, plain, twoThreads;
  kelvaro::PngResult a, b, c;
  if (!Decode(path, fast, kelvaro::PngDecoderKind::kFast, a) ||
      !Decode(path, plain, kelvaro::PngDecoderKind::kReference, b) ||
      !Decode(path, twoThreads, kelvaro::PngDecoderKind::kFast, c, 2)) {
    return 0;
  }
  for (const auto* other : {&plain, &twoThreads}) {
    const kelvaro::PngResult& r = other == &plain ? b : c;
    if (a.error != r.error || a.inflateError != r.inflateError ||
        fast.imageWidth != other->imageWidth || fast.imageHeight != other->imageHeight)
      __builtin_trap();
    for (int y = 0; y < fast.imageHeight; ++y) {
      if (std::memcmp(fast.image.Row(y), other->image.Row(y),
                      static_cast<size_t>(fast.imageWidth) * 4) != 0) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
