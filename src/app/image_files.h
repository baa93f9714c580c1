// Opening image files: format recognition by the first two bytes, and the saving side.
#pragma once

#include "app/app.h"

namespace kelvaro {

class File;

// Opens the file named by enteredFileName for reading (read-only, never created; a FIFO or
// device is read to its end). An empty name sets "Canceled.", a file that cannot be opened
// "Error: couldn't open file" with the reason on the error stream; both return false.
bool OpenEnteredFile(App& app, File& file);

// Loads the file named by enteredFileName into the image; the outcome is in statusMessage.
void LoadImageFile(App& app);

// Writes the image (or the colour stages' result) to currentFileName in saveFormat.
void SaveImageFile(App& app);
// The save half of the SAVE prompt, with enteredFileName as the typed name.
void SaveEnteredFile(App& app);

}  // namespace kelvaro
