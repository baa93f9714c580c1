#include "editing/paste.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/startup.h"
#include "platform/file.h"

namespace kelvaro {

void PasteClipboard(App& app, int x, int y) {
  PasteClipboardFile(app, ClipboardFilePath(app), x, y);
}

void PasteClipboardFile(App& app, const std::string& clipboardPath, int x, int y) {
  app.lastFailureReason.clear();
  File file;
  if (!file.Open(clipboardPath)) {
    app.statusMessage = kStatusCouldNotOpen;
    app.lastFailureReason = "couldn't open the clipboard file";
    return;
  }
  const int64_t w = static_cast<int32_t>(file.ReadU32LE());
  const int64_t h = static_cast<int32_t>(file.ReadU32LE());
  if (w < 1 || h < 1) {
    // An empty or damaged clipboard file pastes nothing; the status line is left as it is.
    app.lastFailureReason = "clipboard width or height below 1";
    return;
  }

  ImageBuffers& b = app.buffers;
  // The clipboard's rectangle in image coordinates, clipped on all four sides; all in 64 bits
  // because the header is whatever the file holds.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + w, b.imageWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + h, b.imageHeight);

  bool transparent = app.HasOption(kTransparency);
  uint32_t key = 0;
  if (transparent) {
    file.Seek(8);
    key = file.ReadU32LE() & 0xFFFFFF;
  }
  const uint32_t alpha = static_cast<uint32_t>(std::clamp(app.pen.alpha, 0, 255));
  if (right > left && bottom > top) {
    const size_t columns = static_cast<size_t>(right - left);
    std::vector<uint32_t> row(columns);
    for (int64_t imageRow = top; imageRow < bottom; ++imageRow) {
      const int64_t i = imageRow - y;
      const int64_t j0 = left - x;
      file.Seek(8 + 4 * (w * i + j0));
      file.Read(row.data(), columns * 4);
      uint32_t* dst = b.image.Row(static_cast<int>(imageRow)) + left;
      if (alpha == 255 && !transparent) {
        std::memcpy(dst, row.data(), columns * 4);
        continue;
      }
      for (size_t j = 0; j < columns; ++j) {
        const uint32_t s = row[j];
        if (transparent && (s & 0xFFFFFF) == key) continue;
        uint32_t d = dst[j];
        uint32_t out = d & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
          uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
          out |= ((sc * (alpha + 1) + dc * (255 - alpha)) >> 8) << shift;
        }
        dst[j] = out;
      }
    }
  }
  app.requests.pipelineRequest = 1;
}

}  // namespace kelvaro
