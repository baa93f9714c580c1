#include "shell/main_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/batch.h"
#include "app/folder_images.h"
#include "app/image_files.h"
#include "app/input.h"
#include "app/palette_files.h"
#include "app/render.h"
#include "app/startup.h"
#include "app/tools.h"
#include "pipeline/view.h"
#include "platform/key_codes.h"
#include "platform/platform.h"
#include "shell/commands.h"
#include "ui/menus.h"
#include "ui/overlay.h"
#include "ui/prompts.h"
#include "ui/viewers.h"

namespace kelvaro {

namespace {

using namespace keys;

// The state a frame shows, settled before anything is drawn: the sizes and factors of the
// display items, the pen colour being edited stored into its palette entry, the cursor of a
// menu that has just been given the keyboard and the benchmark tool's frame count. Drawing then
// only reads them.
void PrepareFrame(App& app) {
  app.menu.shownImageWidth = app.buffers.imageWidth;
  app.menu.shownImageHeight = app.buffers.imageHeight;
  app.menu.shownAspect = app.view.aspect;
  app.menu.shownScale = app.view.scale;
  StorePenColor(app);
  if (app.requests.menusHidden == 0) {
    PlaceMenuCursor(app);
    // The benchmark tool's rate counts the frames that show it.
    if (app.pen.toolMode == ToolMode::Benchmark) app.benchmarkFrames += 1;
  }
}

void DrawFrame(App& app) {
  Platform& p = *app.platform;
  p.PrintAt(1, 1, " ", UiColor(app, kUiStatus), UiColor(app, kUiBlack));
  p.Lock();
  CopyBackBuffer(app);
  if (app.requests.menusHidden == 0) {
    DrawOverlay(app);
    DrawStatusLine(app);
  }
  p.Unlock();
}

// The present: settle the state, draw, then the status has been shown once and the request is
// done.
void Present(App& app) {
  PrepareFrame(app);
  DrawFrame(app);
  app.statusMessage = kStatusNone;
  app.requests.presentRequest = 0;
}

// How an iteration goes on after a dispatch step.
enum class Flow {
  kNextIteration,  // back to the top (render, present)
  kToolStep,       // the tool step, then the end of the iteration
  kEndIteration,   // the end of the iteration (the anchor follows the pointer)
  kSkipAnchor,     // the end of the iteration without moving the anchor (drags)
  kContinue,       // the next dispatch step
  kQuit,
};

// Function keys (tested in this order, whole key codes).
Flow FunctionKeys(App& app, const KeyCode& key) {
  MenuState& m = app.menu;
  if (key == kF1) {
    ShowHelpReminder(app);
    return Flow::kNextIteration;
  }
  if (key == kF2) {
    FitToScreen(app);
    CenterView(app);
  } else if (key == kF3 || key == kF4) {
    const uint8_t before = app.statusMessage;
    if (StepFolderImage(app, key == kF3 ? -1 : 1)) {
      app.requests.pipelineRequest = kPipelineRerun;
      return Flow::kNextIteration;
    }
    // Every file tried failed: the image stays and the last failure is shown.
    if (app.statusMessage != before) {
      app.requests.presentRequest = 1;
      return Flow::kNextIteration;
    }
  } else if (key == kF5) {
    ShowOriginalSize(app);
    CenterView(app);
  } else if (key == kF11) {
    app.requests.menusHidden = static_cast<uint8_t>(1 - app.requests.menusHidden);
    app.requests.pipelineRequest = kPipelineMenusToggled;
    return Flow::kToolStep;
  }
  m.debugActiveMenu = m.activeMenu;
  m.debugMenuCursor = m.menuCursor;
  m.debugOptionFlags = app.optionFlags;
  if (key == kF12) {
    OpenMenu(app, kMenuDebug);
    app.requests.presentRequest = 1;
    return Flow::kToolStep;
  }
  if (key == kClose) return Flow::kQuit;
  if (key == kCtrlF4 && m.activeMenu > 0) {
    CloseMenu(app, m.activeMenu);
    app.requests.presentRequest = 1;
    return Flow::kToolStep;
  }
  return Flow::kContinue;
}

// Activates a slot; a menu command runs through the command table.
Flow RunSlot(App& app, int slot) {
  const SlotAction action = ActivateSlot(app, slot);
  if (action.actionCode < 0) return Flow::kToolStep;
  switch (RunCommand(app, action.actionCode, action.menu)) {
    case AfterCommand::kQuit:
      return Flow::kQuit;
    case AfterCommand::kTool:
      app.requests.presentRequest = 1;
      return Flow::kToolStep;
    case AfterCommand::kToolNoPresent:
      return Flow::kToolStep;
    case AfterCommand::kEnd:
      return Flow::kEndIteration;
  }
  return Flow::kEndIteration;
}

// The mouse on the menus and the file list: thumb drag, menu drag, clicks.
Flow MenuMouse(App& app) {
  InputState& in = app.input;
  MenuState& m = app.menu;
  const bool leftDown = in.mouseButtons & 1, rightDown = in.mouseButtons & 2;
  const int cellHeight = std::max(1, app.screen.cellHeight);
  if (leftDown && m.thumbDragActive) {
    const int rows = (in.mouseY - in.anchorY) / cellHeight;
    if (rows != 0) {
      const int64_t top = m.fileListTop + int64_t{m.fileListCount} * rows / 10;
      m.fileListTop = static_cast<int>(std::clamp<int64_t>(top, 0, INT32_MAX));
      in.anchorY += rows * cellHeight;
      app.requests.presentRequest = 1;
    }
    return Flow::kSkipAnchor;
  }
  if (!leftDown) m.thumbDragActive = 0;
  if (in.leftPressed) {
    const int slot = HitTestSlot(app, in.mouseX, in.mouseY);
    if (slot >= 0) {
      const MenuSlot& s = m.openSlots[static_cast<size_t>(slot)];
      if (s.item == kItemFileEntry && m.clickInLastCell && m.scrollThumbLine > 0 &&
          (s.line & 0x7F) == m.scrollThumbLine) {
        m.thumbDragActive = 1;
        return Flow::kEndIteration;
      }
    }
  }
  if (rightDown && m.menuBeingDragged > 0) {
    DragMenu(app);
    return Flow::kSkipAnchor;
  }
  if (!rightDown) m.menuBeingDragged = 0;
  if (in.rightPressed) {
    const int slot = HitTestSlot(app, in.mouseX, in.mouseY);
    if (slot >= 0 && m.openSlots[static_cast<size_t>(slot)].menu > 0) {
      m.menuBeingDragged = m.openSlots[static_cast<size_t>(slot)].menu;
      return Flow::kEndIteration;
    }
  }
  if (in.leftPressed) {
    const int slot = HitTestSlot(app, in.mouseX, in.mouseY);
    if (slot >= 0) {
      m.slotClickedByMouse = 1;
      return RunSlot(app, slot);
    }
  }
  return Flow::kToolStep;
}

void ViewKeys(App& app, const KeyCode& key) {
  if (app.HasOption(kLockView) || app.menu.activeMenu != -1) return;
  Platform& p = *app.platform;
  const int step =
      (p.IsKeyHeld(kScanLeftShift) || p.IsKeyHeld(kScanRightShift)) ? kFastScrollStep : kScrollStep;
  if (key == kUp)
    ScrollView(app, 0, step);
  else if (key == kDown)
    ScrollView(app, 0, -step);
  else if (key == kLeft)
    ScrollView(app, step, 0);
  else if (key == kRight)
    ScrollView(app, -step, 0);
  else if (key == kHome)
    ZoomView(app, kShrinkFactor);
  else if (key == kEnd)
    ZoomView(app, kGrowFactor);
  else if (key == kPageUp)
    StretchView(app, kShrinkFactor);
  else if (key == kPageDown)
    StretchView(app, kGrowFactor);
}

void EndIteration(App& app) {
  app.input.anchorX = app.input.mouseX;
  app.input.anchorY = app.input.mouseY;
  app.view.previousScale = app.view.scale;
  app.view.previousAspect = app.view.aspect;
}

}  // namespace

int RunMainLoop(App& app) {
  Platform& p = *app.platform;
  if (!app.batch.batchMode && app.menu.openSlots.empty()) PlaceMenuBar(app);
  InputState& in = app.input;
  Requests& rq = app.requests;
  while (!app.quit) {
    // An image is never smaller than 1 x 1.
    if (app.buffers.imageWidth < 1) app.buffers.imageWidth = 1;
    if (app.buffers.imageHeight < 1) app.buffers.imageHeight = 1;
    // Batch mode runs one command per iteration instead of the rest.
    if (app.batch.batchMode) {
      RunBatchCommand(app);
      continue;
    }
    // Render: pipeline and BackBuffer, as far as requested.
    RenderView(app);
    // Present, if requested.
    if (rq.presentRequest == 1) Present(app);
    // Poll until something happens (benchmark mode reloads instead; Alt toggles the bar).
    bool nextIteration = false;
    for (;;) {
      PollMouse(app);
      in.key = p.ReadKey();
      if (app.pen.toolMode == ToolMode::Benchmark) {
        if (p.Timer() > app.benchmarkStart + 4.0) {
          app.benchmarkStart = p.Timer();
          app.benchmarkFrames = 0;
        }
        if (in.rightPressed || !in.key.empty()) app.pen.toolMode = ToolMode::None;
        app.enteredFileName = app.currentFileName;
        LoadImageFile(app);
        rq.pipelineRequest = kPipelineRerun;
        nextIteration = true;
        break;
      }
      const bool altDown = p.IsKeyHeld(kScanAlt);
      if (altDown && !in.previousAltDown) {
        rq.presentRequest = 1;
        app.menu.menuCursor = -1;
        app.menu.activeMenu = app.menu.activeMenu == 0 ? -1 : 0;
      }
      in.previousAltDown = altDown;
      if (rq.presentRequest == 1) {
        nextIteration = true;
        break;
      }
      const bool idle =
          in.key.empty() && in.mouseX == in.previousMouseX && in.mouseY == in.previousMouseY &&
          in.mouseButtons == in.previousMouseButtons && in.mouseWheel == in.previousMouseWheel;
      if (!idle) break;
      p.Sleep(40);
      if (in.autoRepeatClick == 1) {
        in.leftPressed = 1;
        break;
      }
    }
    if (nextIteration) continue;
    // A released button ends auto-repeat; a press sets the drag anchor.
    if (!(in.mouseButtons & 1)) in.autoRepeatClick = 0;
    if (in.leftPressed || in.rightPressed) {
      in.anchorX = in.mouseX;
      in.anchorY = in.mouseY;
    }
    // Function keys.
    Flow flow = FunctionKeys(app, in.key);
    if (flow == Flow::kQuit) break;
    if (flow == Flow::kNextIteration) continue;
    if (flow == Flow::kContinue) {
      // Menu keys.
      const MenuKeyResult menuKey = MenuKeys(app, in.key);
      if (menuKey.ended) {
        flow = Flow::kEndIteration;
      } else if (menuKey.slot >= 0) {
        // A key activation is never a click on the scroll bar.
        app.menu.clickInLastCell = 0;
        flow = RunSlot(app, menuKey.slot);
      }
    }
    if (flow == Flow::kContinue) {
      // A menu click lasts until the button is released.
      if (!(in.mouseButtons & 1)) app.menu.slotClickedByMouse = 0;
      // View keys.
      ViewKeys(app, in.key);
      // The mouse on the menus and the file list.
      flow = rq.renderRequest != 0 ? Flow::kToolStep : MenuMouse(app);
    }
    if (flow == Flow::kQuit) break;
    if (flow == Flow::kNextIteration) continue;
    if (flow == Flow::kSkipAnchor) continue;
    // The active mouse tool (never after a menu click).
    if (flow == Flow::kToolStep) ToolStep(app);
    // The anchors and factors the next iteration compares with.
    EndIteration(app);
  }
  // Interactive runs end with 0 unless start-up refused to run (an unreadable pixel limit).
  return app.batch.exitCode;
}

}  // namespace kelvaro
