// libFuzzer target for the JPEG decoder (baseline and progressive): any input ends in a status
// without a sanitizer report, and the fast path, on one thread and on two, gives exactly the
// pixels of the plain one.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/image_buffers.h"
#include "jpeg/jpeg_decoder.h"
#include "platform/file.h"

namespace {

// Frames above this many pixels are skipped: decoding them is correct but too slow and large
// for a fuzzing run.
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 20;

bool FrameTooLarge(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 8 < size; ++i) {
    if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
      const int64_t height = data[i + 5] << 8 | data[i + 6];
      const int64_t width = data[i + 7] << 8 | data[i + 8];
      if ((width + 16) * (height + 16) > kMaxFuzzPixels) return true;
    }
  }
  return false;
}

kelvaro::StatusMessage Decode(const std::string& name, kelvaro::ImageBuffers& buffers,
                              const kelvaro::DctBasisTable& basis, kelvaro::JpegDecodePath path,
                              int threads = 1) {
  kelvaro::File file;
  if (!file.OpenReadOnly(name)) std::abort();
  uint8_t signature[2];
  file.Read(signature, 2);
  if (signature[0] != 0xFF || signature[1] != 0xD8) return kelvaro::kStatusUnrecognizedFile;
  kelvaro::JpegDecoderState state;
  return kelvaro::JpegErrorStatus(
      kelvaro::DecodeJpeg(file, buffers, state, basis, path, threads).error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kelvaro::DctBasisTable basis = [] {
    kelvaro::DctBasisTable t;
    kelvaro::BuildDctBasisTable(t);
    return t;
  }();
  // The decoder reads through File, so the input goes into an in-memory file.
  static const int fd = memfd_create("jpeg_fuzzer", 0);
  static const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || FrameTooLarge(data, size)) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  kelvaro::ImageBuffers plain;
  const kelvaro::StatusMessage b = Decode(name, plain, basis, kelvaro::JpegDecodePath::kReference);
  for (int threads : {1, 2}) {
    kelvaro::ImageBuffers fast;
    const kelvaro::StatusMessage a =
        Decode(name, fast, basis, kelvaro::JpegDecodePath::kFast, threads);
    if (a != b || fast.imageWidth != plain.imageWidth || fast.imageHeight != plain.imageHeight ||
        fast.image.pixels.size() != plain.image.pixels.size()) {
      std::abort();
    }
    for (size_t i = 0; i < fast.image.pixels.size(); ++i) {
      if (fast.image.pixels[i] != plain.image.pixels[i]) std::abort();
    }
  }
  return 0;
}
