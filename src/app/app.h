// The program's one shared state. main() owns it; tests build their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/undo.h"
#include "core/color_params.h"
#include "core/image_buffers.h"
#include "core/options.h"
#include "core/screen.h"
#include "core/status.h"
#include "formats/gif_decoder.h"
#include "formats/png_decoder.h"
#include "jpeg/dct_basis.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "pipeline/palette.h"
#include "pipeline/view.h"

namespace kelvaro {

class Platform;

// What the main loop must redo. Raised by every operation that changes the image, the view or
// the overlay; consumed once per iteration by RenderView and the present, in this order.
struct Requests {
  uint8_t pipelineRequest = kPipelineNone;  // PipelineRequest; cleared by RenderView
  uint8_t renderRequest = kRenderNone;      // RenderRequest bits; cleared by RenderView
  uint8_t presentRequest = 0;               // 1: present and draw the overlay; cleared by it
  uint8_t menusHidden = 0;  // 1 while F11 hides the overlay; toggled by F11, read by the present
  // 1 when the last finished load opened another file than the one shown (not a reload): the
  // next RenderView starts a fresh view for it. Set by the load, cleared by RenderView.
  uint8_t freshView = 0;
};

// The interface colours by the part they play: indices into uiColors. Several parts share a
// colour, so each name lists what draws in it.
enum UiColorRole : int {
  kUiBlack = 0,      // text of menus, prompts and help; background of the status line
  kUiFrame = 1,      // frames of the prompt and help boxes
  kUiPanel = 2,      // menu items without a type colour, prompt and help panels
  kUiHighlight = 3,  // the highlighted item's text and brackets; text in value fields
  kUiField = 4,      // background of value fields and of the prompt's input line
  kUiStatus = 5,     // status and file-name lines; check boxes
  kUiCommand = 6,    // command items
  kUiSubmenu = 7,    // submenu items
  kUiSelection = 10  // the selection rectangle and the line tool's rubber band
};

// The palette (colorKey entries) shared by the palette stage, the palette files and the 8-bit
// BMP writer; the colour map of the colour-space stage.
struct PaletteState {
  // Written by GeneratePalette and the palette file loader; read by the palette stages, the
  // palette view and viewer, the palette file and 8-bit BMP writers.
  std::vector<uint32_t> palette = std::vector<uint32_t>(kPaletteCapacity, 0);
  // B,G,R each; written by the colour-map file loader, read by the colour-space stage and viewer.
  std::vector<uint8_t> colorMap = std::vector<uint8_t>(3 * kColorMapCapacity, 0);
  int colorMapCount = 0;  // entries of colorMap in use; written with it
  // The palette's full 8-bit colours (red << 16 | green << 8 | blue) when they are known: set
  // with `palette` by the text and Adobe palette files, the built-in palettes and the refined
  // generator; emptied by the headerless palette file and GeneratePalette. While it holds
  // colours, the loaded-palette stage maps to them instead of to the 6-bit entries, and the
  // palette writers write them.
  std::vector<uint32_t> paletteColors;
};

// The mouse tools and the pen. Written by the menu commands and fields of the Edit and Drawing
// menus and by the tools themselves; read by the tool step and the overlay.
struct PenState {
  ToolMode toolMode = ToolMode::None;  // the active tool; set by the menu commands
  // The 16 pen colours (0xRRGGBB); "<  pen color   >" picks one, the present stores the colour
  // being edited back into the current entry.
  std::array<uint32_t, 16> penPalette = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                         0xAAAA00, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                         0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  int penColorIndex = 0;  // current entry of penPalette; menu command, field
  int penRed = 0;         // the pen colour: menu fields, get-colour tool; read by pen and line
  int penGreen = 0;
  int penBlue = 0;
  int penSize = 1;  // disc radius of the pen and line tools; menu field
  int alpha = 255;  // blend of the paste; menu field, batch "va"; used clamped to 0..255
  uint32_t backgroundColor = 0;  // border colour packed for the screen; "set bacKground"
  // Selection rectangle corners in screen pixels; written by the selection tool, read by crop,
  // copy and the overlay.
  int selectionStartX = 0;
  int selectionStartY = 0;
  int selectionEndX = 0;
  int selectionEndY = 0;
  // The line tool: screen start point for the rubber band, image start point (-1: none yet).
  int lineAnchorX = 0;
  int lineAnchorY = 0;
  int lineStartX = -1;
  int lineStartY = -1;
};

// Mouse and key state. Written by the poll at the head of every iteration; read by the dispatch,
// the menus, the view navigation and the tools.
struct InputState {
  int mouseX = 0;  // pointer in screen pixels
  int mouseY = 0;
  int mouseWheel = 0;
  int mouseButtons = 0;    // bit 0 left, bit 1 right
  int previousMouseX = 0;  // the same at the previous poll (idle test, drags)
  int previousMouseY = 0;
  int previousMouseWheel = 0;
  int previousMouseButtons = 0;
  uint8_t leftPressed = 0;   // 1 when the left button went down at this poll
  uint8_t rightPressed = 0;  // 2 when the right button went down at this poll
  int anchorX = 0;           // pointer at the last press (or the end of the previous iteration)
  int anchorY = 0;
  uint8_t autoRepeatClick = 0;   // 1 while a held click repeats (file-list arrows)
  bool previousAltDown = false;  // Alt held at the previous poll: a new press toggles the bar
  // `q` was pressed with unsaved changes and said so; the next key decides (another `q` quits).
  // Written by the view keys; read by them.
  bool quitAsked = false;
  std::string key;  // the key code read at this poll ("" for none)
};

// Settings-file values and the screen-mode menu fields. modeNumber is read from the settings
// file at start-up; the new* fields are edited in the screen-mode menu and read by its commands.
struct ScreenSettings {
  int modeNumber = 19;
  int newScreenWidth = 320;
  int newScreenHeight = 240;
  int newScreenDepth = 8;
  // "auto" of the settings file: "[_] Auto resize" at start-up. Rewritten with the file when
  // the check box changes.
  bool autoResize = true;
  int undoMegabytes = -1;  // "undo": the undo history's budget in MiB; -1 when the file has none
};

// One item placed on the screen. Columns and rows are ints, so any screen width fits.
struct MenuSlot {
  int column = 1;    // 1-based text column of the first cell
  int row = 1;       // 1-based text row
  int width = 16;    // characters
  int item = 0;      // item number (menu tables)
  int menu = 0;      // menu number, 0 = the menu bar
  uint8_t line = 0;  // FileEntry slots: bits 0..6 the file-list line, bit 7 the line shows no entry
};

// Bit 7 of MenuSlot::line: the file-list line shows no entry.
inline constexpr uint8_t kLineNoEntry = 0x80;
inline constexpr int kFileListLines = 12;

// Menu and file-list state. "Menus" are the operations of ui/menus, "file list" those of
// ui/file_list, "loop" the main loop.
struct MenuState {
  // Every item on the screen: the menu bar first, then the menus in the order they were opened.
  // Written by OpenMenu, CloseMenu, the menu drag and the file-list drawing (line byte); read by
  // DrawMenus, HitTestSlot, the menu keys and ActivateSlot.
  std::vector<MenuSlot> openSlots;
  // -1 the image has the keyboard, 0 the menu bar, > 0 that menu. Written by Alt (loop),
  // OpenMenu, CloseMenu, Tab, DrawMenus; read by the menu keys and the view keys.
  int activeMenu = -1;
  // Index in openSlots of the highlighted slot, -1 none. Written by the menu keys, OpenMenu,
  // CloseMenu (kept on the same item), DrawMenus; read by Enter and DrawMenus.
  int menuCursor = -1;
  // -1 or +1: the half of its item that the last click hit, or the last Left/Right key inside a
  // menu. Written by HitTestSlot and the menu keys; read by the pen-colour and page commands.
  int menuDirection = 1;
  // The menu that the right button is moving, 0 none. Written and read by the loop's mouse step.
  int menuBeingDragged = 0;
  // 1 from a left click that activated a slot until the button is released. Written by the
  // loop; read by the tool step (a menu click never draws).
  uint8_t slotClickedByMouse = 0;
  // The pointer is on the last character cell of the slot HitTestSlot found. Written by
  // HitTestSlot; read by FileListClick and the thumb-drag test.
  uint8_t clickInLastCell = 0;

