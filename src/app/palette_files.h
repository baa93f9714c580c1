// The palette and colour-map commands: prompts, loading, saving and the pipeline requests.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Palette and colour-map files named by enteredFileName (the prompts that fill it are in ui/).
void LoadEnteredPaletteFile(App& app);
void LoadEnteredColorMapFile(App& app);
void SaveEnteredPaletteFile(App& app);

}  // namespace kelvaro
