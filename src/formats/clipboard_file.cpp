/*
 * Writes an inclusive rectangle of an image to a file as an 8-byte little-endian width and height
 * header, then its rows from the top, through an atomic writer that replaces the file only on
 * commit.
 */
#include "formats/clipboard_file.h"

#include <bit>
#include <cstdint>

#include "platform/atomic_file_writer.h"

namespace kelvaro {

StatusMessage WriteClipboardFile(const ImageBuffer& image, int left, int top, int right, int bottom,
                                 const std::string& path, std::string* failureReason) {
  // A rectangle outside the buffer fails before any file is opened, so `failureReason` is left
  // untouched.
  if (left < 0 || top < 0 || left > right || top > bottom || right >= image.width ||
      bottom >= image.height || image.pixels.data() == nullptr) {
    return kStatusCouldNotOpen;
  }
  // Corners are inclusive: left 2 and right 5 give w = 4.
  const uint32_t w = static_cast<uint32_t>(right - left + 1);
  const uint32_t h = static_cast<uint32_t>(bottom - top + 1);
  uint8_t header[kClipboardHeaderBytes];
  // Low byte first, so w = 4 becomes 04 00 00 00.
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(w >> (8 * i));
    header[4 + i] = static_cast<uint8_t>(h >> (8 * i));
  }
  AtomicFileWriter out;
  auto fail = [&] {
    if (failureReason) *failureReason = out.FailureReason();
    return kStatusCouldNotOpen;
  };
  if (!out.Open(path) || !out.Write(header, sizeof header)) return fail();
  // The pixels are written as the image holds them; this is their little-endian byte order on
  // the machines the program is built for.
  static_assert(std::endian::native == std::endian::little);
  for (int r = top; r <= bottom; ++r) {
    // Each row is w pixels of 4 bytes, starting at column `left`.
    if (!out.Write(image.Row(r) + left, static_cast<size_t>(w) * 4)) return fail();
  }
  return out.Commit() ? kStatusNone : fail();
}

}  // namespace kelvaro
