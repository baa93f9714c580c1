// The part of a platform that both backends share: the memory framebuffer in the mode's own
// pixel format, the 256-entry hardware palette, mode setting, the text grid with its CP437
// renderer, line drawing and console line input. A backend adds input, time, the console and
// the way a finished frame is shown (Present).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvaro {

// Mode limits. A numbered mode outside 13..21 gets kFallbackWidth x kFallbackHeight (the
// numbered mode 18); a size mode is clamped into kMinScreen* .. kMaxScreen* (4096 x 4096 x 4
// bytes is a 64 MB framebuffer, the most a window of today's displays can use).
inline constexpr int kFallbackWidth = 640;
inline constexpr int kFallbackHeight = 480;
inline constexpr int kMinScreenWidth = 64;
inline constexpr int kMinScreenHeight = 48;
inline constexpr int kMaxScreenWidth = 4096;
inline constexpr int kMaxScreenHeight = 4096;
// The default grid uses 8-pixel-high cells up to this many pixel rows, 16-pixel-high above.
inline constexpr int kSmallModeMaxHeight = 300;

// The width and height of a numbered mode (13..21), or the fallback size for other numbers.
void NumberedModeSize(int modeNumber, int& width, int& height);
// The depth a mode is set at: 8, 15, 16, 24 or 32 as asked; every other depth becomes 32.
int SupportedDepth(int depth);

class FramebufferPlatform : public Platform {
 public:
  // Starts in mode 18 (640 x 480) at depth 32 with the default 8-bit palette loaded.
  FramebufferPlatform();

  // --- Platform: screen ------------------------------------------------------------------
  void SetMode(int modeNumber, int depth) override;
  void SetModeSize(int width, int height, int depth) override;
  int ScreenWidth() const override { return width_; }
  int ScreenHeight() const override { return height_; }
  int ScreenDepth() const override { return depth_; }
  uint8_t* Framebuffer() override;
  void Lock() override;
  void Unlock() override;
  void SetPaletteEntry(int index, int red, int green, int blue) override;
  void DrawLine(int x1, int y1, int x2, int y2, uint32_t color) override;
  void ClearScreen() override;

  // --- Platform: text --------------------------------------------------------------------
  void SetTextGrid(int columns, int rows) override;
  int TextColumns() const override { return columns_; }
  int TextRows() const override { return rows_; }
  void PrintAt(int row, int column, const std::string& text, uint32_t foreground,
               uint32_t background) override;
  void Print(const std::string& text) override;
  std::string InputLine() override;
  void SetTextCursor(int row, int column) override;
  void SetTextColors(uint32_t foreground, uint32_t background) override;

  // --- Inspection (tests, screenshots, the SDL conversion) -------------------------------
  int BytesPerPixel() const { return bytesPerPixel_; }
  int Pitch() const { return bytesPerPixel_ * width_; }
  int CellHeight() const { return cellHeight_; }
  // 8 or 16: the font drawn into the cells.
  int GlyphHeight() const { return glyphHeight_; }
  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  // 0xRRGGBB.
  uint32_t PaletteEntry(int index) const;
  // The raw pixel value at (x, y), little-endian over BytesPerPixel bytes; 0 outside.
  uint32_t PixelAt(int x, int y) const;
  // The pixel at (x, y) as 0xRRGGBB (through the palette in depth 8; 5- and 6-bit components
  // widened by repeating their top bits); 0 outside.
  uint32_t PixelRgb(int x, int y) const;
  // The whole screen as 0x00RRGGBB words, `dstPitch` words per row.
  void ConvertToXrgb(uint32_t* dst, int dstPitch) const;
  // Writes the screen as a binary PPM (P6, 8-bit RGB) for comparing with a screenshot of the
  // window. False when the file cannot be written.
  bool WriteScreenshotPpm(const std::string& path) const;
  // The characters last printed in the cells of a 1-based text row (TextColumns() of them;
  // blanks where nothing was printed). Clearing the screen, a mode or grid change and Lock
  // (which precedes the block copy of a present) blank the record.
  std::string TextRow(int row) const;
  // How many frames were shown (outermost Unlock calls).
  int PresentCount() const { return presentCount_; }

 protected:
  // Called after the framebuffer has been reallocated for a new mode.
  virtual void ModeChanged() {}
  // Shows the framebuffer (the outermost Unlock).
  virtual void Present() {}
  // Set by every drawing operation; a backend that refreshes its window while waiting clears
  // it.
  bool screenDirty_ = true;
  int lockDepth_ = 0;

 private:
  void ApplyMode(int width, int height, int depth);
  void ApplyGrid(int columns, int rows);
  void DrawGlyph(int row, int column, unsigned char ch, uint32_t foreground, uint32_t background);
  void PutPixel(int x, int y, uint32_t color);
  void PrintAtCursor(const std::string& text);

  int width_ = 0;
  int height_ = 0;
  int depth_ = 32;
  int bytesPerPixel_ = 4;
  std::vector<uint8_t> framebuffer_;
  uint32_t palette_[256] = {};

  int columns_ = 0;
  int rows_ = 0;
  int cellHeight_ = 8;
  int glyphHeight_ = 8;
  std::vector<unsigned char> cells_;  // rows_ x columns_ characters

  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  uint32_t textForeground_ = 0xFFFFFFFF;
  uint32_t textBackground_ = 0;
  int presentCount_ = 0;
  // Pixels of each 4-bit glyph half row in the last colour pair that DrawGlyph used.
  uint32_t nibbleForeground_ = 0;
  uint32_t nibbleBackground_ = 0;
  int nibbleBytes_ = 0;
  uint8_t nibblePixels_[16][16] = {};
};

}  // namespace kelvaro
