// The application segments of a JPEG file that the decoder keeps besides the pixels: the Exif
// block (APP1) with its orientation, the ICC profile (APP2, possibly in several chunks) and
// Adobe's colour transform (APP14). Also the parser of the Exif orientation and the writer of
// the segments a save carries over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kelvaro {

// Exif orientation values (TIFF tag 0x0112): how the stored pixels must be turned to stand
// upright. 0 stands for "no tag".
enum ExifOrientation : uint8_t {
  kOrientationNone = 0,
  kOrientationNormal = 1,
  kOrientationMirrorX = 2,     // mirrored left-right
  kOrientationRotate180 = 3,   // upside down
  kOrientationMirrorY = 4,     // mirrored top-bottom
  kOrientationTranspose = 5,   // mirrored along the main diagonal
  kOrientationRotate90 = 6,    // to be turned a quarter clockwise
  kOrientationTransverse = 7,  // mirrored along the other diagonal
  kOrientationRotate270 = 8,   // to be turned a quarter anticlockwise
};

// Where the orientation tag stands in an Exif block, and its value.
struct ExifOrientationTag {
  uint8_t value = kOrientationNone;  // 1..8, or none
  size_t offset = 0;                 // of the tag's 2-byte value inside the TIFF block
  bool bigEndian = false;
  // Why the block could not be read ("IFD0 lies outside the block"); empty when it could (with
  // or without an orientation tag).
  std::string problem;
};

// Reads the orientation from a TIFF-structured Exif block (what follows "Exif\0\0" in APP1):
// either byte order, every offset and count checked against `size`. A tag of another type or
// count, or a value outside 1..8, is a problem; a block without the tag is not.
ExifOrientationTag ReadExifOrientation(const uint8_t* tiff, size_t size);

// What one load found in the application segments. Reset at the start of every load.
struct JpegMetadata {
  std::vector<uint8_t> exif;  // the TIFF block of the first Exif APP1 segment; empty if none
  ExifOrientationTag orientation;
  std::vector<uint8_t> icc;  // the ICC profile once all its APP2 chunks came; empty otherwise
  int adobeTransform = -1;   // APP14 "Adobe" transform byte (0 none/CMYK, 1 YCbCr, 2 YCCK); -1 none
  // The ICC chunks as they come; a count of -1 marks a broken sequence (chunk out of range,
  // twice, or counts that differ), which drops the profile.
  std::vector<std::vector<uint8_t>> iccChunks;
  int iccChunkCount = 0;
};

// Reads an APP1, APP2 or APP14 segment (`marker` E1, E2, EE) whose length field has been read:
// `payload` bytes follow. Keeps what it recognises in `metadata`; ignores the rest. A damaged
// Exif block leaves the orientation at none, with the reason in orientation.problem.
void ReadJpegAppSegment(File& file, uint8_t marker, size_t payload, JpegMetadata& metadata);

// The segments a JPEG save carries over from the file it was loaded from, ready to write after
// APP0: the Exif block as APP1 (its orientation set to `orientation` when it has the tag) and
// the ICC profile as APP2 chunks. Either may be left out. A damaged Exif block, one too long
// for a segment, and a profile of other than RGB data (the encoder writes RGB: a CMYK or grey
// profile would misdescribe it) are dropped.
std::vector<uint8_t> MakeJpegMetadataSegments(const JpegMetadata& metadata, bool exif, bool icc,
                                              uint8_t orientation);

}  // namespace kelvaro
