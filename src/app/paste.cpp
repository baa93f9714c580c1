/*
 * Pastes a clipboard image laid out as two little-endian 32-bit sides followed by 4 bytes per
 * pixel, row by row. The clipboard comes from memory when clipboardData is set, else from the
 * clipboard file; both go through PasteFromFile, which checks the size, records undo for the
 * clipped rectangle, blends each row and requests a pipeline rerun.
 */
#include "app/paste.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/report.h"
#include "app/startup.h"
#include "app/undo.h"
#include "editing/blend.h"
#include "platform/file.h"

namespace kelvaro {

namespace {

bool PasteFromFile(App& app, File& file, const std::string& clipboardPath, int x, int y);

}  // namespace

bool PasteClipboard(App& app, int x, int y) {
  // Without in-memory data the file path clears the failure reason itself.
  if (!app.clipboardData) return PasteClipboardFile(app, ClipboardFilePath(app), x, y);
  app.lastFailureReason.clear();
  File file;
  file.OpenMemory(app.clipboardData->data(), app.clipboardData->size());
  return PasteFromFile(app, file, ClipboardFilePath(app), x, y);
}

bool PasteClipboardFile(App& app, const std::string& clipboardPath, int x, int y) {
  app.lastFailureReason.clear();
  File file;
  if (!file.OpenReadOnly(clipboardPath)) {
    ReportFailure(app, clipboardPath, std::strerror(errno));
    app.statusMessage = kStatusCouldNotOpen;
    return false;
  }
  return PasteFromFile(app, file, clipboardPath, x, y);
}

namespace {

bool PasteFromFile(App& app, File& file, const std::string& clipboardPath, int x, int y) {
  const int64_t length = file.Length();
  // Read as signed 32 bits, so a side above 2^31 turns negative and is refused below.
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
  ImageBuffers& b = app.buffers;
  // The sides are whatever the file says: bounded by the pixel limit before any arithmetic, so
  // that every offset below stays far inside 64 bits.
  if (!ImageSizeAllowed(w, h, b.pixelLimit)) {
    ReportFailure(app, clipboardPath,
                  "the clipboard image of " + SizeRefusalText(RefuseSize(w, h, b.pixelLimit)));
    app.statusMessage = kStatusSizeTooLarge;
    return false;
  }
  const int64_t pixelBytes = 4 * w * h;
  // With length 20 and a 2 x 2 image, present is 12 of 16 bytes; missing bytes read as zeros.
  const int64_t present = std::clamp<int64_t>(length - 8, 0, pixelBytes);
  if (present < pixelBytes) {
    ReportFailure(app, clipboardPath,
                  "the file holds " + std::to_string(present) + " of the " +
                      std::to_string(pixelBytes) + " pixel bytes of the " + std::to_string(w) +
                      " x " + std::to_string(h) + " image; the rest is pasted as black");
  }

  // The clipboard's rectangle in image coordinates, clipped on all four sides; all in 64 bits
  // because the header is whatever the file holds.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  // With x = -3, w = 10 and imageWidth 5, left is 0 and right is 5, so five columns from source
  // column 3 are pasted.
  const int64_t right = std::min<int64_t>(int64_t{x} + w, b.imageWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + h, b.imageHeight);

  PasteBlend blend;
  blend.alpha = ClampAlpha(app.pen.alpha);
  blend.transparent = app.HasOption(kTransparency);
  if (blend.transparent) {
    file.Seek(8);
    // The key is the colour of the first pixel, without its top byte.
    blend.key = file.ReadU32LE() & 0xFFFFFF;
  }
  // A paste entirely outside the image records no undo step yet still returns true and reruns the
  // pipeline.
  if (right > left && bottom > top) {
    RecordPixels(app, UndoOperation::kPaste, left, top, right - 1, bottom - 1);
    const size_t columns = static_cast<size_t>(right - left);
    std::vector<uint32_t> row(columns);
    for (int64_t imageRow = top; imageRow < bottom; ++imageRow) {
      const int64_t i = imageRow - y;
      const int64_t j0 = left - x;
      // Row i of the source starts at byte 8 + 4·w·i; j0 skips columns left of the image, for
      // example 8 + 4·(10·0 + 3) = 20.
      file.Seek(8 + 4 * (w * i + j0));
      file.Read(row.data(), columns * 4);
      BlendRow(b.image.Row(static_cast<int>(imageRow)) + left, row.data(), columns, blend);
    }
    EndPixelStep(app);
  }
  app.requests.pipelineRequest = kPipelineRerun;
  app.imageChanged = true;
  return true;
}

}  // namespace

}  // namespace kelvaro
