/*
 * Keeps the menus as slots in openSlots, the list of item cells on the screen. PlaceMenuBar starts
 * the list with the bar, OpenMenu appends a menu's items row by row, CloseMenu removes them, and
 * DragMenu moves them. activeMenu and menuCursor hold the keyboard focus; menuCursor is an index
 * into openSlots, or -1 for none. MenuKeys moves the focus, PlaceMenuCursor fills in a missing
 * cursor, and CloseMenu shifts the cursor when slots go. HitTestSlot turns a pointer position into
 * a slot and records the half and the last-cell flag that handlers read; ActivateSlot acts by item
 * type and hands Command actions back to the caller.
 */
#include "ui/menus.h"

#include <algorithm>
#include <bit>
#include <string>

#include "app/image_files.h"
#include "app/startup.h"
#include "platform/folders.h"
#include "platform/key_codes.h"
#include "ui/file_list.h"
#include "ui/menu_tables.h"
#include "ui/value_fields.h"

namespace kelvaro {

namespace {

// Room for the bar plus every menu once (130 slots) with margin.
constexpr size_t kSlotCapacity = 200;
// Pixels per text column, used to turn pointer positions into cells.
constexpr int kCellWidth = 8;
// The highlight bracket: this many pairs of vertical lines.
constexpr int kBracketLines = 4;

bool MenuIsOpen(const App& app, int menu) {
  for (const MenuSlot& s : app.menu.openSlots)
    if (s.menu == menu) return true;
  return false;
}

// Index of the menu's first slot in openSlots, or -1 when the menu is not open.
int FirstSlotOf(const App& app, int menu) {
  const std::vector<MenuSlot>& slots = app.menu.openSlots;
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].menu == menu) return static_cast<int>(i);
  return -1;
}

// The next (step +1) or previous (-1) slot of `menu` after `from`, wrapping through openSlots.
int StepInMenu(const App& app, int menu, int from, int step) {
  // Starting from -1 with step +1 finds the menu's first slot. When the menu has no slot at all,
  // `from` comes back unchanged.
  const int n = static_cast<int>(app.menu.openSlots.size());
  if (n == 0) return -1;
  int i = from;
  for (int k = 0; k < n; ++k) {
    i += step;
    // Wraps past either end, so Up on the first item goes to the last.
    if (i >= n) i = 0;
    if (i < 0) i = n - 1;
    if (app.menu.openSlots[static_cast<size_t>(i)].menu == menu) return i;
  }
  return from;
}

uint32_t BackgroundOf(const App& app, ItemType type) {
  switch (type) {
    case ItemType::Submenu:
      return UiColor(app, kUiSubmenu);
    case ItemType::CheckBox:
      return UiColor(app, kUiStatus);
    case ItemType::Command:
      return UiColor(app, kUiCommand);
    default:
      return UiColor(app, kUiPanel);
  }
}

// The first `width` characters of a text, padded with blanks.
std::string Cells(const std::string& text, int width) {
  // Longer texts are cut and shorter ones padded, so every cell of the item is overwritten.
  std::string cells = text.substr(0, static_cast<size_t>(width));
  cells.resize(static_cast<size_t>(width), ' ');
  return cells;
}

}  // namespace

void PlaceMenuBar(App& app) {
  MenuState& m = app.menu;
  // Clearing drops every open menu. The bar slots go first, so their indexes 0..3 are what
  // MenuKeys uses as the bar cursor.
  m.openSlots.clear();
  m.openSlots.reserve(kSlotCapacity);
  for (const MenuBarEntry& e : kMenuBarEntries) {
    // Line byte 0, because the bar slots are not file-list lines.
    m.openSlots.push_back({e.column, kMenuBarRow, Item(e.item).width, e.item, kMenuBar, 0});
  }
}

