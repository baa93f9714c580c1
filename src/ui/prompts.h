// The modal text prompt and the commands that ask for a file name before they load or save.
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// The modal text prompt: draws the box with the 30-character title and reads a line into
// enteredFileName.
void PromptText(App& app, const std::string& title);
// The OPEN prompt, then LoadImageFile.
void PromptOpenImage(App& app);
// The SAVE prompt, then the save unless the name is empty.
void PromptSaveImage(App& app);
// "Load custom pal": prompt, then the palette file into palette / paletteSize.
void LoadPaletteFile(App& app);
// "Load custom map": prompt, then the colour-map file into colorMap / colorMapCount.
void LoadColorMapFile(App& app);
// "saVe custom pal": prompt, then palette[0 .. paletteSize - 1] to the named file.
void SavePaletteFile(App& app);

}  // namespace kelvaro
