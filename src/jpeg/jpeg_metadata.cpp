/*
 * Reads the APP1 Exif, APP2 ICC and APP14 Adobe segments of a JPEG into a JpegMetadata and writes
 * Exif and ICC segments back out. ReadJpegAppSegment is called once per segment and keeps state in
 * the metadata between calls: only the first Exif block and the first Adobe byte are kept, and ICC
 * chunks gather until every one has come. ReadExifOrientation records where the orientation value
 * lies in the TIFF block, and MakeJpegMetadataSegments overwrites that value with the orientation
 * it is given.
 */
#include "jpeg/jpeg_metadata.h"

#include <algorithm>
#include <cstring>

namespace kelvaro {

namespace {

constexpr uint8_t kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint8_t kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr uint8_t kAdobeSignature[5] = {'A', 'd', 'o', 'b', 'e'};
constexpr size_t kMaxSegmentPayload = 65533;  // a length field of 65535, less its own 2 bytes
// 14 bytes: the 12-byte signature, then the sequence number and chunk count bytes.
constexpr size_t kIccChunkHeader = sizeof kIccSignature + 2;

bool StartsWith(const std::vector<uint8_t>& data, const uint8_t* signature, size_t n) {
  return data.size() >= n && std::memcmp(data.data(), signature, n) == 0;
}

// Reads of the TIFF block in its byte order; the caller has checked the bounds.
uint16_t U16(const uint8_t* p, bool bigEndian) {
  // For bytes 0x00 0x2A, big-endian gives 42 and little-endian gives 0x2A00.
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                   : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t U32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, size_t payload) {
  // The length counts its own two bytes but not the marker. A payload of at most 65533 keeps it
  // within 16 bits.
  const size_t length = payload + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length & 0xFF)});
}

}  // namespace

ExifOrientationTag ReadExifOrientation(const uint8_t* tiff, size_t size) {
  ExifOrientationTag tag;
  if (size < 8) {
    tag.problem = "Exif block shorter than its 8-byte header";
    return tag;
  }
  const bool bigEndian = tiff[0] == 'M' && tiff[1] == 'M';
  if (!(bigEndian || (tiff[0] == 'I' && tiff[1] == 'I')) || U16(tiff + 2, bigEndian) != 42) {
    tag.problem = "Exif block without a TIFF header";
    return tag;
  }
  tag.bigEndian = bigEndian;
  // Offsets count from the start of the TIFF block. In 64 bits, ifd + 2 + 12 * entries cannot
  // wrap.
  const uint64_t ifd = U32(tiff + 4, bigEndian);
  if (ifd < 8 || ifd + 2 > size) {
    tag.problem = "Exif IFD0 lies outside the block";
    return tag;
  }
  const uint64_t entries = U16(tiff + ifd, bigEndian);
  // Each entry is 12 bytes after a 2-byte count. With IFD0 at 8 and 3 entries, the block needs 8 +
  // 2 + 36 = 46 bytes.
  if (ifd + 2 + 12 * entries > size) {
    tag.problem = "Exif IFD0 entries run past the end of the block";
    return tag;
  }
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* entry = tiff + ifd + 2 + 12 * i;
    // Only the first orientation entry decides the result. With no such entry, problem stays empty
    // and the value keeps its default.
    if (U16(entry, bigEndian) != 0x0112) continue;
    const uint16_t type = U16(entry + 2, bigEndian);
    const uint32_t count = U32(entry + 4, bigEndian);
    // One SHORT sits in the first two bytes of the 4-byte value field, in the block's byte order.
    const uint16_t value = U16(entry + 8, bigEndian);
    if (type != 3 || count != 1) {
      tag.problem = "Exif orientation tag is not one SHORT value";
    } else if (value < 1 || value > 8) {
      tag.problem = "Exif orientation " + std::to_string(value) + " is outside 1..8";
    } else {
      tag.value = static_cast<uint8_t>(value);
      // This offset into the TIFF block is where MakeJpegMetadataSegments writes the new
      // orientation.
      tag.offset = static_cast<size_t>(ifd + 2 + 12 * i + 8);
    }
    return tag;
  }
  return tag;
}