int HitTestSlot(App& app, int x, int y) {
  MenuState& m = app.menu;
  const int cellHeight = app.screen.cellHeight;
  for (size_t i = 0; i < m.openSlots.size(); ++i) {
    const MenuSlot& s = m.openSlots[i];
    // Column 1 starts at pixel 0. For column 2 and width 16: left 8, right 136. The first slot
    // that contains the point wins.
    const int64_t left = int64_t{kCellWidth} * s.column - kCellWidth;
    const int64_t right = left + int64_t{kCellWidth} * s.width;
    const int64_t top = int64_t{s.row - 1} * cellHeight;
    if (x < left || x > right || y < top || y > top + cellHeight - 1) continue;
    // In that example, x above 72 is the right half and gives direction +1. x above 128 is the
    // last cell, the scroll-bar cell of a file-list line.
    m.menuDirection = x > left + int64_t{4} * s.width ? 1 : -1;
    m.clickInLastCell = x > right - kCellWidth ? 1 : 0;
    return static_cast<int>(i);
  }
  return -1;
}

void OpenMenu(App& app, int menu) {
  MenuState& m = app.menu;
  // Opening a menu that is already open only gives it the focus.
  if (MenuIsOpen(app, menu)) {
    m.activeMenu = menu;
    m.menuCursor = FirstSlotOf(app, menu);
    return;
  }
  const MenuLayout& layout = Layout(menu);
  if (layout.items.empty()) return;
  // A new menu takes the focus only if some menu had it. The value 0 marks that case, and the
  // closes below cannot clear it, because they never close the bar.
  if (m.activeMenu != -1) m.activeMenu = 0;
  // Menus opened at the same place replace each other (unless one was dragged away).
  for (bool closed = true; closed;) {
    closed = false;
    for (const MenuSlot& s : m.openSlots) {
      if (s.menu != kMenuBar && s.column == layout.column && s.row == layout.row) {
        CloseMenu(app, s.menu);
        closed = true;
        break;
      }
    }
  }
  if (m.activeMenu == 0) {
    m.activeMenu = menu;
    // Left at -1 so that PlaceMenuCursor later puts it on the new menu's first slot.
    m.menuCursor = -1;
  }
  // The file list opens on the folder of the image shown.
  if (menu == kMenuFileList) StartFileList(app, CurrentFileFolder(app));
  // Items go one below the other, starting at the layout's row.
  int row = layout.row;
  for (int item : layout.items) {
    // A file-list line shows no entry until it has been drawn.
    m.openSlots.push_back({layout.column, row++, Item(item).width, item, menu, kLineNoEntry});
  }
}

void CloseMenu(App& app, int menu) {
  MenuState& m = app.menu;
  if (menu == kMenuBar) return;  // the bar is never closed
  // If the closed menu had the focus, menuCursor is now -1, and the loop below keeps it at -1.
  if (m.activeMenu == menu) {
    m.activeMenu = -1;
    m.menuCursor = -1;
  }
  // The highlight follows its item: slots removed before it move it up; its own removal ends it.
  int cursor = m.menuCursor;
  int removedBefore = 0;
  for (int i = 0; i < static_cast<int>(m.openSlots.size()); ++i) {
    if (m.openSlots[static_cast<size_t>(i)].menu != menu) continue;
    if (i < m.menuCursor) ++removedBefore;
    if (i == m.menuCursor) cursor = -1;
  }
  // Example: cursor 10 with the closed menu at slots 4..7 gives cursor 6.
  if (cursor != -1) cursor -= removedBefore;
  m.menuCursor = cursor;
  std::erase_if(m.openSlots, [menu](const MenuSlot& s) { return s.menu == menu; });
}

void ItemChanged(App& app, int item) {
  Requests& rq = app.requests;
  rq.presentRequest = 1;
  const MenuItem& changed = Item(item);
  // countr_zero turns the kAutoResize mask into its bit number, which is compared with the check
  // box's binding.
  if (changed.type == ItemType::CheckBox &&
      changed.binding == std::countr_zero(uint32_t{kAutoResize}))
    KeepAutoResizeChoice(app);
  const int effect = Item(item).effect;
  if (effect == kEffectRender) rq.renderRequest = kRenderAll;
  if (effect == kEffectPipeline) rq.pipelineRequest = kPipelineRerun;
  // Effect 6 gives bit 3, so the pipeline reruns only while optionFlags bit 3 is set; bit < 32
  // keeps the shift inside the 32-bit flags.
  if (effect >= kEffectPipelineIfBit0) {
    const int bit = effect - kEffectPipelineIfBit0;
    if (bit < 32 && (app.optionFlags >> bit & 1)) rq.pipelineRequest = kPipelineRerun;
  }
}

