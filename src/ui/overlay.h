// What the interactive program shows besides the image: the status line, the help reminder
// and the stepping through a folder's image files.
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// The F1 box; waits for a key.
void ShowHelpReminder(App& app);
// The 25-character status text at row 23, column 1 (only while statusMessage is not 0), and the
// line about the file just opened beside it while it lasts; after an undo or a redo, the
// operation's name follows "Undone: " or "Redone: ".
void DrawStatusLine(App& app);
// The file-name line, the tool prompt at rows 1 and 3, then the menus.
void DrawOverlay(App& app);

}  // namespace kelvaro
