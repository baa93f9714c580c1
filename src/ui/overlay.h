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

// 1-based position of the current file among the image files of its folder (grouped by
// kImageFilePatterns: the BMPs, the JPEGs under each of their names, the PNGs), compared by name
// within that folder; 0 when it is not among them.
int FindFileIndex(const App& app);
// Sets enteredFileName to the n-th image file of the current file's folder, or to "" past the
// last.
void FileAtIndex(App& app, int n);

}  // namespace kelvaro