  // --- File list (menu 10) -------------------------------------------------------------
  // The folder listed (absolute). Written when the list opens (the current image's folder), by
  // a click on a folder and by " (current path)"; read by the scan, the file clicks and the
  // " (current path)" line. The process's current folder never changes.
  std::string fileListFolder;
  // Entries scrolled past; the first line shows entry fileListTop (0-based). Written by the
  // page command, the scroll bar, the thumb drag and the scan's correction; read by the scan.
  int fileListTop = 0;
  // fileListTop at the last scan; a scan runs whenever the two differ (1 with top 0 forces one).
  int fileListReadTop = 1;
  // Entries the last scan found (written by the scan; read by drawing, paging, thumb drag).
  int fileListCount = 0;
  // Full names and attributes (0x10 folder) of the entries on lines 0..11 (written by the
  // scan; read by the drawing and FileListClick). Names are kept whole; only the display cuts.
  std::array<std::string, kFileListLines> fileListNames;
  std::array<uint8_t, kFileListLines> fileListAttributes{};
  // Line 1..10 that shows the thumb, 0 when no file-list line does (written by LayOutFileList
  // before each present; read by the drawing, FileListClick and the thumb-drag test).
  int scrollThumbLine = 0;
  // The thumb is being dragged (written and read by the loop's mouse step).
  uint8_t thumbDragActive = 0;
  // How many folder scans have run (read by tests and benchmarks only).
  int fileListScans = 0;

