// The clipboard file: a rectangle of the image passed from Copy to Paste, kept between runs.
//
// Format notes. Little-endian: width W and height H as signed 32-bit numbers, then H rows from
// the top, each W pixels from the left, each pixel the 4 bytes blue, green, red, fourth byte
// exactly as the image holds them. Row i starts at byte 8 + 4 * W * i. A reader uses only the
// W x H pixels the header announces, and a file with W or H below 1 holds no image.
//
// Not supported: any other header, compression, or more than one image.
#pragma once

#include <string>

#include "core/image_buffers.h"
#include "core/status.h"

namespace kelvaro {

inline constexpr size_t kClipboardHeaderBytes = 8;

// Writes the rectangle of `image` with the inclusive corners (left, top) and (right, bottom)
// to the clipboard file `path` through AtomicFileWriter: the file is replaced only once every
// byte is written, so an earlier clipboard stays as it was when anything fails. The rectangle
// must lie inside the buffer with left <= right and top <= bottom. Returns kStatusNone on
// success, kStatusCouldNotOpen when the file could not be written (or the rectangle is not
// inside the buffer); then `failureReason`, when given, receives the system's reason ("No such
// file or directory"), or stays empty for a rectangle outside the buffer.
StatusMessage WriteClipboardFile(const ImageBuffer& image, int left, int top, int right, int bottom,
                                 const std::string& path, std::string* failureReason = nullptr);

}  // namespace kelvaro
