// The file list (menu 10): a folder browser of twelve lines with a scroll bar. The folder is
// scanned only when the page position changes (or a command forces a rescan); one scan counts
// every entry and keeps the names of one page.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Counts the folder's entries by stages (without "[_] All files": *.bmp, *.jpg, *.png, *.gif,
// then the folders; with it: every file, then the folders) and keeps page fileListTop.
void ScanFileList(App& app);

// Draws the file-list line of a FileEntry slot (scanning first when due) and records in the
// slot's line byte which line it is and whether it shows an entry.
void DrawFileListLine(App& app, MenuSlot& slot, uint32_t foreground, uint32_t background);

// A click (or Enter, or the auto-repeat) on a file-list line: the scroll bar in its last cell,
// otherwise the entry: a folder is entered, a file is loaded. A line without an entry does
// nothing.
void FileListClick(App& app, const MenuSlot& slot);

// "<prev page next>": one page (12 entries) in the direction of menuDirection.
void PageFileList(App& app);

// " (current path)": asks for a folder and lists it.
void ChooseFolder(App& app);

}  // namespace kelvaro
