// The main loop: render, present, poll, dispatch.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Runs until " Quit", the close request or the end of the batch arguments; returns the exit code.
int RunMainLoop(App& app);

void PollMouse(App& app);

// How the iteration goes on after a menu command.
enum class AfterCommand {
  kTool,           // presentRequest = 1, then the tool step
  kToolNoPresent,  // the tool step without a present
  kEnd,            // straight to the end of the iteration
  kQuit,           // the program ends
};
// Runs the menu command with action code `code` from menu `menuNumber`.
AfterCommand RunCommand(App& app, int code, int menuNumber);

// Action codes of the menu commands.
enum ActionCode {
  kActionQuit = 0,
  kActionFilenameEntry = 1,
  kActionSave = 2,
  kActionSaveBmp24 = 3,
  kActionCloseMenu = 4,
  kActionOriginalSize = 5,
  kActionFlipX = 6,
  kActionFlipY = 7,
  kActionBenchmark = 8,
  kActionConfirm = 9,
  kActionFitToScreen = 10,
  kActionSaveBmp15 = 11,
  kActionSaveBmp8 = 12,
  kActionSelectionTool = 13,
  kActionCrop = 14,
  kActionCopy = 15,
  kActionPaste = 16,
  kActionRotateRight = 17,
  kActionRotateLeft = 18,
  kActionPenTool = 19,
  kActionPenColor = 20,
  kActionNew = 21,
  kActionSaveJpeg = 22,
  kActionGetColorTool = 23,
  kActionLineTool = 24,
  kActionSetBackground = 25,
  kActionFileListPage = 26,
  kActionCurrentPath = 27,
  kActionLoadCustomPalette = 28,
  kActionLoadCustomMap = 29,
  kActionViewColorMap = 30,
  kActionViewPalette = 31,
  kActionSaveCustomPalette = 32,
  kActionTestScreenMode = 33,
};

inline constexpr int kResizeMenu = 6;
inline constexpr int kScreenModeMenu = 11;

}  // namespace kelvaro
