// The fixed menu data: every item (label, hotkey, type, binding, width, effect) and where each
// of the eleven pull-down menus opens with which items. The data themselves are in
// menu_tables.cpp, written menu by menu.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kelvaro {

// What an item is, and so what activating it does.
enum class ItemType : uint8_t {
  Label = 0,       // text only
  Submenu = 1,     // opens the menu of its binding
  CheckBox = 2,    // toggles the optionFlags bit of its binding
  Command = 3,     // runs the action code of its binding
  Display = 4,     // shows the value of its binding
  ValueField = 5,  // shows the value of its binding and lets the user type a new one
  FileEntry = 9,   // one line of the file list
};

// Action codes: the binding of a Command item, run by the command table of the main loop.
enum ActionCode {
  kActionQuit = 0,
  kActionFilenameEntry = 1,
  kActionSave = 2,
  kActionSaveBmp24 = 3,
  kActionCloseMenu = 4,
  kActionOriginalSize = 5,
  kActionFlipX = 6,
  kActionFlipY = 7,
  kActionBenchmark = 8,
  kActionConfirm = 9,
  kActionFitToScreen = 10,
  kActionSaveBmp15 = 11,
  kActionSaveBmp8 = 12,
  kActionSelectionTool = 13,
  kActionCrop = 14,
  kActionCopy = 15,
  kActionPaste = 16,
  kActionRotateRight = 17,
  kActionRotateLeft = 18,
  kActionPenTool = 19,
  kActionPenColor = 20,
  kActionNew = 21,
  kActionSaveJpeg = 22,
  kActionGetColorTool = 23,
  kActionLineTool = 24,
  kActionSetBackground = 25,
  kActionFileListPage = 26,
  kActionCurrentPath = 27,
  kActionLoadCustomPalette = 28,
  kActionLoadCustomMap = 29,
  kActionViewColorMap = 30,
  kActionViewPalette = 31,
  kActionSaveCustomPalette = 32,
  kActionTestScreenMode = 33,
  kActionSavePng = 34,
  kActionSaveGif = 35,
  kActionLoadBuiltinPalette = 36,
  kActionUndo = 37,
  kActionRedo = 38,
};
inline constexpr int kActionCount = 39;

// The variable behind a Display or ValueField item (its binding).
enum ValueId : uint8_t {
  kValueNone = 0,
  kValueImageWidth,   // imageWidth as copied at the last present
  kValueImageHeight,  // imageHeight as copied at the last present
  kValueAspect,       // aspect (float) as copied at the last present
  kValueScale,        // scale (float) as copied at the last present
  kValueDrawnOffsetX,
  kValueDrawnOffsetY,
  kValueScreenWidth,
  kValueScreenHeight,
  kValueScreenDepth,
  kValueDebug1,  // activeMenu as recorded before F12 is tested
  kValueDebug2,  // menuCursor as recorded
  kValueDebug3,  // optionFlags as recorded
  kValueDebug4,  // always 0
  kValueJpegQuality,
  kValueAlpha,
  kValueContrast,
  kValueBrightness,
  kValueRedAdd,
  kValueGreenAdd,
  kValueBlueAdd,
  kValuePenColorIndex,
  kValuePenRed,
  kValuePenGreen,
  kValuePenBlue,
  kValuePenSize,
  kValueNewWidth,
  kValueNewHeight,
  kValueRedLevels,
  kValueGreenLevels,
  kValueBlueLevels,
  kValuePaletteSize,
  kValueMultipaletteCount,
  kValuePaletteZoneWidth,
  kValuePaletteZoneHeight,
  kValueNewScreenWidth,
  kValueNewScreenHeight,
  kValueNewScreenDepth,
  kValueAngle,   // float, read by nothing
  kValueXScale,  // float, read by nothing
  kValueYScale,  // float, read by nothing
  kValueDitherKind,
  kValueDitherStrength,
  kValueBuiltinPalette,
};

// What a change of a check box or a value requests (see ItemChanged): 0 nothing, 1 a redraw,
// 2 a pipeline run, 3 + k a pipeline run only while optionFlags bit k is set.
enum ItemEffect : uint8_t {
  kEffectNone = 0,
  kEffectRender = 1,
  kEffectPipeline = 2,
  kEffectPipelineIfBit0 = 3,
};
// "pipeline if a switch": the effect for the switch with bit number `bit`.
constexpr uint8_t PipelineIf(int bit) { return static_cast<uint8_t>(kEffectPipelineIfBit0 + bit); }

// Menu numbers.
enum MenuNumber {
  kMenuBar = 0,
  kMenuFile = 1,
  kMenuEdit = 2,
  kMenuView = 3,
  kMenuColors = 4,
  kMenuDrawing = 5,
  kMenuResize = 6,
  kMenuColorSpace = 7,
  kMenuColorPalette = 8,
  kMenuDebug = 9,
  kMenuFileList = 10,
  kMenuScreenMode = 11,
  kMenuRetro = 12,
};
inline constexpr int kMenuCount = 13;

// Items with a behaviour of their own.
inline constexpr int kItemFileEntry = 88;
inline constexpr int kItemCurrentPath = 92;

inline constexpr int kItemCount = 126;
inline constexpr int kLabelLength = 16;

// One item: the attributes that the tables hold for each item number.
struct MenuItem {
  const char* label = "                ";  // kLabelLength characters, padded with blanks
  char hotkey = ' ';                       // a lower-case letter, '-' or '.'; ' ' = none
  ItemType type = ItemType::Label;
  int binding = 0;  // menu number, bit number, action code or ValueId, by type
  int width = 16;   // characters on the screen
  uint8_t effect = kEffectNone;
};

// Where a menu opens and which items it shows, top to bottom.
struct MenuLayout {
  int column = 0;  // 1-based text column of every item
  int row = 0;     // 1-based text row of the first item
  std::vector<int> items;
};

// A menu-bar entry: where start-up places it.
struct MenuBarEntry {
  int column;
  int item;
};
inline constexpr int kMenuBarRow = 2;
inline constexpr std::array<MenuBarEntry, 4> kMenuBarEntries = {
    {{2, 1}, {12, 2}, {22, 3}, {32, 4}}};

// One row of the menu tables as written (for the tests that check the tables).
struct MenuItemRow {
  int menu;
  int item;
  const char* label;
  char hotkey;
  ItemType type;
  int binding;
  uint8_t effect;
};
std::vector<MenuItemRow> AllMenuRows();

// The item with number `number` (0..kItemCount - 1; any other number gives a blank label).
const MenuItem& Item(int number);
// The layout of menu `menu` (0..kMenuCount - 1; any other number gives an empty layout).
const MenuLayout& Layout(int menu);

}  // namespace kelvaro
