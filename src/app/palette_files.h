// The palette and colour-map commands: prompts, loading, saving and the pipeline requests.
#pragma once

#include "app/app.h"
#include "formats/palette_file.h"

namespace kelvaro {

// Palette and colour-map files named by enteredFileName (the prompts that fill it are in ui/).
void LoadEnteredPaletteFile(App& app);
void LoadEnteredColorMapFile(App& app);
void SaveEnteredPaletteFile(App& app);

// The status message the user sees for a palette or colour-map file outcome: `loaded`
// ("Palette loaded." or "color map loaded.") on success, "Error: unrecognized file" for an empty
// file, "Error: size is too large" for a large one, "Error: couldn't open file" when a save
// failed. The codec's reason goes to lastFailureReason.
StatusMessage PaletteLoadStatus(PaletteFileError error, StatusMessage loaded);
StatusMessage PaletteSaveStatus(PaletteFileError error);

}  // namespace kelvaro
