// The palette and colour-map viewers: the whole table in a 256 x 128 pixel box, until a key.
#pragma once

#include "app/app.h"

namespace kelvaro {

void ShowPaletteViewer(App& app);
void ShowColorMapViewer(App& app);

}  // namespace kelvaro
