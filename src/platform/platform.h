// The services the program needs from its display, keyboard, mouse, clock and console.
// SdlPlatform shows a real window; HeadlessPlatform keeps the screen in memory, reads a script
// of input and runs on a virtual clock (batch mode and tests).
#pragma once

#include <cstdint>
#include <string>

#include "core/screen.h"

namespace kelvaro {

// A key code as the program sees it: empty, one byte, or 0xFF followed by a PC scan code.
using KeyCode = std::string;

struct MouseState {
  int x = 0;
  int y = 0;
  int wheel = 0;
  int buttons = 0;  // bit 0 left, bit 1 right
};

// Held-key tests take these scan codes.
inline constexpr int kScanAlt = 0x38;
inline constexpr int kScanLeftShift = 0x2A;
inline constexpr int kScanRightShift = 0x36;
inline constexpr int kScanCtrl = 0x1D;  // either Ctrl key

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Screen -------------------------------------------------------------------------
  // Numbered modes 13..21 are 320x200, 320x240, 400x300, 512x384, 640x400, 640x480, 800x600,
  // 1024x768 and 1280x1024. Unknown numbers, sizes or depths are mapped to something the
  // platform can show; the program reads back what it got.
  virtual void SetMode(int modeNumber, int depth) = 0;
  virtual void SetModeSize(int width, int height, int depth) = 0;
  virtual int ScreenWidth() const = 0;
  virtual int ScreenHeight() const = 0;
  virtual int ScreenDepth() const = 0;
  // ScreenHeight() rows of BytesPerPixel * ScreenWidth() bytes in the mode's own format:
  // 8 = palette index, 15 = 5-5-5, 16 = 5-6-5, 24 = B,G,R, 32 = B,G,R,x.
  virtual uint8_t* Framebuffer() = 0;
  virtual void Lock() = 0;
  // Unlocking shows the framebuffer.
  virtual void Unlock() = 0;
  virtual void SetPaletteEntry(int index, int red, int green, int blue) = 0;
  // A one-pixel line in a colour packed for the screen depth.
  virtual void DrawLine(int x1, int y1, int x2, int y2, uint32_t color) = 0;
  virtual void ClearScreen() = 0;

  // --- Text (1-based rows and columns of 8-pixel-wide cells) ---------------------------
  virtual void SetTextGrid(int columns, int rows) = 0;
  virtual int TextColumns() const = 0;
  virtual int TextRows() const = 0;
  // Prints at a cell with foreground and background colours packed for the screen depth.
  // Text is code page 437; it is clipped at the right edge of the grid.
  virtual void PrintAt(int row, int column, const std::string& text, uint32_t foreground,
                       uint32_t background) = 0;
  // Prints at the text cursor (top left after ClearScreen) and moves it on; '\n' starts the
  // next line.
  virtual void Print(const std::string& text) = 0;
  // Shows "? " at the cursor, echoes typed characters until Enter, returns the line. Esc
  // cancels and returns an empty line.
  virtual std::string InputLine() = 0;
  // Moves the text cursor that Print and InputLine use.
  virtual void SetTextCursor(int row, int column) = 0;
  // The colours Print and InputLine use (PrintAt sets them too, and leaves the cursor after
  // its text, so a prompt can continue where a PrintAt stopped).
  virtual void SetTextColors(uint32_t foreground, uint32_t background) = 0;

  // --- Input ---------------------------------------------------------------------------
  // The next key, without waiting; empty when none.
  virtual KeyCode ReadKey() = 0;
  // Waits until a key is available (not consumed) or timeoutMs have passed (-1: forever).
  virtual void WaitForKey(int timeoutMs) = 0;
  // True while the key is held. For Alt it is also true once after Alt went down since the
  // previous Alt test, so that a tap shorter than the time between two tests is never missed.
  virtual bool IsKeyHeld(int scanCode) = 0;
  // False when no mouse is present (state untouched).
  virtual bool ReadMouse(MouseState& state) = 0;
  // The path of a file or folder dropped on the window since the last call, oldest first; empty
  // when none is waiting. The default has no window to drop on.
  virtual std::string TakeDroppedPath() { return {}; }

  // --- Window --------------------------------------------------------------------------
  // Switches between the window and the desktop's full screen, the mode's pixels scaled by a
  // whole factor and centred on black. Returns whether the screen is now full; the default has
  // no window and stays as it is.
  virtual bool ToggleFullscreen() { return false; }

  // --- Time and process ----------------------------------------------------------------
  virtual double Timer() = 0;
  virtual void Sleep(int milliseconds) = 0;
  virtual void ConsoleLine(const std::string& text) = 0;
  // One line of diagnostics for the user (a failure with its reason), kept apart from the
  // console lines so that scripts can read both. The text has no line end; the default writes
  // it to standard error with a newline.
  virtual void ErrorLine(const std::string& text);
};

}  // namespace kelvaro
