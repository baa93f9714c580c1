#include "app/paste.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/report.h"
#include "app/startup.h"
#include "platform/file.h"

namespace kelvaro {

bool PasteClipboard(App& app, int x, int y) {
  return PasteClipboardFile(app, ClipboardFilePath(app), x, y);
}

bool PasteClipboardFile(App& app, const std::string& clipboardPath, int x, int y) {
  app.lastFailureReason.clear();
  File file;
  if (!file.OpenReadOnly(clipboardPath)) {
    ReportFailure(app, clipboardPath, std::strerror(errno));
    app.statusMessage = kStatusCouldNotOpen;
    return false;
  }
  const int64_t length = file.Length();
  const int64_t w = static_cast<int32_t>(file.ReadU32LE());
  const int64_t h = static_cast<int32_t>(file.ReadU32LE());
  if (w < 1 || h < 1) {
    ReportFailure(app, clipboardPath,
                  length < 8
                      ? "the clipboard file holds no image (" + std::to_string(length) + " bytes)"
                      : "the clipboard image is empty (" + std::to_string(w) + " x " +
                            std::to_string(h) + ")");
    return false;
  }
  // (length - 8) / 4 / w < h is "fewer pixels than w x h" without the product overflowing.
  if ((length - 8) / 4 / w < h) {
    ReportFailure(app, clipboardPath,
                  "the file ends after " + std::to_string(length - 8) + " pixel bytes of the " +
                      std::to_string(w) + " x " + std::to_string(h) +
                      " image; the rest is pasted as black");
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
  app.requests.pipelineRequest = kPipelineRerun;
  return true;
}

}  // namespace kelvaro
