#include "ui/overlay.h"

#include <cstdio>

#include "app/startup.h"
#include "app/undo.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "ui/menus.h"
#include "ui/tool_overlay.h"

namespace kelvaro {

namespace {

// Each line 26 characters. The last four are the keys of the image view (where no menu has
// the keyboard).
constexpr int kHelpLineCount = 16;
constexpr const char* kHelpLines[kHelpLineCount] = {
    " F1 (this reminder)       ", " F2 fit image to screen   ", " F3 previous file         ",
    " F4 next file             ", " F5 show original size    ", " F11 hide menus           ",
    " ALT access menu bar      ", " arrows navigate menus or ", "  scroll image            ",
    " TAB cycle active menu    ", " PGUP/PGDN/HOME/END       ", "  pixel aspect/zoom       ",
    " SPACE BKSP n p next/prev ", " + - and wheel: zoom      ", " F full screen            ",
    " Q quit (twice if unsaved)",
};
constexpr int kHelpTop = 6;  // text row of the first line

}  // namespace

void ShowHelpReminder(App& app) {
  Platform& p = *app.platform;
  const uint32_t frameFg = UiColor(app, kUiBlack), frameBg = UiColor(app, kUiFrame);
  const int bottom = kHelpTop + kHelpLineCount;  // the frame's last row
  p.PrintAt(kHelpTop - 1, 6, std::string(28, ' '), frameFg, frameBg);
  for (int row = kHelpTop; row < bottom; ++row) {
    p.PrintAt(row, 6, " ", frameFg, frameBg);
    p.PrintAt(row, 33, " ", frameFg, frameBg);
  }
  p.PrintAt(bottom, 6, std::string(28, ' '), frameFg, frameBg);
  for (int i = 0; i < kHelpLineCount; ++i)
    p.PrintAt(kHelpTop + i, 7, kHelpLines[i], UiColor(app, kUiBlack), UiColor(app, kUiPanel));
  p.WaitForKey(-1);
  p.ReadKey();
  app.requests.presentRequest = 1;
}

void DrawStatusLine(App& app) {
  // The line about the file just opened stands beside the status text, after one blank cell.
  if (!app.loadInfo.empty()) {
    app.platform->PrintAt(23, kStatusTextLength + 2, app.loadInfo, UiColor(app, kUiStatus),
                          UiColor(app, kUiBlack));
  }
  if (app.statusMessage == kStatusNone || app.statusMessage >= kStatusCount) return;
  const uint32_t fg = UiColor(app, kUiStatus), bg = UiColor(app, kUiBlack);
  app.platform->PrintAt(23, 1, StatusText(app.statusMessage), fg, bg);
  // "Undone: " and "Redone: " name the operation in the blanks after them.
  if (app.statusMessage == kStatusUndone || app.statusMessage == kStatusRedone)
    app.platform->PrintAt(23, 9, UndoOperationName(app.undo.shownOperation), fg, bg);
}

void DrawOverlay(App& app) {
  Platform& p = *app.platform;
  DrawToolOverlay(app);
  const uint32_t fg = UiColor(app, kUiStatus), bg = UiColor(app, kUiBlack);
  // The name without its folder: the folder would push the name itself out of the 24 cells.
  p.PrintAt(1, 3, "current file: " + BaseName(app.currentFileName).substr(0, 24), fg, bg);
  const char* prompt = nullptr;
  switch (app.pen.toolMode) {
    case ToolMode::Pen:
      prompt = "pen (R-click to cancel)";
      break;
    case ToolMode::Selection:
      prompt = "selection (R-click to cancel)";
      break;
    case ToolMode::Paste:
      prompt = "paste (R-click to cancel)";
      break;
    case ToolMode::GetColor:
      prompt = "get color (R-click to cancel)";
      break;
    case ToolMode::Line:
      prompt = "line tool (R-click to cancel)";
      break;
    case ToolMode::Benchmark: {
      double now = p.Timer();
      if (now > app.benchmarkStart) {
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.16g", app.benchmarkFrames / (now - app.benchmarkStart));
        p.PrintAt(3, 3, std::string("FPS (R-click to end)  ") + rate, fg, bg);
      }
      break;
    }
    case ToolMode::None:
      break;
  }
  if (prompt) p.PrintAt(3, 3, prompt, fg, bg);
  DrawMenus(app);
}

}  // namespace kelvaro
