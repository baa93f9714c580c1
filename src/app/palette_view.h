// The 8-bit palette view: the working image shown through its own palette on the hardware
// palette of an 8-bit screen, until a key is pressed.
#pragma once

#include "app/app.h"

namespace kelvaro {

void ShowPaletteView(App& app);

}  // namespace kelvaro
