// The menu commands: every action code with the operation it runs and how the main-loop
// iteration goes on afterwards.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Action codes of the menu commands (the binding of a Command item).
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
inline constexpr int kActionCount = 34;

// The menus whose "....confirm....." item does something.
inline constexpr int kResizeMenu = 6;
inline constexpr int kScreenModeMenu = 11;

// How the iteration goes on after a menu command.
enum class AfterCommand {
  kTool,           // presentRequest = 1, then the tool step
  kToolNoPresent,  // the tool step without a present
  kEnd,            // straight to the end of the iteration
  kQuit,           // the program ends
};

// One row of the command table. `run` is null for a command whose operation is not built yet;
// `waitingFor` then names what it waits for, and the command does nothing.
struct Command {
  void (*run)(App& app, int menuNumber);
  AfterCommand after;
  const char* waitingFor;
};

// The row of an action code; codes outside the table give a row that does nothing.
const Command& CommandFor(int code);

// Runs the menu command with action code `code` from menu `menuNumber`.
AfterCommand RunCommand(App& app, int code, int menuNumber);

}  // namespace kelvaro
