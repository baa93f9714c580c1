// The main loop: render, present, poll, dispatch.
#pragma once

#include "app/app.h"
#include "app/input.h"

namespace kelvaro {

// Runs until " Quit", the close request or the end of the batch arguments; returns the exit code.
int RunMainLoop(App& app);

}  // namespace kelvaro
