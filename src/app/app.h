// The program's one shared state. main() owns it; tests build their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/color_params.h"
#include "core/image_buffers.h"
#include "core/options.h"
#include "core/screen.h"
#include "core/status.h"
#include "formats/png_decoder.h"
#include "jpeg/dct_basis.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "pipeline/palette.h"
#include "pipeline/view.h"

namespace kelvaro {

class Platform;

// What the main loop must redo; raised by every Part, consumed by RenderView and the present.
struct Requests {
  uint8_t pipelineRequest =
      kPipelineNone;                    // 1 rerun the colour stages, 2 the menus were hidden/shown
  uint8_t renderRequest = kRenderNone;  // 1 redraw everything, bit 2 only the offsets changed
  uint8_t presentRequest = 0;           // 1 present and draw the overlay
  uint8_t menusHidden = 0;              // 1 while F11 hides the overlay
};

// The palette (colorKey entries) shared by the palette stage, the palette files and the 8-bit
// BMP writer; the colour map of the colour-space stage.
struct PaletteState {
  std::vector<uint32_t> palette = std::vector<uint32_t>(kPaletteCapacity, 0);
  std::vector<uint8_t> colorMap = std::vector<uint8_t>(3 * kColorMapCapacity, 0);  // B,G,R each
  int colorMapCount = 0;
};

struct PenState {
  ToolMode toolMode = ToolMode::None;
  std::array<uint32_t, 16> penPalette = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                         0xAAAA00, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                         0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  int penColorIndex = 0;
  int penRed = 0;
  int penGreen = 0;
  int penBlue = 0;
  int penSize = 1;
  int alpha = 255;
  uint32_t backgroundColor = 0;  // packed in the screen's pixel format
  int selectionStartX = 0;
  int selectionStartY = 0;
  int selectionEndX = 0;
  int selectionEndY = 0;
  int lineAnchorX = 0;
  int lineAnchorY = 0;
  int lineStartX = -1;
  int lineStartY = -1;
};

// Mouse and key state of the main loop.
struct InputState {
  int mouseX = 0;
  int mouseY = 0;
  int mouseWheel = 0;
  int mouseButtons = 0;
  int previousMouseX = 0;
  int previousMouseY = 0;
  int previousMouseWheel = 0;
  int previousMouseButtons = 0;
  uint8_t leftPressed = 0;
  uint8_t rightPressed = 0;
  int anchorX = 0;
  int anchorY = 0;
  uint8_t autoRepeatClick = 0;
  bool previousAltDown = false;
  std::string key;
};

// Settings-file values and the screen-mode menu fields.
struct ScreenSettings {
  int modeNumber = 19;
  int newScreenWidth = 320;
  int newScreenHeight = 240;
  int newScreenDepth = 8;
};

// Menu and file-list state that the main loop touches; the menus themselves fill the rest.
struct MenuState {
  int activeMenu = -1;  // -1 the image has the keyboard, 0 the menu bar, > 0 a pull-down menu
  int menuCursor = -1;
  uint8_t slotClickedByMouse = 0;
  int menuBeingDragged = 0;
  uint8_t thumbDragActive = 0;
  int fileListTop = 0;
  int fileListReadTop = 1;
  int fileListCount = 0;
  int menuDirection = 1;
  // Values captured for the debug display items before F12 is tested.
  int debugActiveMenu = -1;
  int debugMenuCursor = -1;
  uint32_t debugOptionFlags = 0;
  // Values shown by the menus' display items, copied at every present.
  int shownImageWidth = 0;
  int shownImageHeight = 0;
  float shownAspect = 1;
  float shownScale = 1;
};

struct BatchState {
  uint8_t batchMode = 0;
  int argumentIndex = 2;
  int exitCode = 0;  // 1 once a load, a save or an argument failed
};

// Everything the program keeps. Fields are grouped by the structs above; the comments there say
// who writes and who reads them.
struct App {
  Platform* platform = nullptr;        // set by main() or a test before StartUp
  std::vector<std::string> arguments;  // command-line arguments; [0] is the program
  std::string programFolder;  // folder of the program file (settings, clipboard); set by main()
  // The user's configuration folder: the settings file and the clipboard go there when the
  // program's folder cannot be written (an installed program). Set by main(); empty in tests
  // unless a test sets it.
  std::string configFolder;
  // The clipboard file of this run when not empty (KELVARO_CLIPBOARD), so that parallel runs
  // need not share one. Set by main().
  std::string clipboardFile;

  ImageBuffers buffers;
  ScreenInfo screen;
  std::vector<uint8_t> backBuffer;  // screenHeight rows of pitch bytes, in the screen's format
  ViewState view;
  Requests requests;
  uint32_t optionFlags = 0;
  ColorParams params;
  PaletteState palettes;
  PaletteWorkspace paletteWorkspace;  // GeneratePalette's working storage, kept between runs
  PenState pen;
  InputState input;
  MenuState menu;
  ScreenSettings settings;
  BatchState batch;
  std::array<uint32_t, 16> uiColors{};
  DctBasisTable dctBasis;        // built at start-up, read by the JPEG decoder and encoder
  PngDecoderState pngDecoder;    // the PNG palette, kept between loads
  JpegDecoderState jpegDecoder;  // tables kept between loads, as files may rely on earlier ones
  JpegEncoderState jpegEncoder;  // the encoder's symbol list and transform tables

  std::string currentFileName;
  std::string enteredFileName;
  std::string promptTitle;
  int saveFormat = 0;
  uint8_t statusMessage = kStatusNone;

  int fileIndex = 0;
  double benchmarkStart = 0;
  double benchmarkFrames = 0;

  bool quit = false;  // set when the program is to end; RunMainLoop then returns exitCode
  int exitCode = 0;

  bool HasOption(uint32_t bit) const { return (optionFlags & bit) != 0; }
};

// The settings and clipboard files: beside the program file, or in configFolder when the
// program's folder cannot be written. A settings file beside the program is used whenever it
// exists; clipboardFile, when set, names the clipboard.
std::string SettingsFilePath(const App& app);
std::string ClipboardFilePath(const App& app);

}  // namespace kelvaro
