// Numbers in the menus: Display items show one, ValueField items show one and let the user type
// a new one in place (a modal entry).
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// The text of a number in at most 7 characters, or "big num". The digits come from repeated
// single-precision additions of powers of ten, so fractions come out a little low (0.5 gives
// ".499999", 0.95 ".949999"); integers print without leading zeros.
std::string FormatFieldValue(float v);

// The value of the variable behind a Display or ValueField item (ValueId binding).
float FieldValue(const App& app, int valueId);
// Stores a typed value: float variables as they are, integer variables rounded to the nearest
// integer (halves to even). Values that index a table are kept in its range.
void StoreFieldValue(App& app, int valueId, float value);

// Draws the number of a Display or ValueField slot in the slot's last 7 columns.
void DrawFieldValue(App& app, const MenuSlot& slot, uint32_t foreground, uint32_t background);

// The modal number entry on slot `slotIndex` of openSlots. Enter, a left click or the seventh
// character store the number; Tab stores it and goes on to the next number field of the open
// menus; Esc (and the close request) leave without storing. Calls ItemChanged for each stored
// field. Draws nothing but the entry area.
void EditValueField(App& app, int slotIndex);

}  // namespace kelvaro
