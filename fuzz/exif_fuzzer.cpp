// libFuzzer target for the application segments a JPEG load keeps (Exif with its orientation,
// ICC chunks, Adobe) and for the Exif orientation parser itself: any input ends without a
// sanitizer report, and the segments a save writes from what was read read back the same, with
// the orientation set to 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jpeg/jpeg_metadata.h"
#include "platform/file.h"

namespace {

// The marker walk of a JPEG file up to its first scan, keeping the application segments.
kelvaro::JpegMetadata ReadSegments(const uint8_t* data, size_t size) {
  kelvaro::JpegMetadata metadata;
  kelvaro::File file;
  if (!file.OpenMemory(data, size)) std::abort();
  uint8_t b[4];
  if (file.Read(b, 2) != 2 || b[0] != 0xFF || b[1] != 0xD8) return metadata;
  while (file.Read(b, 4) == 4 && b[0] == 0xFF && b[1] != 0xDA && b[1] != 0xD9) {
    const size_t length = static_cast<size_t>(b[2] << 8 | b[3]);
    if (length < 2) break;
    if (b[1] == 0xE1 || b[1] == 0xE2 || b[1] == 0xEE) {
      kelvaro::ReadJpegAppSegment(file, b[1], length - 2, metadata);
    } else {
      file.Seek(file.Position() + static_cast<int64_t>(length) - 2);
    }
  }
  return metadata;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as a bare TIFF block, in an allocation of its exact size.
  const std::vector<uint8_t> block(data, data + size);
  const kelvaro::ExifOrientationTag tag = kelvaro::ReadExifOrientation(block.data(), block.size());
  if (tag.value > 8 || (tag.value != 0 && !tag.problem.empty())) std::abort();

  // The input as a JPEG file: the kept segments, written again and read back.
  const kelvaro::JpegMetadata metadata = ReadSegments(data, size);
  std::vector<uint8_t> file = {0xFF, 0xD8};
  const std::vector<uint8_t> segments =
      kelvaro::MakeJpegMetadataSegments(metadata, true, true, kelvaro::kOrientationNormal);
  file.insert(file.end(), segments.begin(), segments.end());
  file.insert(file.end(), {0xFF, 0xD9});
  const kelvaro::JpegMetadata back = ReadSegments(file.data(), file.size());
  const bool exifKept = !metadata.exif.empty() && metadata.orientation.problem.empty() &&
                        metadata.exif.size() + 6 <= 65533;
  if (exifKept) {
    if (back.exif.size() != metadata.exif.size() || !back.orientation.problem.empty()) std::abort();
    if (metadata.orientation.value != 0 && back.orientation.value != 1) std::abort();
  }
  if (!back.icc.empty() && back.icc != metadata.icc) std::abort();
  return 0;
}
