#include "ui/file_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "ui/menu_tables.h"
#include "ui/prompts.h"

namespace kelvaro {

namespace {

constexpr int kLineLength = 32;
constexpr uint8_t kFolderAttribute = 0x10;
constexpr const char* kEmptyListText = " << file list empty >>          ";
constexpr const char* kDirMark = " <DIR> ";
constexpr int kDirMarkColumn = 25;  // 0-based: characters 26..32
// Scroll-bar glyphs (code page 437).
constexpr char kArrowUp = '\x18';
constexpr char kArrowDown = '\x19';
constexpr char kThumb = '\xDB';
constexpr char kTrack = '\xB2';
constexpr int kPageLines = kFileListLines;

}  // namespace

void ScanFileList(App& app) {
  MenuState& m = app.menu;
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
  const std::string folder = CurrentFolder();
  const bool all = app.HasOption(kAllFiles);
  // One listing of the folder's files serves every stage: each stage keeps the names its
  // pattern matches, in the listing's order.
  const std::vector<std::string> files = ListFolder(folder, "*");
  if (all) {
    for (const std::string& name : files) keep(name, 0);
  } else {
    for (const char* pattern : {"*.bmp", "*.jpg", "*.png"}) {
      for (const std::string& name : files)
        if (WildcardMatch(pattern, name)) keep(name, 0);
    }
  }
  for (const std::string& name : ListSubfolders(folder)) keep(name, kFolderAttribute);
}

void DrawFileListLine(App& app, MenuSlot& slot, uint32_t foreground, uint32_t background) {
  MenuState& m = app.menu;
  const int line = m.fileListLineCounter;
  slot.line = static_cast<uint8_t>(line & 0x7F);
  if (line == 0 && m.fileListTop != m.fileListReadTop) ScanFileList(app);
  if (m.fileListCount == 0) {
    // Every line says so, and none of them is an entry that a click could open.
    slot.line |= kLineNoEntry;
    app.platform->PrintAt(slot.row, slot.column, kEmptyListText, foreground, background);
    return;
  }
  // Paging past the end comes back to the last entry (the folder may also have shrunk).
  for (int tries = 0; m.fileListTop >= m.fileListCount && m.fileListCount > 0 && tries < 4;
       ++tries) {
    m.fileListTop = m.fileListCount - 1;
    ScanFileList(app);
  }
  std::string text(kLineLength, ' ');
  if (line >= kPageLines || line + m.fileListTop >= m.fileListCount) {
    slot.line |= kLineNoEntry;
  } else {
    const std::string& name = m.fileListNames[static_cast<size_t>(line)];
    text.replace(0, std::min<size_t>(name.size(), kLineLength), name, 0, kLineLength);
    if (m.fileListAttributes[static_cast<size_t>(line)] & kFolderAttribute)
      text.replace(kDirMarkColumn, 7, kDirMark);
  }
  const int thumbLine =
      static_cast<int>(int64_t{m.fileListTop} * 10 / std::max(1, m.fileListCount)) + 1;
  char glyph = kTrack;
  if (line == 0) {
    glyph = kArrowUp;
  } else if (line == thumbLine) {
    glyph = kThumb;
    m.scrollThumbLine = thumbLine;
  } else if (line == kPageLines - 1) {
    glyph = kArrowDown;
  }
  text[kLineLength - 1] = glyph;
  app.platform->PrintAt(slot.row, slot.column, text, foreground, background);
  ++m.fileListLineCounter;
}

void FileListClick(App& app, const MenuSlot& slot) {
  MenuState& m = app.menu;
  const int line = slot.line & 0x7F;
  if (m.clickInLastCell) {
    if (line == 0 && m.fileListTop > 0) {
      m.fileListTop -= 1;
      app.input.autoRepeatClick = 1;
    } else if (line == kPageLines - 1) {
      m.fileListTop += 1;
      app.input.autoRepeatClick = 1;
    } else {
      m.fileListTop += line < m.scrollThumbLine ? -kPageLines : kPageLines;
      if (m.fileListTop < 0) m.fileListTop = 0;
    }
    return;
  }
  if ((slot.line & kLineNoEntry) || line >= kPageLines) return;
  const std::string& name = m.fileListNames[static_cast<size_t>(line)];
  app.enteredFileName = name;
  if (m.fileListAttributes[static_cast<size_t>(line)] & kFolderAttribute) {
    ChangeFolder(name);
    m.fileListTop = 0;
    m.fileListReadTop = 1;
    return;
  }
  LoadImageFile(app);
  app.requests.pipelineRequest = kPipelineRerun;
}

void PageFileList(App& app) {
  MenuState& m = app.menu;
  if (m.menuDirection > 0) {
    m.fileListTop += kPageLines;
  } else {
    m.fileListTop = std::max(0, m.fileListTop - kPageLines);
  }
}

void ChooseFolder(App& app) {
  PromptText(app, "    FILE LIST - enter path    ");
  if (!app.enteredFileName.empty()) ChangeFolder(app.enteredFileName);
  app.menu.fileListTop = 0;
  app.menu.fileListReadTop = 1;
}

}  // namespace kelvaro
