// The menu bar and the pull-down menus: the items on the screen (openSlots), opening and
// closing, keyboard and mouse navigation, activation and drawing.
#pragma once

#include "app/app.h"
#include "platform/platform.h"

namespace kelvaro {

// Puts the four menu-bar entries on the screen (start of the interactive program).
void PlaceMenuBar(App& app);

// The first slot (in openSlots order) whose cells hold the pixel (x, y), or -1. On a hit sets
// menuDirection (-1 left half, +1 right half) and clickInLastCell.
int HitTestSlot(App& app, int x, int y);

// Brings menu m on the screen, replacing the menus open at its place; a menu already open only
// takes the keyboard.
void OpenMenu(App& app, int menu);
// Removes menu m from the screen; the highlight stays on the same item.
void CloseMenu(App& app, int menu);

// Raises the requests that the item's effect names after a check box or a value changed.
void ItemChanged(App& app, int item);

// What activating a slot leaves for the caller: a menu command to run (its action code and
// the menu that holds it), or nothing (actionCode -1).
struct SlotAction {
  int actionCode = -1;
  int menu = 0;
};
// Carries out the item of slot s: opens a menu, toggles a check box, edits a value, clicks a
// file-list line; a command is returned for the command table.
SlotAction ActivateSlot(App& app, int slot);

// The menu keys: bar and menu navigation, Tab, Enter and hotkeys.
struct MenuKeyResult {
  bool ended = false;  // the key moved the keyboard or the highlight: the iteration ends
  int slot = -1;       // the key activates this slot
};
MenuKeyResult MenuKeys(App& app, const KeyCode& key);

// Moves menuBeingDragged by whole cells after the pointer, keeping every slot on the text grid
// and the last text row free.
void DragMenu(App& app);

// Gives the active menu's first slot the cursor when it has none; a menu with no slot on the
// screen loses the keyboard. Run by the present before anything is drawn.
void PlaceMenuCursor(App& app);
// Draws every slot in openSlots order (later over earlier), the highlighted one bracketed.
void DrawMenus(App& app);

}  // namespace kelvaro
