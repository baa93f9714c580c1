// Batch mode: the command-line commands, one per main-loop iteration, with no display.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Runs the next command-line command; sets app.quit when the run is over.
void RunBatchCommand(App& app);

}  // namespace kelvaro
