// The mouse tools: the tool step of the main loop and choosing a tool.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Makes `mode` the active tool. The line tool starts without a start point.
void ChooseTool(App& app, ToolMode mode);

// The tool step, run once per main-loop iteration after the dispatch. Nothing happens while the
// click that activated a menu item is held (slotClickedByMouse). With no tool the mouse
// navigates the view (unless the view is locked); otherwise the active tool acts on the pointer
// (mouseX, mouseY) through ScreenToImage:
//  - Pen: while the left button is held, a disc of penSize in the pen colour.
//  - Line: while the left button is held, iterations alternate between taking a start point and
//    painting the line of discs from it towards the pointer; while a start point is set the
//    overlay is redrawn every iteration (the rubber band follows the pointer).
//  - GetColor: while the left button is held, the pen colour becomes the pixel of `image`.
//  - Selection: a left press puts both corners at the pointer, a held left button moves the
//    second corner (screen pixels).
//  - Paste: every left press pastes the clipboard file with its top-left corner at the pointer.
// A right press ends the tool (after the pen, line and get-colour tools have acted on the same
// iteration's left button; before the selection and paste tools do anything).
void ToolStep(App& app);

// Stores the pen colour being edited (penRed, penGreen, penBlue) into the current entry of
// penPalette. Run by the present before it draws, so the entry follows the colour fields and
// the get-colour tool.
void StorePenColor(App& app);

}  // namespace kelvaro
