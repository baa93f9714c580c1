// The file list (menu 10): a browser of twelve lines with a scroll bar over the folder in
// fileListFolder. The folder is scanned only when the page position changes (or a command forces
// a rescan); one scan counts every entry and keeps the names of one page. The step before each
// present lays the list out (scan, line bytes, thumb); drawing only draws.
#pragma once

#include "app/app.h"

namespace kelvaro {

// The scroll bar's track: lines 1..10 between the two arrows. The thumb sits on the tenth of the
// track that fileListTop reaches, and a thumb drag of one line moves a tenth of the list.
inline constexpr int kThumbTrackLines = 10;

// Counts the folder's entries by stages (".." and the folders; then without "[_] All files" the
// image files of each kImageFilePatterns entry in turn, with it every file) and keeps page
// fileListTop.
void ScanFileList(App& app);

// Lists fileListFolder from its top when the file list is shown afresh.
void StartFileList(App& app, const std::string& folder);

// The step before drawing: scans when the page changed, brings a page past the end back to the
// last entry, and writes each FileEntry slot's line byte (which line, whether it shows an
// entry) and scrollThumbLine. Does nothing while no file-list line is on the screen.
void LayOutFileList(App& app);

// Draws the file-list line of a FileEntry slot as LayOutFileList left it.
void DrawFileListLine(App& app, const MenuSlot& slot, uint32_t foreground, uint32_t background);

// The thumb drag with the left button held: each whole text row the pointer moved from the
// anchor moves fileListTop by a tenth of the list (not below 0) and the anchor by that row.
void DragFileListThumb(App& app);
// A left press on the thumb's cell of a file-list slot starts the drag; returns whether it did.
bool StartThumbDrag(App& app, const MenuSlot& slot);

// A click (or Enter, or the auto-repeat) on a file-list line: the scroll bar in its last cell,
// otherwise the entry: a folder is entered, a file is loaded. A line without an entry does
// nothing.
void FileListClick(App& app, const MenuSlot& slot);

// "<prev page next>": one page (12 entries) in the direction of menuDirection.
void PageFileList(App& app);

// " (current path)": asks for a folder and lists it.
void ChooseFolder(App& app);

}  // namespace kelvaro
