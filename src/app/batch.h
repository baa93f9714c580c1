// Batch mode: the command-line commands, one per main-loop iteration, with no display.
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// Exit codes of the program.
enum ExitCode : int {
  kExitSuccess = 0,        // every command succeeded (or the window was closed)
  kExitCommandFailed = 1,  // a batch command failed or was not understood
  kExitUsage = 2,          // an unknown option (--...), or the window cannot open
};

// Runs the next command-line command; sets app.quit when the run is over.
void RunBatchCommand(App& app);

// The text of "kelvaro --help": both modes, every batch command, exit codes, environment.
std::string BatchUsage();

}  // namespace kelvaro
