// The palette and colour-map commands: prompts, loading, saving and the pipeline requests.
#pragma once

#include "core/app.h"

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

}  // namespace kelvaro
