/*
 * Turns the mouse state into edits, once per main-loop iteration. ToolStep dispatches on
 * pen.toolMode to one helper per tool, and each helper records undo tiles before painting and then
 * sets the request flags for a pipeline rerun or a present. A pen stroke stays one open undo step
 * while the left button is held. The line tool keeps its start point in lineStartX across
 * iterations, with -1 meaning none.
 */
#include "app/tools.h"

#include "app/paste.h"
#include "app/render.h"
#include "app/undo.h"
#include "editing/pen.h"
#include "pipeline/view.h"

namespace kelvaro {

namespace {

// Maps the pointer's screen position through the view to an image pixel, which can lie outside the
// image.
ImagePoint PointerPixel(const App& app) {
  return ScreenToImage(app.view, app.input.mouseX, app.input.mouseY, app.buffers.imageWidth,
                       app.buffers.imageHeight);
}

uint32_t PenPixel(const PenState& pen) { return PenColor(pen.penRed, pen.penGreen, pen.penBlue); }

void EndTool(App& app) {
  app.pen.toolMode = ToolMode::None;
  app.requests.presentRequest = 1;
}

void PenTool(App& app) {
  const ImagePoint p = PointerPixel(app);
  ImageBuffers& b = app.buffers;
  // One undo step per stroke: a new press starts the next one.
  if (app.input.leftPressed) EndPixelStep(app);
  const int64_t s = app.pen.penSize;
  // Records the disc's bounding box before stamping, so the tiles hold the old pixels; e.g. column
  // 10 with penSize 3 saves columns 7..13, and RecordPixels clips this to the image.
  RecordPixels(app, UndoOperation::kPenStroke, p.column - s, p.row - s, p.column + s, p.row + s);
  StampPen(b.image, b.imageWidth, b.imageHeight, p.column, p.row, app.pen.penSize,
           PenPixel(app.pen));
  app.requests.pipelineRequest = kPipelineRerun;
  app.imageChanged = true;
}

void LineTool(App& app) {
  PenState& pen = app.pen;
  const ImagePoint p = PointerPixel(app);
  // On the first held iteration this only stores the start point and returns without painting.
  if (pen.lineStartX == -1) {
    pen.lineStartX = p.column;
    pen.lineStartY = p.row;
    pen.lineAnchorX = app.input.mouseX;
    pen.lineAnchorY = app.input.mouseY;
    return;
  }
  ImageBuffers& b = app.buffers;
  if (pen.lineStartX != p.column || pen.lineStartY != p.row) {
    RecordLinePixels(app, pen.lineStartX, pen.lineStartY, p.column, p.row, pen.penSize);
  }
  StampLine(b.image, b.imageWidth, b.imageHeight, pen.lineStartX, pen.lineStartY, p.column, p.row,
            pen.penSize, PenPixel(pen));
  // Each line is closed as its own step at once, not at release.
  EndPixelStep(app);
  app.requests.pipelineRequest = kPipelineRerun;
  app.imageChanged = true;
  // Clearing the start point makes the next held iteration begin a new line.
  pen.lineStartX = -1;
}

void GetColorTool(App& app) {
  const ImagePoint p = PointerPixel(app);
  const ImageBuffers& b = app.buffers;
  const RgbColor c = PickColor(b.image, b.imageWidth, b.imageHeight, p.column, p.row);
  app.pen.penRed = c.red;
  app.pen.penGreen = c.green;
  app.pen.penBlue = c.blue;
  // Only the pen colour changes, so imageChanged stays untouched.
  app.requests.pipelineRequest = kPipelineRerun;
}

void SelectionTool(App& app) {
  const InputState& in = app.input;
  PenState& pen = app.pen;
  if (in.leftPressed) {
    pen.selectionStartX = pen.selectionEndX = in.mouseX;
    pen.selectionStartY = pen.selectionEndY = in.mouseY;
  } else if (in.mouseButtons & 1) {
    pen.selectionEndX = in.mouseX;
    pen.selectionEndY = in.mouseY;
  } else {
    return;
  }
  app.requests.presentRequest = 1;
}

}  // namespace

void ChooseTool(App& app, ToolMode mode) {
  app.pen.toolMode = mode;
  // Drops any start point left from an earlier use of the line tool.
  if (mode == ToolMode::Line) app.pen.lineStartX = -1;
}

void ToolStep(App& app) {
  const InputState& in = app.input;
  const bool leftHeld = (in.mouseButtons & 1) != 0;
  // A pen stroke is one undo step from press to release.
  if (!leftHeld || app.pen.toolMode != ToolMode::Pen) EndPixelStep(app);
  if (app.menu.slotClickedByMouse == 1) return;
  switch (app.pen.toolMode) {
    case ToolMode::None:
      if (!app.HasOption(kLockView)) NavigateWithMouse(app);
      return;
    case ToolMode::Pen:
      if (leftHeld) PenTool(app);
      break;
    case ToolMode::Line:
      if (leftHeld) LineTool(app);
      if (app.pen.lineStartX != -1) app.requests.presentRequest = 1;
      break;
    case ToolMode::GetColor:
      if (leftHeld) GetColorTool(app);
      break;
    case ToolMode::Selection:
      if (in.rightPressed) break;
      SelectionTool(app);
      return;
    case ToolMode::Paste:
      if (in.rightPressed) break;
      if (in.leftPressed) {
        const ImagePoint p = PointerPixel(app);
        // A clipboard that cannot be read says so at the next present.
        if (!PasteClipboard(app, p.column, p.row)) app.requests.presentRequest = 1;
      }
      return;
    case ToolMode::Benchmark:
      return;
  }
  // The selection and paste tools also reach this on a right press, through their breaks.
  if (in.rightPressed) EndTool(app);
}

void StorePenColor(App& app) {
  PenState& pen = app.pen;
  // The index is masked to 0..15, and the channels are packed as 0xRRGGBB; e.g. 255, 128, 0 gives
  // 0xFF8000.
  pen.penPalette[static_cast<size_t>(pen.penColorIndex & 15)] = static_cast<uint32_t>(
      (pen.penRed & 0xFF) << 16 | (pen.penGreen & 0xFF) << 8 | (pen.penBlue & 0xFF));
}

}  // namespace kelvaro
