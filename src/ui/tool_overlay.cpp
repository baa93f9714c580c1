/*
 * Draws the selection rectangle or the line tool's rubber band over the presented frame, both in
 * the selection colour.
 */
#include "ui/tool_overlay.h"

#include "app/startup.h"
#include "platform/platform.h"

namespace kelvaro {

void DrawToolOverlay(App& app) {
  Platform& p = *app.platform;
  const PenState& pen = app.pen;
  const uint32_t color = UiColor(app, kUiSelection);
  if (pen.toolMode == ToolMode::Selection) {
    const int x1 = pen.selectionStartX, y1 = pen.selectionStartY;
    const int x2 = pen.selectionEndX, y2 = pen.selectionEndY;
    // The corners may lie in any order; each side joins two of the four corner combinations.
    p.DrawLine(x2, y2, x1, y2, color);
    p.DrawLine(x1, y2, x1, y1, color);
    p.DrawLine(x1, y1, x2, y1, color);
    p.DrawLine(x2, y1, x2, y2, color);
  }
  // A lineStartX of -1 means no start point yet, so no band.
  if (pen.toolMode == ToolMode::Line && pen.lineStartX != -1)
    p.DrawLine(pen.lineAnchorX, pen.lineAnchorY, app.input.mouseX, app.input.mouseY, color);
}

}  // namespace kelvaro
