/*
 * Carries out the flips, quarter turns, crop and copy on the program state. Every edit that
 * changes the image follows the same order: change the buffers, record the undo step, ask the
 * pipeline to rerun and mark the image changed. The selection entry points turn the pen's corners
 * into an image rectangle and pass it to the rectangle versions, which batch mode calls directly.
 * Crop keeps a copy of the image from before the cut for the undo history; the flips and turns
 * record only their operation.
 */
#include "app/edit_commands.h"

#include <cerrno>
#include <cstring>

#include "app/report.h"
#include "app/undo.h"
#include "editing/geometry.h"
#include "formats/clipboard_file.h"
#include "pipeline/view.h"
#include "platform/folders.h"

namespace kelvaro {

namespace {

ImageRect Selection(const App& app) {
  const PenState& pen = app.pen;
  return SelectionToImage(app.view, pen.selectionStartX, pen.selectionStartY, pen.selectionEndX,
                          pen.selectionEndY, app.buffers.imageWidth, app.buffers.imageHeight);
}

// Both rotations share this path. When the buffers cannot be turned, the status says the size is
// too large and no undo step, rerun or change mark is recorded.
bool Turn(App& app, bool (*turn)(ImageBuffers&), UndoOperation operation) {
  if (!turn(app.buffers)) {
    app.statusMessage = kStatusSizeTooLarge;
    return false;
  }
  RecordInverseStep(app, operation);
  app.requests.pipelineRequest = kPipelineRerun;
  app.imageChanged = true;
  return true;
}

}  // namespace

void FlipX(App& app) {
  FlipX(app.buffers);
  RecordInverseStep(app, UndoOperation::kFlipX);
  app.requests.pipelineRequest = kPipelineRerun;
  app.imageChanged = true;
}

void FlipY(App& app) {
  FlipY(app.buffers);
  RecordInverseStep(app, UndoOperation::kFlipY);
  app.requests.pipelineRequest = kPipelineRerun;
  app.imageChanged = true;
}

bool RotateRight(App& app) { return Turn(app, RotateRight, UndoOperation::kRotateRight); }
bool RotateLeft(App& app) { return Turn(app, RotateLeft, UndoOperation::kRotateLeft); }

bool CropImageRect(App& app, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  PixelRect r;
  // A rectangle that ClampEditRect refuses returns here, before any copy of the image is made.
  if (!ClampEditRect(app.buffers, x1, y1, x2, y2, r)) return false;
  ImageBefore before = CopyImageBefore(app);
  const bool cropped = CropImage(app.buffers, x1, y1, x2, y2);
  // FinishImageStep is called whether or not the crop succeeded, and it is told the outcome.
  FinishImageStep(app, UndoOperation::kCrop, before, cropped);
  if (!cropped) return false;
  app.requests.pipelineRequest = kPipelineRerun;
  app.imageChanged = true;
  return true;
}

void CropToSelection(App& app) {
  if (app.pen.toolMode != ToolMode::Selection) return;
  const ImageRect s = Selection(app);
  // The tool switches off only after a crop succeeds, so a refused rectangle keeps the selection
  // tool.
  if (CropImageRect(app, s.left, s.top, s.right, s.bottom)) app.pen.toolMode = ToolMode::None;
}

bool CopyImageRect(App& app, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  PixelRect r;
  if (!ClampEditRect(app.buffers, x1, y1, x2, y2, r)) return false;
  const std::string path = ClipboardFilePath(app);
  // An installed program keeps its clipboard in the user's configuration folder, which may not
  // exist yet (only an interactive start writes the settings file there).
  if (!app.configFolder.empty() && FolderOf(path) == app.configFolder &&
      !MakeFolders(app.configFolder)) {
    ReportFailure(app, path, std::string("couldn't create its folder: ") + std::strerror(errno));
    app.statusMessage = kStatusCouldNotOpen;
    return false;
  }
  std::string reason;
  // The clamped rectangle r is written, not the corners as given.
  const StatusMessage status =
      WriteClipboardFile(app.buffers.image, r.left, r.top, r.right, r.bottom, path, &reason);
  // kStatusNone means the file was written; the status line is left as it was.
  if (status == kStatusNone) return true;
  if (!reason.empty()) ReportFailure(app, path, reason);
  app.statusMessage = status;
  return false;
}

void WriteClipboardFile(App& app) {
  if (app.pen.toolMode != ToolMode::Selection) return;
  const ImageRect s = Selection(app);
  // The result is ignored because the status already carries any failure.
  CopyImageRect(app, s.left, s.top, s.right, s.bottom);
}

}  // namespace kelvaro
