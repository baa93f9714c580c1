#include "shell/main_loop.h"

#include <cstring>

#include "app/batch.h"
#include "app/image_files.h"
#include "app/palette_files.h"
#include "app/render.h"
#include "app/startup.h"
#include "app/tools.h"
#include "pipeline/view.h"
#include "platform/key_codes.h"
#include "platform/platform.h"
#include "shell/commands.h"
#include "ui/overlay.h"
#include "ui/prompts.h"
#include "ui/viewers.h"

namespace kelvaro {

namespace {

using namespace keys;

void Present(App& app) {
  Platform& p = *app.platform;
  p.PrintAt(1, 1, " ", UiColor(app, kUiStatus), UiColor(app, kUiBlack));
  app.menu.shownImageWidth = app.buffers.imageWidth;
  app.menu.shownImageHeight = app.buffers.imageHeight;
  app.menu.shownAspect = app.view.aspect;
  app.menu.shownScale = app.view.scale;
  PenState& pen = app.pen;
  pen.penPalette[static_cast<size_t>(pen.penColorIndex & 15)] = static_cast<uint32_t>(
      (pen.penRed & 0xFF) << 16 | (pen.penGreen & 0xFF) << 8 | (pen.penBlue & 0xFF));
  p.Lock();
  CopyBackBuffer(app);
  if (app.requests.menusHidden == 0) {
    DrawOverlay(app);
    DrawStatusLine(app);
  }
  p.Unlock();
  app.statusMessage = kStatusNone;
  app.requests.presentRequest = 0;
}

// F3 and F4: step through the folder's image files, skipping files that are not images.
// Returns true when a file was loaded.
bool StepFile(App& app, int direction) {
  int index = FindFileIndex(app);
  if (direction < 0) {
    while (index > 1) {
      --index;
      FileAtIndex(app, index);
      LoadImageFile(app);
      if (app.statusMessage != kStatusUnrecognizedFile) return true;
    }
    return false;
  }
  for (;;) {
    ++index;
    FileAtIndex(app, index);
    if (app.enteredFileName.empty()) return false;
    LoadImageFile(app);
    if (app.statusMessage != kStatusUnrecognizedFile) return true;
  }
}

enum class Flow { kNextIteration, kToolStep, kEndIteration, kContinue, kQuit };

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
    if (StepFile(app, key == kF3 ? -1 : 1)) {
      app.requests.pipelineRequest = kPipelineRerun;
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
    // The debug menu arrives with the menus; the present still happens.
    app.requests.presentRequest = 1;
    return Flow::kToolStep;
  }
  if (key == kClose) return Flow::kQuit;
  if (key == kCtrlF4 && m.activeMenu > 0) {
    m.activeMenu = -1;
    app.requests.presentRequest = 1;
    return Flow::kToolStep;
  }
  return Flow::kContinue;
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

void PollMouse(App& app) {
  InputState& in = app.input;
  in.leftPressed = 0;
  in.rightPressed = 0;
  MouseState m;
  if (!app.platform->ReadMouse(m)) return;
  in.previousMouseX = in.mouseX;
  in.previousMouseY = in.mouseY;
  in.previousMouseWheel = in.mouseWheel;
  in.previousMouseButtons = in.mouseButtons;
  in.mouseX = m.x;
  in.mouseY = m.y;
  in.mouseWheel = m.wheel;
  in.mouseButtons = m.buttons;
  if (!(in.previousMouseButtons & 1) && (in.mouseButtons & 1)) in.leftPressed = 1;
  if (!(in.previousMouseButtons & 2) && (in.mouseButtons & 2)) in.rightPressed = 2;
}

int RunMainLoop(App& app) {
  Platform& p = *app.platform;
  InputState& in = app.input;
  Requests& rq = app.requests;
  while (!app.quit) {
    // 1. An image is never smaller than 1 x 1.
    if (app.buffers.imageWidth < 1) app.buffers.imageWidth = 1;
    if (app.buffers.imageHeight < 1) app.buffers.imageHeight = 1;
    // 2. Batch mode runs one command per iteration instead of the rest.
    if (app.batch.batchMode) {
      RunBatchCommand(app);
      continue;
    }
    // 3. Render.
    RenderView(app);
    // 4. Present.
    if (rq.presentRequest == 1) Present(app);
    // 5-9. Poll until something happens.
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
    // 10.
    if (!(in.mouseButtons & 1)) in.autoRepeatClick = 0;
    if (in.leftPressed || in.rightPressed) {
      in.anchorX = in.mouseX;
      in.anchorY = in.mouseY;
    }
    // 11. Function keys.
    Flow flow = FunctionKeys(app, in.key);
    if (flow == Flow::kQuit) break;
    if (flow == Flow::kNextIteration) continue;
    if (flow == Flow::kContinue) {
      // 13. (The menu keys of step 12 arrive with the menus.)
      if (!(in.mouseButtons & 1)) app.menu.slotClickedByMouse = 0;
      // 14. View keys.
      ViewKeys(app, in.key);
    }
    // 17. Tool step.
    ToolStep(app);
    // 18.
    EndIteration(app);
  }
  return app.batch.batchMode ? app.batch.exitCode : 0;
}

}  // namespace kelvaro