void ReadJpegAppSegment(File& file, uint8_t marker, size_t payload, JpegMetadata& metadata) {
  std::vector<uint8_t> data(payload);
  file.Read(data.data(), payload);  // a cut file leaves zeros, which the checks below meet
  if (marker == 0xE1 && metadata.exif.empty() && StartsWith(data, kExifSignature, 6)) {
    // The 6-byte signature is dropped, so exif holds the TIFF block alone.
    metadata.exif.assign(data.begin() + 6, data.end());
    metadata.orientation = ReadExifOrientation(metadata.exif.data(), metadata.exif.size());
  } else if (marker == 0xE2 && StartsWith(data, kIccSignature, sizeof kIccSignature) &&
             data.size() > kIccChunkHeader) {
    // Bytes 12 and 13 follow the signature and hold the 1-based chunk number and the total chunk
    // count.
    const int sequence = data[12], count = data[13];
    // A count of -1 marks a profile already given up, so later chunks are ignored.
    if (metadata.iccChunkCount < 0) return;
    if (metadata.iccChunks.empty()) metadata.iccChunkCount = count;
    // A chunk out of range or a second count makes the profile unusable; it is dropped at the
    // end of the walk.
    if (sequence < 1 || sequence > count || count != metadata.iccChunkCount) {
      metadata.iccChunkCount = -1;
      metadata.icc.clear();
      return;
    }
    metadata.iccChunks.resize(static_cast<size_t>(count));
    std::vector<uint8_t>& chunk = metadata.iccChunks[static_cast<size_t>(sequence - 1)];
    // A chunk number that arrives twice also gives up the profile.
    if (!chunk.empty()) {
      metadata.iccChunkCount = -1;
      metadata.icc.clear();
      return;
    }
    chunk.assign(data.begin() + kIccChunkHeader, data.end());
    // The profile is whole once every chunk 1..count has come.
    for (const std::vector<uint8_t>& c : metadata.iccChunks)
      if (c.empty()) return;
    // Chunks are joined in numbered order, whatever order they arrived in.
    for (const std::vector<uint8_t>& c : metadata.iccChunks)
      metadata.icc.insert(metadata.icc.end(), c.begin(), c.end());
  } else if (marker == 0xEE && metadata.adobeTransform < 0 &&
             StartsWith(data, kAdobeSignature, 5) && data.size() >= 12) {
    // The transform byte is at payload offset 11. Only the first Adobe segment counts.
    metadata.adobeTransform = data[11];
  }
}

std::vector<uint8_t> MakeJpegMetadataSegments(const JpegMetadata& metadata, bool exif, bool icc,
                                              uint8_t orientation) {
  std::vector<uint8_t> out;
  // Exif is written only if its orientation was read without a problem and the block plus its
  // signature fits in one segment.
  if (exif && !metadata.exif.empty() && metadata.orientation.problem.empty() &&
      metadata.exif.size() + 6 <= kMaxSegmentPayload) {
    AppendSegment(out, 0xE1, metadata.exif.size() + 6);
    out.insert(out.end(), kExifSignature, kExifSignature + 6);
    const size_t start = out.size();
    out.insert(out.end(), metadata.exif.begin(), metadata.exif.end());
    if (metadata.orientation.value != kOrientationNone) {
      uint8_t* value = out.data() + start + metadata.orientation.offset;
      // For orientation 6, a big-endian block gets bytes 00 06 and a little-endian one gets 06 00.
      value[0] = metadata.orientation.bigEndian ? 0 : orientation;
      value[1] = metadata.orientation.bigEndian ? orientation : 0;
    }
  }
  constexpr size_t kChunkData = kMaxSegmentPayload - kIccChunkHeader;
  // This rounds up: a 70000-byte profile needs two chunks, of 65519 and 4481 bytes. An empty
  // profile needs none.
  const size_t chunks = (metadata.icc.size() + kChunkData - 1) / kChunkData;
  const bool rgbProfile =
      metadata.icc.size() >= 20 && std::memcmp(metadata.icc.data() + 16, "RGB ", 4) == 0;
  // The count is stored in one byte, so more than 255 chunks cannot be numbered.
  if (icc && rgbProfile && chunks >= 1 && chunks <= 255) {
    for (size_t i = 0; i < chunks; ++i) {
      const size_t from = i * kChunkData;
      const size_t n = std::min(kChunkData, metadata.icc.size() - from);
      AppendSegment(out, 0xE2, n + kIccChunkHeader);
      out.insert(out.end(), kIccSignature, kIccSignature + sizeof kIccSignature);
      out.push_back(static_cast<uint8_t>(i + 1));
      out.push_back(static_cast<uint8_t>(chunks));
      out.insert(out.end(), metadata.icc.begin() + static_cast<ptrdiff_t>(from),
                 metadata.icc.begin() + static_cast<ptrdiff_t>(from + n));
    }
  }
  return out;
}

}  // namespace kelvaro
