// Opening image files: format recognition by the first two bytes, and the saving side.
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

class File;

// Opens the file named by enteredFileName by the file access convention. An empty name sets
// "Canceled.", a file that cannot be opened "Error: couldn't open file"; both return false.
bool OpenEnteredFile(App& app, File& file);

// Loads the file named by enteredFileName into the image; the outcome is in statusMessage.
void LoadImageFile(App& app);

// Writes the image (or the colour stages' result) to currentFileName in saveFormat.
void SaveImageFile(App& app);
// The folder of the current file: where it was loaded from or last saved to (absolute), or the
// current folder when nothing was loaded or saved.
std::string CurrentFileFolder(const App& app);
// Where " Save" writes: the current file's name in the folder it came from.
std::string CurrentFilePath(const App& app);
// A file name without its folder.
std::string BaseName(const std::string& name);

// The save half of the SAVE prompt, with enteredFileName as the typed name.
void SaveEnteredFile(App& app);

}  // namespace kelvaro