SlotAction ActivateSlot(App& app, int slot) {
  MenuState& m = app.menu;
  if (slot < 0 || static_cast<size_t>(slot) >= m.openSlots.size()) return {};
  // Taken as a copy, so handlers that open or close menus cannot change the slot being handled.
  const MenuSlot s = m.openSlots[static_cast<size_t>(slot)];
  const MenuItem& item = Item(s.item);
  switch (item.type) {
    case ItemType::Label:
    case ItemType::Display:
      app.requests.presentRequest = 1;
      return {};
    case ItemType::Submenu:
      OpenMenu(app, item.binding);
      app.requests.presentRequest = 1;
      return {};
    case ItemType::CheckBox: {
      const uint32_t bit = 1u << item.binding;
      // Toggling All files changes which names the scan keeps, so the list goes back to its top
      // and a rescan is forced.
      if (bit == kAllFiles) {
        m.fileListTop = 0;
        m.fileListReadTop = 1;
      }
      app.optionFlags ^= bit;
      // The generated and the loaded palette exclude each other.
      if (bit == kUseCustomPalette) app.optionFlags &= ~kUsePalette;
      if (bit == kUsePalette) app.optionFlags &= ~kUseCustomPalette;
      ItemChanged(app, s.item);
      return {};
    }
    case ItemType::Command:
      // Commands are not run here; the action code and the slot's menu go back to the caller.
      return {item.binding, s.menu};
    case ItemType::ValueField:
      EditValueField(app, slot);
      app.requests.presentRequest = 1;
      return {};
    case ItemType::FileEntry:
      FileListClick(app, s);
      app.requests.presentRequest = 1;
      return {};
  }
  return {};
}

MenuKeyResult MenuKeys(App& app, const KeyCode& key) {
  using namespace keys;
  MenuState& m = app.menu;
  Requests& rq = app.requests;
  MenuKeyResult result;
  bool moved = false;  // the keyboard or the highlight moved: redraw and end the iteration
  if (m.activeMenu == kMenuBar) {
    const int barSlots = static_cast<int>(kMenuBarEntries.size());
    // The bar's slots are openSlots 0..3, so the cursor is clamped into that range and -1 becomes
    // 0.
    const int cursor = std::clamp(m.menuCursor, 0, barSlots - 1);
    if (key == kLeft) {
      m.menuCursor = cursor == 0 ? barSlots - 1 : cursor - 1;
      moved = true;
    } else if (key == kRight) {
      m.menuCursor = cursor == barSlots - 1 ? 0 : cursor + 1;
      moved = true;
    } else if (key == kDown) {
      m.menuCursor = cursor;
      // Down opens the submenu of the highlighted bar entry.
      ActivateSlot(app, cursor);
      moved = true;
    }
  } else if (m.activeMenu > 0) {
    // Inside a menu, Left and Right only set menuDirection, just as a click on the left or right
    // half would; PageFileList reads it.
    if (key == kLeft) m.menuDirection = -1;
    if (key == kRight) m.menuDirection = 1;
    if (key == kUp || key == kDown) {
      m.menuCursor = StepInMenu(app, m.activeMenu, m.menuCursor, key == kUp ? -1 : 1);
      moved = true;
    }
  }
  if (key == kTab && m.activeMenu != kMenuBar) {
    int next = -1;
    // Tab moves the focus to the next open menu by number, skipping the bar. After the highest
    // open menu the focus goes to none (-1), and the next Tab starts again from menu 1.
    for (int menu = std::max(m.activeMenu + 1, 1); menu < kMenuCount; ++menu) {
      if (MenuIsOpen(app, menu)) {
        next = menu;
        break;
      }
    }
    m.activeMenu = next;
    m.menuCursor = -1;
    moved = true;
  }
  if (moved) {
    rq.presentRequest = 1;
    result.ended = true;
    return result;
  }
  if (key == kEnter) {
    // Enter hands back the highlighted slot for the caller to activate; with no cursor it does
    // nothing.
    if (m.menuCursor != -1) result.slot = m.menuCursor;
    return result;
  }
  // A single character other than a blank picks the first slot of the focused menu with that
  // hotkey, the bar included.
  if (key.size() == 1 && key[0] != ' ' && m.activeMenu >= 0) {
    for (size_t i = 0; i < m.openSlots.size(); ++i) {
      const MenuSlot& s = m.openSlots[i];
      if (s.menu == m.activeMenu && Item(s.item).hotkey == key[0]) {
        result.slot = static_cast<int>(i);
        break;
      }
    }
  }
  return result;
}

