// The mouse poll shared by the main loop and the modal number entry.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Clears leftPressed and rightPressed and reads the platform mouse. Without a mouse nothing else
// changes; otherwise the current values become the previous ones, the new ones are stored and
// the press edges are derived (leftPressed 1, rightPressed 2 when the button went down).
void PollMouse(App& app);

}  // namespace kelvaro
