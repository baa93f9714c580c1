#include "shell/main_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/animation.h"
#include "app/batch.h"
#include "app/folder_images.h"
#include "app/image_files.h"
#include "app/input.h"
#include "app/palette_files.h"
#include "app/render.h"
#include "app/startup.h"
#include "app/tools.h"
#include "app/undo.h"
#include "pipeline/view.h"
#include "platform/key_codes.h"
#include "platform/platform.h"
#include "shell/commands.h"
#include "ui/file_list.h"
#include "ui/menus.h"
#include "ui/overlay.h"
#include "ui/prompts.h"
#include "ui/viewers.h"

namespace kelvaro {

namespace {

using namespace keys;

// The state a frame shows, settled before anything is drawn: the sizes and factors of the
// display items, the pen colour being edited stored into its palette entry, the cursor of a
// menu that has just been given the keyboard, the file list's layout (scan, line bytes, thumb)
// and the benchmark tool's frame count. Drawing then only reads them.
void PrepareFrame(App& app) {
  app.menu.shownImageWidth = app.buffers.imageWidth;
  app.menu.shownImageHeight = app.buffers.imageHeight;
  app.menu.shownAspect = app.view.aspect;
  app.menu.shownScale = app.view.scale;
  StorePenColor(app);
  if (app.requests.menusHidden == 0) {
    PlaceMenuCursor(app);
    LayOutFileList(app);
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

// F3 (direction -1) and F4 (+1), and the keys that do the same.
Flow StepFileKey(App& app, int direction) {
  const uint8_t before = app.statusMessage;
  if (StepFolderImage(app, direction)) {
    app.requests.pipelineRequest = kPipelineRerun;
    return Flow::kNextIteration;
  }
  // Every file tried failed: the image stays and the last failure is shown.
  if (app.statusMessage != before) {
    app.requests.presentRequest = 1;
    return Flow::kNextIteration;
  }
  return Flow::kContinue;
}

// Ctrl+Z undoes; Ctrl+Y and Ctrl+Shift+Z redo, whatever has the keyboard.
bool UndoKeys(App& app, const KeyCode& key) {
  if (key == kCtrlZ) {
    Platform& p = *app.platform;
    const bool shift = p.IsKeyHeld(kScanLeftShift) || p.IsKeyHeld(kScanRightShift);
    shift ? Redo(app) : Undo(app);
    return true;
  }
  if (key == kCtrlY) {
    Redo(app);
    return true;
  }
  return false;
}

// Function keys (tested in this order, whole key codes).
Flow FunctionKeys(App& app, const KeyCode& key) {
  MenuState& m = app.menu;
  if (UndoKeys(app, key)) return Flow::kNextIteration;
  if (key == kF1) {
    ShowHelpReminder(app);
    return Flow::kNextIteration;
  }
  if (key == kF2) {
    FitToScreen(app);
    CenterView(app);
  } else if (key == kF3 || key == kF4) {
    const Flow flow = StepFileKey(app, key == kF3 ? -1 : 1);
    if (flow != Flow::kContinue) return flow;
  } else if (key == kF5) {
    ShowOriginalSize(app);
    CenterView(app);
  } else if (key == kF6) {
    ToggleAnimation(app);
    return Flow::kToolStep;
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
  if (leftDown && m.thumbDragActive) {
    DragFileListThumb(app);
    return Flow::kSkipAnchor;
  }
  if (!leftDown) m.thumbDragActive = 0;
  if (in.leftPressed) {
    const int slot = HitTestSlot(app, in.mouseX, in.mouseY);
    if (slot >= 0 && StartThumbDrag(app, m.openSlots[static_cast<size_t>(slot)]))
      return Flow::kEndIteration;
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

// --- The view keys -----------------------------------------------------------------------------
// They act only while the image has the keyboard (no menu; prompts and number entry are modal
// and read their keys themselves), so none of them takes a key from the menus.

// The Shift state a row asks for.
enum class Modifiers { kAny, kNone, kShift };

// One row of the view-key table: the key, the Shift state, whether "[_] locK view" stops it (it
// changes the view), the operation and the number it is given.
struct ViewKey {
  KeyCode key;
  Modifiers modifiers;
  bool changesView;
  Flow (*operation)(App& app, double argument);
  double argument;
};

Flow ScrollUp(App& app, double step) {
  ScrollView(app, 0, static_cast<int>(step));
  return Flow::kContinue;
}
Flow ScrollDown(App& app, double step) {
  ScrollView(app, 0, -static_cast<int>(step));
  return Flow::kContinue;
}
Flow ScrollLeft(App& app, double step) {
  ScrollView(app, static_cast<int>(step), 0);
  return Flow::kContinue;
}
Flow ScrollRight(App& app, double step) {
  ScrollView(app, -static_cast<int>(step), 0);
  return Flow::kContinue;
}
Flow Zoom(App& app, double factor) {
  ZoomView(app, factor);
  return Flow::kContinue;
}
Flow Stretch(App& app, double factor) {
  StretchView(app, factor);
  return Flow::kContinue;
}
Flow ZoomAboutCentre(App& app, double factor) {
  ZoomViewAt(app.view, factor, app.screen.screenWidth / 2, app.screen.screenHeight / 2,
             app.requests.renderRequest);
  return Flow::kContinue;
}
Flow StepFileBy(App& app, double direction) { return StepFileKey(app, direction < 0 ? -1 : 1); }
// `q` quits at once, or, with edits that no save has written, says so first and quits at the
// second `q` in a row.
Flow QuitKey(App& app, double) {
  if (!app.imageChanged || app.input.quitAsked) return Flow::kQuit;
  app.input.quitAsked = true;
  app.statusMessage = kStatusUnsavedChanges;
  app.requests.presentRequest = 1;
  return Flow::kNextIteration;
}
Flow ToggleFullscreen(App& app, double) {
  app.platform->ToggleFullscreen();
  app.requests.presentRequest = 1;
  return Flow::kNextIteration;
}

constexpr double kWheelShrinkFactor = 1 / kWheelZoomFactor;

const ViewKey kViewKeys[] = {
    {kUp, Modifiers::kNone, true, ScrollUp, kScrollStep},
    {kUp, Modifiers::kShift, true, ScrollUp, kFastScrollStep},
    {kDown, Modifiers::kNone, true, ScrollDown, kScrollStep},
    {kDown, Modifiers::kShift, true, ScrollDown, kFastScrollStep},
    {kLeft, Modifiers::kNone, true, ScrollLeft, kScrollStep},
    {kLeft, Modifiers::kShift, true, ScrollLeft, kFastScrollStep},
    {kRight, Modifiers::kNone, true, ScrollRight, kScrollStep},
    {kRight, Modifiers::kShift, true, ScrollRight, kFastScrollStep},
    {kHome, Modifiers::kAny, true, Zoom, kShrinkFactor},
    {kEnd, Modifiers::kAny, true, Zoom, kGrowFactor},
    {kPageUp, Modifiers::kAny, true, Stretch, kShrinkFactor},
    {kPageDown, Modifiers::kAny, true, Stretch, kGrowFactor},
    {"+", Modifiers::kAny, true, ZoomAboutCentre, kWheelZoomFactor},
    {"-", Modifiers::kAny, true, ZoomAboutCentre, kWheelShrinkFactor},
    {" ", Modifiers::kAny, false, StepFileBy, 1},
    {"n", Modifiers::kAny, false, StepFileBy, 1},
    {kBackspace, Modifiers::kAny, false, StepFileBy, -1},
    {"p", Modifiers::kAny, false, StepFileBy, -1},
    {"q", Modifiers::kAny, false, QuitKey, 0},
    {"f", Modifiers::kAny, false, ToggleFullscreen, 0},
};

bool ShiftHeld(Platform& p) { return p.IsKeyHeld(kScanLeftShift) || p.IsKeyHeld(kScanRightShift); }

Flow ViewKeys(App& app, const KeyCode& key) {
  if (key.empty() || app.menu.activeMenu != -1) return Flow::kContinue;
  bool shiftTested = false, shift = false;
  for (const ViewKey& row : kViewKeys) {
    if (row.key != key) continue;
    if (row.modifiers != Modifiers::kAny) {
      if (!shiftTested) shift = ShiftHeld(*app.platform);
      shiftTested = true;
      if (shift != (row.modifiers == Modifiers::kShift)) continue;
    }
    if (row.changesView && app.HasOption(kLockView)) return Flow::kContinue;
    return row.operation(app, row.argument);
  }
  return Flow::kContinue;
}

// The wheel: each notch zooms about the pointer; with Shift it scrolls sideways, with Ctrl it
// stretches about the pointer. A wheel turn is also activity for the poll.
void WheelView(App& app) {
  InputState& in = app.input;
  const int notches = in.mouseWheel - in.previousMouseWheel;
  if (notches == 0 || app.HasOption(kLockView)) return;
  Platform& p = *app.platform;
  const double factor = std::pow(kWheelZoomFactor, notches);
  if (ShiftHeld(p)) {
    ScrollView(app, notches * kFastScrollStep, 0);
  } else if (p.IsKeyHeld(kScanCtrl)) {
    StretchViewAt(app.view, factor, in.mouseX, app.requests.renderRequest);
  } else {
    ZoomViewAt(app.view, factor, in.mouseX, in.mouseY, app.requests.renderRequest);
  }
}

// A file or folder dropped on the window opens as File, Open would; a folder opens its first
// image, and F3/F4 then step through that folder.
Flow OpenDropped(App& app, const std::string& path) {
  OpenImageOrFolder(app, path);
  app.requests.pipelineRequest = kPipelineRerun;
  app.requests.presentRequest = 1;
  return Flow::kNextIteration;
}

void EndIteration(App& app) {
  app.input.anchorX = app.input.mouseX;
  app.input.anchorY = app.input.mouseY;
  app.view.previousScale = app.view.scale;
  app.view.previousAspect = app.view.aspect;
}

// --- The steps of one iteration ----------------------------------------------------------------

// An image is never smaller than 1 x 1.
void KeepImageSizeAtLeastOne(App& app) {
  if (app.buffers.imageWidth < 1) app.buffers.imageWidth = 1;
  if (app.buffers.imageHeight < 1) app.buffers.imageHeight = 1;
}

// Benchmark mode reloads the file at every iteration until a key or a right click ends it.
void BenchmarkReload(App& app) {
  Platform& p = *app.platform;
  if (p.Timer() > app.benchmarkStart + 4.0) {
    app.benchmarkStart = p.Timer();
    app.benchmarkFrames = 0;
  }
  if (app.input.rightPressed || !app.input.key.empty()) app.pen.toolMode = ToolMode::None;
  app.enteredFileName = app.currentFileName;
  LoadImageFile(app);
  app.requests.pipelineRequest = kPipelineRerun;
}

// A new press of Alt moves the keyboard between the image and the menu bar.
void AltToggle(App& app) {
  const bool altDown = app.platform->IsKeyHeld(kScanAlt);
  if (altDown && !app.input.previousAltDown) {
    app.requests.presentRequest = 1;
    app.menu.menuCursor = -1;
    app.menu.activeMenu = app.menu.activeMenu == 0 ? -1 : 0;
  }
  app.input.previousAltDown = altDown;
}

// The line about the file just opened goes with the next key (which is then dispatched as
// usual, the present following) or, while idle, when its time is up. Returns true when it went
// at its time.
bool ExpireLoadInfo(App& app) {
  if (app.loadInfo.empty()) return false;
  const bool timeUp = app.input.key.empty() && app.platform->Timer() >= app.loadInfoUntil;
  if (app.input.key.empty() && !timeUp) return false;
  app.loadInfo.clear();
  app.requests.presentRequest = 1;
  return timeUp;
}

// What the poll found.
enum class Polled { kInput, kRedraw, kDropped };

// Polls the mouse and the keyboard until something happens; idle polls sleep 40 ms and redraw
// nothing.
Polled Poll(App& app, std::string& dropped) {
  Platform& p = *app.platform;
  InputState& in = app.input;
  for (;;) {
    PollMouse(app);
    in.key = p.ReadKey();
    if (app.pen.toolMode == ToolMode::Benchmark) {
      BenchmarkReload(app);
      return Polled::kRedraw;
    }
    // An animated GIF shows its next frame when the frame's delay has passed.
    if (StepAnimation(app)) return Polled::kRedraw;
    AltToggle(app);
    if (app.requests.presentRequest == 1) return Polled::kRedraw;
    if (ExpireLoadInfo(app)) return Polled::kRedraw;
    dropped = p.TakeDroppedPath();
    if (!dropped.empty()) return Polled::kDropped;
    const bool idle =
        in.key.empty() && in.mouseX == in.previousMouseX && in.mouseY == in.previousMouseY &&
        in.mouseButtons == in.previousMouseButtons && in.mouseWheel == in.previousMouseWheel;
    if (!idle) return Polled::kInput;
    p.Sleep(40);
    if (in.autoRepeatClick == 1) {
      in.leftPressed = 1;
      return Polled::kInput;
    }
  }
}

// A released button ends auto-repeat; a press sets the drag anchor.
void TakeButtonEdges(InputState& in) {
  if (!(in.mouseButtons & 1)) in.autoRepeatClick = 0;
  if (in.leftPressed || in.rightPressed) {
    in.anchorX = in.mouseX;
    in.anchorY = in.mouseY;
  }
}

// Menu keys: navigation ends the iteration, Enter and hotkeys activate a slot.
Flow MenuKeyStep(App& app, const KeyCode& key) {
  const MenuKeyResult menuKey = MenuKeys(app, key);
  if (menuKey.ended) return Flow::kEndIteration;
  if (menuKey.slot < 0) return Flow::kContinue;
  // A key activation is never a click on the scroll bar.
  app.menu.clickInLastCell = 0;
  return RunSlot(app, menuKey.slot);
}

// View keys and the wheel, then the mouse on the menus (unless the view changed).
Flow ViewAndMouseStep(App& app, const KeyCode& key) {
  // A menu click lasts until the button is released.
  if (!(app.input.mouseButtons & 1)) app.menu.slotClickedByMouse = 0;
  const Flow flow = ViewKeys(app, key);
  if (flow != Flow::kContinue) return flow;
  WheelView(app);
  return app.requests.renderRequest != 0 ? Flow::kToolStep : MenuMouse(app);
}

// Function keys, menu keys, view keys and mouse, the tool step, the end of the iteration.
Flow Dispatch(App& app) {
  InputState& in = app.input;
  TakeButtonEdges(in);
  // After the warning of `q`, any other key (also one for the menus) means "don't quit".
  if (!in.key.empty() && in.key != "q") in.quitAsked = false;
  Flow flow = FunctionKeys(app, in.key);
  if (flow == Flow::kContinue) flow = MenuKeyStep(app, in.key);
  if (flow == Flow::kContinue) flow = ViewAndMouseStep(app, in.key);
  switch (flow) {
    case Flow::kQuit:
    case Flow::kNextIteration:
    case Flow::kSkipAnchor:
      return flow;
    case Flow::kToolStep:
      ToolStep(app);  // never after a menu click
      break;
    case Flow::kEndIteration:
    case Flow::kContinue:
      break;
  }
  EndIteration(app);
  return flow;
}

}  // namespace

int RunMainLoop(App& app) {
  if (!app.batch.batchMode && app.menu.openSlots.empty()) PlaceMenuBar(app);
  while (!app.quit) {
    KeepImageSizeAtLeastOne(app);
    if (app.batch.batchMode) {
      RunBatchCommand(app);
      continue;
    }
    RenderView(app);
    if (app.requests.presentRequest == 1) Present(app);
    std::string dropped;
    const Polled polled = Poll(app, dropped);
    if (polled == Polled::kRedraw) continue;
    if (polled == Polled::kDropped) {
      OpenDropped(app, dropped);
      continue;
    }
    if (Dispatch(app) == Flow::kQuit) break;
  }
  // Interactive runs end with 0 unless start-up refused to run (an unreadable pixel limit).
  return app.batch.exitCode;
}

}  // namespace kelvaro