  // --- Values shown by the display items ---------------------------------------------------
  // activeMenu, menuCursor and optionFlags recorded by the loop before F12 is tested.
  int debugActiveMenu = -1;
  int debugMenuCursor = -1;
  uint32_t debugOptionFlags = 0;
  // imageWidth, imageHeight, aspect and scale, copied by the loop at every present.
  int shownImageWidth = 0;
  int shownImageHeight = 0;
  float shownAspect = 1;
  float shownScale = 1;
  // The float fields of items in no menu ("Angle", "X scale", "Y scale"): read by nothing.
  float angle = 0;
  float xScale = 0;
  float yScale = 0;
};

// The animation of an animated GIF in the window (F6 plays and stops it). Set by the GIF load,
// cleared by every other load; stepped by the main loop's poll while playing.
struct AnimationState {
  std::vector<uint8_t> file;  // the loaded GIF's bytes, which the decoder reads
  GifDecoder decoder;         // composes the frames; the image shows its last frame
  bool available = false;     // the current image is an animated GIF
  bool playing = false;       // F6 toggles it
  double nextFrameTime = 0;   // platform Timer() seconds at which the next frame is due
};

// Batch mode. Set by start-up from the command line; advanced by RunBatchCommand.
struct BatchState {
  uint8_t batchMode = 0;  // 1 when the first argument is "batch"
  // --strict after "batch", or KELVARO_STRICT=1: a file that ended early or is damaged fails
  // its load instead of loading with a warning. Set by start-up; read by LoadImageFile.
  bool strict = false;
  int argumentIndex = 2;  // the next command's argument
  bool argumentsChecked = false;  // every argument was parsed before the first command ran
  int exitCode = 0;  // batch: 1 once a load, a save or an argument failed; 2 when start-up
                     // refused to run (any mode). Returned by the loop
};

// What a load and a JPEG save do with a photo's metadata.
struct PhotoState {
  // Turn a JPEG upright by its Exif orientation after the load. Batch "-orient", settings-file
  // key "orientation = 0".
  bool applyOrientation = true;
  // A JPEG save carries over the Exif block and ICC profile of the JPEG the image came from.
  // Batch "-meta".
  bool keepMetadata = true;
  // The segments of the JPEG the image was loaded from; emptied by the load of any other file
  // and by NewImage.
  JpegMetadata metadata;
  bool orientationApplied = false;  // the image was turned by metadata.orientation
};

// Everything the program keeps. main() owns it (tests build their own); every operation of
// app/, ui/ and shell/ takes it, the kernels below never see it.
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
  // The clipboard of this run read once (each: every input pastes the same bytes); when set,
  // paste reads it instead of the clipboard file. Owned by the caller; set before StartUp.
  const std::vector<uint8_t>* clipboardData = nullptr;
  // KELVARO_KEEP_LINKS=1: a save to a file with other hard links rewrites it in place (every
  // name sees the new image) instead of replacing the name. Set by start-up; read by the saves.
  bool keepHardLinks = false;
  // The threads one load or save may use (KELVARO_THREADS, else the usable cores). Set by
  // start-up (each lowers it when several inputs run at once); passed to the codec kernels.
  int codecThreads = 1;

