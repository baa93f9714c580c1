// The menu commands: every action code with the operation it runs and how the main-loop
// iteration goes on afterwards.
#pragma once

#include "app/app.h"
#include "ui/menu_tables.h"

namespace kelvaro {

// The menus whose "....confirm....." item does something.
inline constexpr int kResizeMenu = kMenuResize;
inline constexpr int kScreenModeMenu = kMenuScreenMode;

// How the iteration goes on after a menu command.
enum class AfterCommand {
  kTool,           // presentRequest = 1, then the tool step
  kToolNoPresent,  // the tool step without a present
  kEnd,            // straight to the end of the iteration
  kQuit,           // the program ends
};

// One row of the command table: the action code, the operation it runs and how the iteration
// goes on. `run` is null only for " Quit", whose row ends the program through `after`.
struct Command {
  int code;
  void (*run)(App& app, int menuNumber);
  AfterCommand after;
};

// The row of an action code; codes outside the table give a row that does nothing.
const Command& CommandFor(int code);

// Runs the menu command with action code `code` from menu `menuNumber`.
AfterCommand RunCommand(App& app, int code, int menuNumber);

}  // namespace kelvaro
