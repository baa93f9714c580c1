/*
 * Keeps one twelve-line page of a folder listing in MenuState and drives its scroll bar.
 * StartFileList and the paging calls only move fileListTop. LayOutFileList runs before each
 * present: it rescans when fileListTop differs from fileListReadTop, pulls a page past the end
 * back, and writes each FileEntry slot's line byte and scrollThumbLine. DrawFileListLine,
 * FileListClick and StartThumbDrag read those bytes and the kept names, so they rely on the layout
 * step having run since the last change. A scan stores the names of the current page only, but it
 * counts every entry, and that count sets the scroll-bar scale.
 */
#include "ui/file_list.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "ui/menu_tables.h"
#include "ui/prompts.h"

namespace kelvaro {

namespace {

// Characters in a list line; the last one belongs to the scroll-bar glyph.
constexpr int kLineLength = 32;
// Attribute stored for entries from ListSubfolders; DrawFileListLine and FileListClick test it to
// tell folders from files.
constexpr uint8_t kFolderAttribute = 0x10;
constexpr const char* kEmptyListText = " << file list empty >>          ";
constexpr const char* kDirMark = " <DIR> ";
// The seven-character marker ends in the last cell, which the scroll-bar glyph then overwrites, so
// only its first six characters show.
constexpr int kDirMarkColumn = 25;  // 0-based: characters 26..32
// Scroll-bar glyphs (code page 437).
constexpr char kArrowUp = '\x18';
constexpr char kArrowDown = '\x19';
constexpr char kThumb = '\xDB';
constexpr char kTrack = '\xB2';
constexpr int kPageLines = kFileListLines;

}  // namespace

// Numbers entries from 1 in scan order and keeps those numbered fileListTop + 1 to fileListTop +
// kPageLines. With fileListTop 12, the 13th entry gives k = 1 and lands in slot 0. fileListCount
// ends as the total over all stages, and ThumbLine and the past-end check measure against it.
// Slots beyond the last entry keep older names; LayOutFileList marks those lines as empty.
void ScanFileList(App& app) {
  MenuState& m = app.menu;
  // Recording the page that was scanned lets LayOutFileList skip scanning until fileListTop moves.
  m.fileListReadTop = m.fileListTop;
  m.fileListCount = 0;
  ++m.fileListScans;
  auto keep = [&](const std::string& name, uint8_t attribute) {
    const int k = ++m.fileListCount - m.fileListTop;
    if (k >= 1 && k <= kPageLines) {
      m.fileListNames[static_cast<size_t>(k - 1)] = name;
      m.fileListAttributes[static_cast<size_t>(k - 1)] = attribute;
    }
  };
  const std::string& folder = m.fileListFolder;
  const bool all = app.HasOption(kAllFiles);
  // ".." and the folders first, then the files. One listing of the folder's files serves every
  // stage: each stage keeps the names its
  // pattern matches, in the listing's order.
  for (const std::string& name : ListSubfolders(folder)) keep(name, kFolderAttribute);
  const std::vector<std::string> files = ListFolder(folder, "*");
  if (all) {
    for (const std::string& name : files) keep(name, 0);
  } else {
    // A name that matches more than one pattern is counted once for each pattern it matches.
    for (const char* pattern : kImageFilePatterns) {
      for (const std::string& name : files)
        if (WildcardMatch(pattern, name)) keep(name, 0);
    }
  }
}

// fileListReadTop is set to 1 so that it differs from the new top of 0; the next LayOutFileList
// then rescans the new folder.
void StartFileList(App& app, const std::string& folder) {
  app.menu.fileListFolder = folder;
  app.menu.fileListTop = 0;
  app.menu.fileListReadTop = 1;
}

namespace {

int ThumbLine(const MenuState& m) {
  return static_cast<int>(int64_t{m.fileListTop} * kThumbTrackLines /
                          std::max(1, m.fileListCount)) +
         1;
}

}  // namespace

void LayOutFileList(App& app) {
  MenuState& m = app.menu;
  m.scrollThumbLine = 0;
  const bool shown = std::any_of(m.openSlots.begin(), m.openSlots.end(),
                                 [](const MenuSlot& s) { return s.item == kItemFileEntry; });
  if (!shown) return;
  if (m.fileListTop != m.fileListReadTop) ScanFileList(app);
  // Paging past the end comes back to the last entry (the folder may also have shrunk).
  for (int tries = 0; m.fileListTop >= m.fileListCount && m.fileListCount > 0 && tries < 4;
       ++tries) {
    // With 20 entries and top 24, the page starts at entry 20 and shows only that entry. The loop
    // repeats in case the rescan finds fewer entries again, at most four times.
    m.fileListTop = m.fileListCount - 1;
    ScanFileList(app);
  }
  const int thumbLine = ThumbLine(m);
  int line = 0;
  for (MenuSlot& slot : m.openSlots) {
    if (slot.item != kItemFileEntry) continue;
    if (m.fileListCount == 0) {
      // Every line says the list is empty, and none of them is an entry a click could open.
      slot.line = kLineNoEntry;
      continue;
    }
    // The low seven bits hold the page line: the twelve FileEntry slots get 0..11 in openSlots
    // order.
    slot.line = static_cast<uint8_t>(line & 0x7F);
    // Lines beyond the page or past the last entry are flagged, so clicks on them do nothing.
    if (line >= kPageLines || line + m.fileListTop >= m.fileListCount) slot.line |= kLineNoEntry;
    if (line != 0 && line == thumbLine) m.scrollThumbLine = thumbLine;
    ++line;
  }
}

void DrawFileListLine(App& app, const MenuSlot& slot, uint32_t foreground, uint32_t background) {
  const MenuState& m = app.menu;
  if (m.fileListCount == 0) {
    app.platform->PrintAt(slot.row, slot.column, kEmptyListText, foreground, background);
    return;
  }
  const int line = slot.line & 0x7F;
  std::string text(kLineLength, ' ');
  // Names are copied only for lines that have an entry; the other lines stay blank but still carry
  // a scroll-bar glyph.
  if (!(slot.line & kLineNoEntry) && line < kPageLines) {
    const std::string& name = m.fileListNames[static_cast<size_t>(line)];
    // Copies at most kLineLength characters of the name over the blanks, so the text keeps its
    // length of 32.
    text.replace(0, std::min<size_t>(name.size(), kLineLength), name, 0, kLineLength);
    if (m.fileListAttributes[static_cast<size_t>(line)] & kFolderAttribute)
      text.replace(kDirMarkColumn, 7, kDirMark);
  }
  char glyph = kTrack;
  // The up arrow goes on the first line, the down arrow on the last, the thumb on its track line,
  // and the track everywhere else.
  if (line == 0) {
    glyph = kArrowUp;
  } else if (line == ThumbLine(m)) {
    glyph = kThumb;
  } else if (line == kPageLines - 1) {
    glyph = kArrowDown;
  }
  text[kLineLength - 1] = glyph;
  app.platform->PrintAt(slot.row, slot.column, text, foreground, background);
}

void DragFileListThumb(App& app) {
  MenuState& m = app.menu;
  InputState& in = app.input;
  const int cellHeight = std::max(1, app.screen.cellHeight);
  // Integer division drops a partial row. The anchor moves only by whole rows, so the remainder
  // carries into the next call.
  const int rows = (in.mouseY - in.anchorY) / cellHeight;
  if (rows == 0) return;
  // Each row moves a tenth of the list: with 200 entries, a drag of two rows down adds 40. A top
  // past the end is pulled back by LayOutFileList.
  const int64_t top = m.fileListTop + int64_t{m.fileListCount} * rows / kThumbTrackLines;
  m.fileListTop = static_cast<int>(std::clamp<int64_t>(top, 0, INT32_MAX));
  in.anchorY += rows * cellHeight;
  app.requests.presentRequest = 1;
}

bool StartThumbDrag(App& app, const MenuSlot& slot) {
  MenuState& m = app.menu;
  // clickInLastCell comes from HitTestSlot and scrollThumbLine from the last layout step, so a
  // press counts only on the thumb as it was last laid out.
  if (slot.item != kItemFileEntry || !m.clickInLastCell || m.scrollThumbLine <= 0 ||
      (slot.line & 0x7F) != m.scrollThumbLine)
    return false;
  m.thumbDragActive = 1;
  return true;
}

void FileListClick(App& app, const MenuSlot& slot) {
  MenuState& m = app.menu;
  const int line = slot.line & 0x7F;
  // The last cell is the scroll bar. The arrows step one entry and repeat while held; a click on
  // the track pages towards the thumb's side.
  if (m.clickInLastCell) {
    if (line == 0 && m.fileListTop > 0) {
      m.fileListTop -= 1;
      app.input.autoRepeatClick = 1;
    } else if (line == kPageLines - 1) {
      m.fileListTop += 1;
      app.input.autoRepeatClick = 1;
    } else {
      // While no thumb is recorded (scrollThumbLine 0), any track click pages forward. Paging past
      // the end is corrected by the next layout step.
      m.fileListTop += line < m.scrollThumbLine ? -kPageLines : kPageLines;
      if (m.fileListTop < 0) m.fileListTop = 0;
    }
    return;
  }
  if ((slot.line & kLineNoEntry) || line >= kPageLines) return;
  const std::string& name = m.fileListNames[static_cast<size_t>(line)];
  if (m.fileListAttributes[static_cast<size_t>(line)] & kFolderAttribute) {
    // An empty result from ResolveFolder leaves the list where it is.
    const std::string folder = ResolveFolder(m.fileListFolder, name);
    if (!folder.empty()) StartFileList(app, folder);
    return;
  }
  app.enteredFileName = JoinPath(m.fileListFolder, name);
  LoadImageFile(app);
  app.requests.pipelineRequest = kPipelineRerun;
}

void PageFileList(App& app) {
  MenuState& m = app.menu;
  // menuDirection comes from HitTestSlot (which half of the item was clicked) or from Left and
  // Right in MenuKeys.
  if (m.menuDirection > 0) {
    // There is no upper bound here; LayOutFileList brings a page past the end back to the last
    // entry.
    m.fileListTop += kPageLines;
  } else {
    m.fileListTop = std::max(0, m.fileListTop - kPageLines);
  }
}

void ChooseFolder(App& app) {
  PromptText(app, "    FILE LIST - enter path    ");
  // The answer is read from enteredFileName. An empty answer, or a path that ResolveFolder turns
  // down, keeps the current folder, and the list restarts from the top either way.
  std::string folder = app.menu.fileListFolder;
  if (!app.enteredFileName.empty()) {
    const std::string chosen = ResolveFolder(folder, app.enteredFileName);
    if (!chosen.empty()) folder = chosen;
  }
  StartFileList(app, folder);
}

}  // namespace kelvaro