  ImageBuffers buffers;  // the image and its working copy: loads, edits, resize; the pipeline
  ScreenInfo screen;     // written by SetUpScreen after every mode set; read by all drawing
  std::vector<uint8_t> backBuffer;  // screenHeight rows of pitch bytes, in the screen's format;
                                    // drawn by RenderView, copied to the screen by the present
  ViewState view;  // zoom, stretch, position: view keys, mouse, fit; read by RenderView, tools
  Requests requests;
  uint32_t optionFlags = 0;  // OptionFlag bits: the menus' check boxes, batch switches
  ColorParams params;        // the menus' number fields and batch values; read by the stages
  PaletteState palettes;
  PaletteWorkspace paletteWorkspace;  // GeneratePalette's working storage, kept between runs
  PenState pen;
  UndoHistory undo;  // the steps that Ctrl+Z and Ctrl+Y move; written by the image operations
  InputState input;
  MenuState menu;
  ScreenSettings settings;
  BatchState batch;
  AnimationState animation;
  std::array<uint32_t, 16> uiColors{};  // set with the screen mode (SetScreenColors); by role
  DctBasisTable dctBasis;               // built at start-up, read by the JPEG decoder and encoder
  PngDecoderState pngDecoder;           // the PNG palette, kept between loads
  JpegDecoderState jpegDecoder;  // tables kept between loads, as files may rely on earlier ones
  JpegEncoderState jpegEncoder;  // the encoder's symbol list and transform tables
  PhotoState photo;              // Exif orientation and the metadata kept for JPEG saves

  std::string currentFileName;  // the image's file: set by a finished load or save; " Save"
  // Absolute folder the current file was loaded from or last saved to ("" before any: the
  // current folder). Written by the load and the save; read by " Save" and F3/F4, so that they
  // act in the image's folder after the file list has entered another one.
  std::string currentFileFolder;
  std::string enteredFileName;  // the name typed or chosen last: prompts, file list, F3/F4, batch
  std::string promptTitle;      // title of the text prompt being shown
  int saveFormat = kSaveUnset;  // SaveFormat: set by loads, the save-as commands, batch "vt"
  // Whether saveFormat was chosen (a save-as command, batch "vt") rather than set by a load; a
  // save says so when a name's extension overrides a chosen format. Read by SaveImageFile.
  bool saveFormatChosen = false;
  uint8_t statusMessage = kStatusNone;  // outcome of the last operation; the present shows and
                                        // clears it, batch mode prints it on failure
  // Why the last load, save, palette or clipboard operation failed, in the codec's own words
  // ("IDAT data ended early", "BMP width below 1"); set by those operations, cleared when they
  // start, empty when the failure has no reason beyond statusMessage. Read by batch mode for its
  // stderr line.
  std::string lastFailureReason;
  int failuresReported = 0;  // error lines written by ReportFailure; batch mode compares it
                             // around a command to add a line only when none was written

  // The image has edits (flips, turns, crop, resize, pen, line, paste) that no save has written.
  // Set by those edits; cleared by a finished load, a finished save and " New"; read by `q`.
  bool imageChanged = false;
  // What the status line says about the file just opened ("photo.jpg  4000 x 3000  JPEG
  // 5.2 MB"), shown beside the status until loadInfoUntil (timer seconds) or the next key.
  // Written by the load; read and cleared by the overlay and the main loop's poll.
  std::string loadInfo;
  double loadInfoUntil = 0;

  double benchmarkStart = 0;   // Benchmark tool: timer at the start of the measuring window
  double benchmarkFrames = 0;  // Benchmark tool: frames drawn since benchmarkStart

  bool quit = false;  // set when the program is to end; RunMainLoop then returns the exit code

  bool HasOption(uint32_t bit) const { return (optionFlags & bit) != 0; }
};

// The settings and clipboard files: beside the program file, or in configFolder when the
// program's folder cannot be written. A settings file beside the program is used whenever it
// exists; clipboardFile, when set, names the clipboard.
std::string SettingsFilePath(const App& app);
std::string ClipboardFilePath(const App& app);

}  // namespace kelvaro
