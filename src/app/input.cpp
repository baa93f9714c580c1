/*
 * Turns each platform mouse reading into current and previous position, wheel and buttons, plus
 * one-poll press edges from button bit 1 (left) and bit 2 (right).
 */
#include "app/input.h"

#include "platform/platform.h"

namespace kelvaro {

void PollMouse(App& app) {
  InputState& in = app.input;
  // Cleared first so a press counts for a single poll, even when no mouse is read.
  in.leftPressed = 0;
  in.rightPressed = 0;
  MouseState m;
  if (!app.platform->ReadMouse(m)) return;
  in.previousMouseX = in.mouseX;
  in.previousMouseY = in.mouseY;
  in.previousMouseWheel = in.mouseWheel;
  in.previousMouseButtons = in.mouseButtons;
  in.mouseX = m.x;
  in.mouseY = m.y;
  in.mouseWheel = m.wheel;
  in.mouseButtons = m.buttons;
  if (!(in.previousMouseButtons & 1) && (in.mouseButtons & 1)) in.leftPressed = 1;
  if (!(in.previousMouseButtons & 2) && (in.mouseButtons & 2)) in.rightPressed = 2;
}

}  // namespace kelvaro
