// PNG encoder: chooses the smallest colour form that holds the pixels exactly (indexed from the
// palette stage's palette, greyscale, or truecolour), filters each row and deflates the image
// data with the project's own deflate encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image_buffers.h"

namespace kelvaro {

class AtomicFileWriter;

// Why a PNG could not be written.
enum class PngWriteError : uint8_t {
  kNone,
  kBadSize,      // a side below 1 or above 2^31 - 1
  kOutOfMemory,  // the filtered rows or the compressed data could not be had
  kWriteFailed,  // the file writer refused bytes
};
const char* PngWriteErrorText(PngWriteError error);

// The colour form of a written file (PNG standard 11.2.2): colour type and bit depth.
enum class PngColorForm : uint8_t {
  kTruecolor,  // colour type 2, 8 bits
  kGrey,       // colour type 0, 8 bits: every pixel has red = green = blue
  kIndexed,    // colour type 3, 1/2/4/8 bits: a PLTE of the palette's entries
};
struct PngForm {
  PngColorForm colorForm = PngColorForm::kTruecolor;
  int bitDepth = 8;
};

// The palette of the palette stage: colorKeys (6 bits per component), `entries` of them.
struct PngPalette {
  const uint32_t* colorKeys = nullptr;
  int entries = 0;
};

// The form the pixels will take: indexed when `palette` has 1 to 256 entries and every pixel is
// the 8-bit colour of one of them (ExpandColorKey), with the fewest bits that hold the entry
// count (1 for 2 entries, 2 for 4, 4 for 16, else 8); greyscale when every pixel is grey;
// truecolour otherwise. So a file always decodes to exactly the pixels it was given.
PngForm ChoosePngForm(const ImageBuffer& source, int width, int height, const PngPalette& palette);

// Appends the PNG file of the top-left width x height pixels of `source` to `out`. Truecolour
// and greyscale rows are filtered by the minimum sum of absolute differences (each filtered byte
// taken as a signed value), indexed rows are not filtered, as libpng does by default.
PngWriteError EncodePng(const ImageBuffer& source, int width, int height, const PngPalette& palette,
                        std::vector<uint8_t>& out, PngForm* formUsed = nullptr);

// EncodePng into a file.
PngWriteError WritePngImage(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                            const PngPalette& palette);

// The CRC-32 of PNG chunks (ISO 3309, PNG standard 5.5), continued from `crc` (0 to start).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace kelvaro