void DragMenu(App& app) {
  MenuState& m = app.menu;
  InputState& in = app.input;
  const int cellHeight = std::max(1, app.screen.cellHeight);
  // Moves by whole cells only; the anchor keeps the remainder for the next call.
  int dx = (in.mouseX - in.anchorX) / kCellWidth;
  int dy = (in.mouseY - in.anchorY) / cellHeight;
  if (dx == 0 && dy == 0) return;
  const int columns = app.platform->TextColumns(), rows = app.platform->TextRows();
  // Shrinks the step so every slot of the dragged menu stays on screen: columns 1 to TextColumns
  // minus width, rows 1 to TextRows minus 1.
  for (const MenuSlot& s : m.openSlots) {
    if (s.menu != m.menuBeingDragged) continue;
    if (s.column + dx < 1) dx = 1 - s.column;
    if (s.column + dx + s.width > columns) dx = columns - s.width - s.column;
    if (s.row + dy < 1) dy = 1 - s.row;
    if (s.row + dy + 1 > rows) dy = rows - 1 - s.row;
  }
  // A menu moved off its layout place no longer matches OpenMenu's same-place check.
  for (MenuSlot& s : m.openSlots) {
    if (s.menu != m.menuBeingDragged) continue;
    s.column += dx;
    s.row += dy;
  }
  in.anchorX += kCellWidth * dx;
  in.anchorY += cellHeight * dy;
  app.requests.presentRequest = 1;
}

void PlaceMenuCursor(App& app) {
  MenuState& m = app.menu;
  // A focused menu without a cursor gets its first slot; a focused menu with no slots loses the
  // focus.
  if (m.activeMenu > -1 && m.menuCursor == -1) {
    m.menuCursor = FirstSlotOf(app, m.activeMenu);
    if (m.menuCursor == -1) m.activeMenu = -1;
  }
}

void DrawMenus(App& app) {
  MenuState& m = app.menu;
  Platform& p = *app.platform;
  const int cellHeight = app.screen.cellHeight;
  for (size_t i = 0; i < m.openSlots.size(); ++i) {
    MenuSlot& s = m.openSlots[i];
    const MenuItem& item = Item(s.item);
    uint32_t fg = UiColor(app, kUiBlack);
    const uint32_t bg = BackgroundOf(app, item.type);
    if (static_cast<int>(i) == m.menuCursor) {
      fg = UiColor(app, kUiHighlight);
      // x0 is one pixel left of the slot and x1 one pixel past its last cell. Each of the
      // kBracketLines passes moves both lines one pixel outwards and one pixel shorter at each
      // end, which draws tapered brackets.
      int x0 = kCellWidth * s.column - 9;
      int x1 = x0 + kCellWidth * s.width + 1;
      int y0 = (s.row - 1) * cellHeight;
      int y1 = y0 + cellHeight - 1;
      for (int k = 0; k < kBracketLines; ++k) {
        p.DrawLine(x0, y0, x0, y1, fg);
        p.DrawLine(x1, y0, x1, y1, fg);
        --x0;
        ++x1;
        ++y0;
        --y1;
      }
    }
    if (item.type == ItemType::FileEntry) {
      DrawFileListLine(app, s, fg, bg);
      continue;
    }
    // The current-path item shows fileListFolder instead of its label, cut to its 32 cells.
    const std::string text =
        s.item == kItemCurrentPath ? m.fileListFolder : std::string(item.label);
    p.PrintAt(s.row, s.column, Cells(text, s.width), fg, bg);
    // The X lands on the second cell, over the '_' of the "[_]" in the label.
    if (item.type == ItemType::CheckBox && (app.optionFlags >> item.binding & 1))
      p.PrintAt(s.row, s.column + 1, "X", fg, bg);
    // Values are drawn after the label has been printed, so they appear on top of it.
    if (item.type == ItemType::Display || item.type == ItemType::ValueField)
      DrawFieldValue(app, s, fg, bg);
  }
}

}  // namespace kelvaro
