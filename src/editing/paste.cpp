/*
 * Pastes a clipboard file into the image with its top-left pixel at (x, y). The file holds a width
 * and a height as little-endian 32-bit words, then pixel words row by row from byte 8. Only the
 * part of the clipboard that overlaps the image is read, one row at a time. Each row is blended
 * with the pen's alpha and, when the transparency option is set, the top-left pixel's colour as
 * the key.
 */
#include "editing/paste.h"

#include <algorithm>
#include <vector>

#include "core/startup.h"
#include "editing/blend.h"
#include "platform/file.h"

namespace kelvaro {

void PasteClipboard(App& app, int x, int y) {
  PasteClipboardFile(app, ClipboardFilePath(app), x, y);
}

void PasteClipboardFile(App& app, const std::string& clipboardPath, int x, int y) {
  File file;
  if (!file.Open(clipboardPath)) {
    app.statusMessage = kStatusCouldNotOpen;
    return;
  }
  // Read as signed 32-bit, so a header word of 2^31 or more turns negative and is refused below.
  const int64_t w = static_cast<int32_t>(file.ReadU32LE());
  const int64_t h = static_cast<int32_t>(file.ReadU32LE());
  // Returns with no status set and no redraw requested.
  if (w < 1 || h < 1) return;

  ImageBuffers& b = app.buffers;
  // The clipboard's rectangle in image coordinates, clipped on all four sides; all in 64 bits
  // because the header is whatever the file holds.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  // With x = -3, w = 10 and imageWidth 5: left is 0, right is min(7, 5) = 5, so 5 columns are
  // read.
  const int64_t right = std::min<int64_t>(int64_t{x} + w, b.imageWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + h, b.imageHeight);

  PasteBlend blend;
  blend.alpha = ClampAlpha(app.pen.alpha);
  blend.transparent = app.HasOption(kTransparency);
  if (blend.transparent) {
    // Byte 8 holds the first pixel word, the clipboard's top-left pixel.
    file.Seek(8);
    blend.key = file.ReadU32LE() & 0xFFFFFF;
  }
  if (right > left && bottom > top) {
    const size_t columns = static_cast<size_t>(right - left);
    std::vector<uint32_t> row(columns);
    for (int64_t imageRow = top; imageRow < bottom; ++imageRow) {
      const int64_t i = imageRow - y;
      // With x = -3 the first pixel read is clipboard column 3.
      const int64_t j0 = left - x;
      file.Seek(8 + 4 * (w * i + j0));
      file.Read(row.data(), columns * 4);
      BlendRow(b.image.Row(static_cast<int>(imageRow)) + left, row.data(), columns, blend);
    }
  }
  // Raised even when nothing overlapped.
  app.requests.pipelineRequest = 1;
}

}  // namespace kelvaro
