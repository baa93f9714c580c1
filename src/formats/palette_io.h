// The palette and colour-map commands: prompts, loading, saving and the pipeline requests.
#pragma once

#include "core/app.h"
#include "formats/palette_file.h"

namespace kelvaro {

// "Load custom pal": prompt, then the palette file into palette / paletteSize.
void LoadPaletteFile(App& app);
// "Load custom map": prompt, then the colour-map file into colorMap / colorMapCount.
void LoadColorMapFile(App& app);
// "saVe custom pal": prompt, then palette[0 .. paletteSize - 1] to the named file.
void SavePaletteFile(App& app);

// The loads without the prompt, for the name in enteredFileName.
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
