/*
 * Builds the item and menu-layout tables from constexpr rows written menu by menu. Each row
 * carries every attribute of one item. The Tables constructor copies the attributes into an array
 * indexed by item number and appends the item number to its menu's layout, repeated `times` times.
 * The tables are built once, on the first call to Item or Layout, and are only read after that.
 * Item and Layout check the number and return a default for anything outside the tables.
 * AllMenuRows walks the same rows again for the consistency test.
 */
#include "ui/menu_tables.h"

#include <span>

namespace kelvaro {

namespace {

using enum ItemType;

// One row of a menu: an item with all its attributes. An item that appears in several menus
// has the same row in each (a test checks it). `times` repeats the row (the file-list lines).
struct Row {
  // Item number: the index into Tables::items, so it must be below kItemCount.
  int item;
  // kLabelLength characters padded with blanks. For CheckBox items, DrawMenus prints the X over
  // the second character.
  const char* label;
  // A key matched against a single-character press in MenuKeys; kNoKey means the item has no
  // hotkey.
  char hotkey;
  ItemType type;
  // Its meaning depends on type: menu number for Submenu, optionFlags bit number for CheckBox,
  // action code for Command, ValueId for Display and ValueField.
  int binding;
  // An ItemEffect or a PipelineIf value, read by ItemChanged.
  uint8_t effect;
  // The number of consecutive slots this row fills in its menu; only the file-list line uses more
  // than one.
  int times = 1;
};

// A blank, the same as MenuItem's default hotkey; MenuKeys never matches a blank key.
constexpr char kNoKey = ' ';
constexpr uint8_t kNone = kEffectNone;
// Any change reruns the pipeline, whatever the state of the other switches.
constexpr uint8_t kPipeline = kEffectPipeline;
// PipelineIf(3) is 6: a change reruns the pipeline only while optionFlags bit 3 is set, which is
// the bit "[_] adJust color" toggles (binding 3). Bit 7 pairs the same way with "[_] Use palette",
// and bit 8 with "[_] adJust depth".
constexpr uint8_t kIfAdjustColor = PipelineIf(3);
constexpr uint8_t kIfUsePalette = PipelineIf(7);
constexpr uint8_t kIfAdjustDepth = PipelineIf(8);

// Sixteen blanks, for items whose text is drawn by other code or not drawn at all.
constexpr const char* kBlank = "                ";
// Rows that appear in several menus are written once here, so every copy agrees and the item table
// gets one set of values.
constexpr Row kClose = {14, "---- close -----", '-', Command, kActionCloseMenu, kNone};
constexpr Row kCurrentImage = {9, "current image   ", kNoKey, Label, 0, kNone};
// For Display rows, DrawFieldValue draws the value after the label.
constexpr Row kImageWidth = {10, "width           ", kNoKey, Display, kValueImageWidth, kNone};
constexpr Row kImageHeight = {11, "height          ", kNoKey, Display, kValueImageHeight, kNone};
// Written once so that its '.' hotkey and action are the same in both menus that list it.
constexpr Row kConfirm = {33, "....confirm.....", '.', Command, kActionConfirm, kNone};

// Menu bar, row 2: each entry opens the menu of the same number.
constexpr Row kMenuBarItems[] = {
    {1, "  File          ", 'f', Submenu, kMenuFile, kNone},
    {2, "  Edit          ", 'e', Submenu, kMenuEdit, kNone},
    {3, "  View          ", 'v', Submenu, kMenuView, kNone},
    {4, " Colors         ", 'c', Submenu, kMenuColors, kNone},
};

// Menu 1, File, at column 2, row 4.
constexpr Row kFileMenu[] = {
    kClose,
    {81, " New            ", 'n', Command, kActionNew, kNone},
    {6, " Open           ", 'o', Submenu, kMenuFileList, kNone},
    {7, " Save           ", 's', Command, kActionSave, kNone},
    {8, " save as Bmp 24 ", 'b', Command, kActionSaveBmp24, kNone},
    {66, " save as bMp 15 ", 'm', Command, kActionSaveBmp15, kNone},
    {67, " save as bmP 8  ", 'p', Command, kActionSaveBmp8, kNone},
    {12, " save as Jpeg   ", 'j', Command, kActionSaveJpeg, kNone},
    {110, " save as Png    ", 'a', Command, kActionSavePng, kNone},
    {111, " save as Gif    ", 'g', Command, kActionSaveGif, kNone},
    {82, "jpeg quality    ", kNoKey, Label, 0, kNone},
    {83, "(1...6)         ", kNoKey, ValueField, kValueJpegQuality, kNone},
    {5, " Quit           ", 'q', Command, kActionQuit, kNone},
    kCurrentImage,
    kImageWidth,
    kImageHeight,
};

// Menu 2, Edit, at column 2, row 4.
constexpr Row kEditMenu[] = {
    kClose,
    {22, "flip X          ", 'x', Command, kActionFlipX, kNone},
    {23, "flip Y          ", 'y', Command, kActionFlipY, kNone},
    {24, "Benchmark       ", 'b', Command, kActionBenchmark, kNone},
    {27, "reSize image    ", 's', Submenu, kMenuResize, kNone},
    {21, "selection Tool  ", 't', Command, kActionSelectionTool, kNone},
    {68, " cRop           ", 'r', Command, kActionCrop, kNone},
    {69, " Copy           ", 'c', Command, kActionCopy, kNone},
    {70, " Paste          ", 'p', Command, kActionPaste, kNone},
    {80, " Alpha          ", 'a', ValueField, kValueAlpha, kNone},
    {86, "[_] transpareNcy", 'n', CheckBox, 12, kNone},
    {25, "Drawing         ", 'd', Submenu, kMenuDrawing, kNone},
    {71, "rOtate right    ", 'o', Command, kActionRotateRight, kNone},
    {72, "rotate Left     ", 'l', Command, kActionRotateLeft, kNone},
    {124, " Undo           ", 'u', Command, kActionUndo, kNone},
    {125, " rEdo           ", 'e', Command, kActionRedo, kNone},
};

// Menu 3, View, at column 2, row 4.
constexpr Row kViewMenu[] = {
    kClose,
    {15, "aspect          ", kNoKey, Display, kValueAspect, kNone},
    {16, "scaling         ", kNoKey, Display, kValueScale, kNone},
    {17, "h offset        ", kNoKey, Display, kValueDrawnOffsetX, kNone},
    {18, "v offset        ", kNoKey, Display, kValueDrawnOffsetY, kNone},
    {19, "Original size   ", 'o', Command, kActionOriginalSize, kNone},
    {20, "[_] locK view   ", 'k', CheckBox, 0, kNone},
    {58, "Fit to screen   ", 'f', Command, kActionFitToScreen, kNone},
    {59, "[_] Auto resize ", 'a', CheckBox, 9, kNone},
    {60, "[_] auto Center ", 'c', CheckBox, 1, kNone},
    {109, "change Resolutin", 'r', Submenu, kMenuScreenMode, kNone},
};

// Menu 4, Colors, at column 2, row 4.
constexpr Row kColorsMenu[] = {
    kClose,
    {34, "[_] adJust color", 'j', CheckBox, 3, kPipeline},
    {35, "Contrast        ", 'c', ValueField, kValueContrast, kIfAdjustColor},
    {36, "brigHt          ", 'h', ValueField, kValueBrightness, kIfAdjustColor},
    {37, "Red add         ", 'r', ValueField, kValueRedAdd, kIfAdjustColor},
    {38, "Green add       ", 'g', ValueField, kValueGreenAdd, kIfAdjustColor},
    {39, "Blue add        ", 'b', ValueField, kValueBlueAdd, kIfAdjustColor},
    {40, "color Space     ", 's', Submenu, kMenuColorSpace, kNone},
    {41, "color Palette   ", 'p', Submenu, kMenuColorPalette, kNone},
    {112, "reTro colors    ", 't', Submenu, kMenuRetro, kNone},
};

// Menu 5, Drawing, at column 19, row 4.
constexpr Row kDrawingMenu[] = {
    kClose,
    {73, "Pen tool        ", 'p', Command, kActionPenTool, kNone},
    {85, "Line tool       ", 'l', Command, kActionLineTool, kNone},
    {74, "<  pen color   >", kNoKey, Command, kActionPenColor, kNone},
    {75, "Color #         ", 'c', ValueField, kValuePenColorIndex, kNone},
    {76, " Red            ", 'r', ValueField, kValuePenRed, kNone},
    {77, " Green          ", 'g', ValueField, kValuePenGreen, kNone},
    {78, " Blue           ", 'b', ValueField, kValuePenBlue, kNone},
    {79, " pen Size       ", 's', ValueField, kValuePenSize, kNone},
    {87, "set bacKground  ", 'k', Command, kActionSetBackground, kNone},
    {84, "gEt color tool  ", 'e', Command, kActionGetColorTool, kNone},
};

// Menu 6, reSize image, at column 19, row 4.
constexpr Row kResizeMenu[] = {
    kClose,
    kCurrentImage,
    kImageWidth,
    kImageHeight,
    {31, "nEw x           ", 'e', ValueField, kValueNewWidth, kNone},
    {32, "neW y           ", 'w', ValueField, kValueNewHeight, kNone},
    kConfirm,
};

// Menu 7, color Space, at column 19, row 4.
constexpr Row kColorSpaceMenu[] = {
    kClose,
    {57, "[_] adJust depth", 'j', CheckBox, 8, kPipeline},
    {42, "# of levels for ", kNoKey, Label, 0, kNone},
    {43, " each component ", kNoKey, Label, 0, kNone},
    {44, "Red             ", 'r', ValueField, kValueRedLevels, kIfAdjustDepth},
    {45, "Green           ", 'g', ValueField, kValueGreenLevels, kIfAdjustDepth},
    {46, "Blue            ", 'b', ValueField, kValueBlueLevels, kIfAdjustDepth},
    {47, "[_] Intensty bit", 'i', CheckBox, 10, kIfAdjustDepth},
    {61, "[_] greYscale   ", kNoKey, CheckBox, 11, kIfAdjustDepth},
    {48, "[_] Dithering   ", 'd', CheckBox, 4, kIfAdjustDepth},
    {49, "[_] Floyd/steinb", 'f', CheckBox, 5, kIfAdjustDepth},
    {96, "Load custom map ", 'l', Command, kActionLoadCustomMap, kNone},
    {97, "[_] use Custom  ", 'c', CheckBox, 15, kIfAdjustDepth},
    {98, "vieW color map  ", 'w', Command, kActionViewColorMap, kNone},
};

// Menu 8, color Palette, at column 19, row 4.
constexpr Row kColorPaletteMenu[] = {
    kClose,
    {56, "[_] Use palette ", 'u', CheckBox, 7, kPipeline},
    {50, "Pal size        ", 'p', ValueField, kValuePaletteSize, kIfUsePalette},
    {51, "[_] Multipalette", 'm', CheckBox, 6, kIfUsePalette},
    {52, "# of palS       ", 's', ValueField, kValueMultipaletteCount, kIfUsePalette},
    {53, "pal zone size   ", kNoKey, Label, 0, kNone},
    {54, "Width           ", 'w', ValueField, kValuePaletteZoneWidth, kIfUsePalette},
    {55, "Height          ", 'h', ValueField, kValuePaletteZoneHeight, kIfUsePalette},
    {93, "Load custom pal ", 'l', Command, kActionLoadCustomPalette, kNone},
    {94, "[_] use Custom  ", 'c', CheckBox, 14, kPipeline},
    {95, "saVe custom pal ", 'v', Command, kActionSaveCustomPalette, kNone},
    {99, " vIew palette   ", 'i', Command, kActionViewPalette, kNone},
};

// Menu 12, reTro colors, at column 19, row 4: the dithers of the depth and palette stages, the
// refined palette generator and the built-in palettes (numbered as in `kelvaro --help`).
constexpr Row kRetroMenu[] = {
    kClose,
    {113, "Dither #        ", 'd', ValueField, kValueDitherKind, kPipeline},
    {114, "1 bayer4 2 bay8 ", kNoKey, Label, 0, kNone},
    {115, "3 blue noise    ", kNoKey, Label, 0, kNone},
    {116, "4 floyd 5 atkin ", kNoKey, Label, 0, kNone},
    {117, "6 sierra 7 jjn  ", kNoKey, Label, 0, kNone},
    {118, "Strength        ", 's', ValueField, kValueDitherStrength, kPipeline},
    {119, "[_] serPentine  ", 'p', CheckBox, 17, kPipeline},
    {120, "[_] Refine pal  ", 'r', CheckBox, 16, kIfUsePalette},
    {121, "[_] perceptUal  ", 'u', CheckBox, 18, kIfUsePalette},
    {122, "Built-in        ", 'b', ValueField, kValueBuiltinPalette, kNone},
    {123, " Load built-in  ", 'l', Command, kActionLoadBuiltinPalette, kNone},
};

// Menu 9, debug, at column 2, row 4 (opened by F12 only).
constexpr Row kDebugMenu[] = {
    kClose,
    {62, "debug 1         ", kNoKey, Display, kValueDebug1, kNone},
    {63, "debug 2         ", kNoKey, Display, kValueDebug2, kNone},
    {64, "debug 3         ", kNoKey, Display, kValueDebug3, kNone},
    {65, "debug 4         ", kNoKey, Display, kValueDebug4, kNone},
};

// Menu 10, file list, at column 2, row 4 (opened by " Open").
constexpr Row kFileListMenu[] = {
    kClose,
    {89, "filename Entry  ", 'e', Command, kActionFilenameEntry, kNone},
    {91, "[_] All files   ", 'a', CheckBox, 13, kNone},
    {90, "<prev page next>", kNoKey, Command, kActionFileListPage, kNone},
    {kItemFileEntry, kBlank, kNoKey, FileEntry, 0, kNone, 12},
    {kItemCurrentPath, " (current path) ", kNoKey, Command, kActionCurrentPath, kNone},
};

// Menu 11, screen mode, at column 19, row 4 (opened by "change Resolutin").
constexpr Row kScreenModeMenu[] = {
    kClose,
    {100, "current screen: ", kNoKey, Label, 0, kNone},
    {101, "width           ", kNoKey, Display, kValueScreenWidth, kNone},
    {102, "height          ", kNoKey, Display, kValueScreenHeight, kNone},
    {103, "depth           ", kNoKey, Display, kValueScreenDepth, kNone},
    {104, "new screen mode:", kNoKey, Label, 0, kNone},
    {105, "Width           ", 'w', ValueField, kValueNewScreenWidth, kNone},
    {106, "Height          ", 'h', ValueField, kValueNewScreenHeight, kNone},
    {107, "Depth           ", 'd', ValueField, kValueNewScreenDepth, kNone},
    {108, "      Test      ", 't', Command, kActionTestScreenMode, kNone},
    kConfirm,
};

// Items in no menu.
constexpr Row kItemsInNoMenu[] = {
    {0, kBlank, kNoKey, Label, 0, kNone},
    {13, kBlank, kNoKey, Label, 0, kNone},
    {26, "Angle           ", kNoKey, ValueField, kValueAngle, kNone},
    {28, "[_] Lock aspect ", kNoKey, CheckBox, 2, kNone},
    {29, "X scale         ", kNoKey, ValueField, kValueXScale, kNone},
    {30, "Y scale         ", kNoKey, ValueField, kValueYScale, kNone},
};

// The menu layout table: menu number, column and row of the first item, the item rows.
struct MenuRecord {
  // A MenuNumber, also used as the index into Tables::layouts.
  int menu;
  // 1-based text column shared by every item of the menu.
  int column;
  // 1-based text row of the first item; each later item goes one row lower.
  int row;
  // Views one of the constexpr row arrays above, which exist for the whole program.
  std::span<const Row> rows;
};
// Each of the kMenuCount menus has one record. OpenMenu closes whatever menu sits at the same
// column and row, so menus at column 2, row 4 replace each other. A submenu at column 19 opens
// beside its parent without closing it.
constexpr MenuRecord kMenuRecords[] = {
    {kMenuBar, 0, kMenuBarRow, kMenuBarItems},
    {kMenuFile, 2, 4, kFileMenu},
    {kMenuEdit, 2, 4, kEditMenu},
    {kMenuView, 2, 4, kViewMenu},
    {kMenuColors, 2, 4, kColorsMenu},
    {kMenuDrawing, 19, 4, kDrawingMenu},
    {kMenuResize, 19, 4, kResizeMenu},
    {kMenuColorSpace, 19, 4, kColorSpaceMenu},
    {kMenuColorPalette, 19, 4, kColorPaletteMenu},
    {kMenuDebug, 2, 4, kDebugMenu},
    {kMenuFileList, 2, 4, kFileListMenu},
    {kMenuScreenMode, 19, 4, kScreenModeMenu},
    {kMenuRetro, 19, 4, kRetroMenu},
};

// Item widths: the menu-bar entries are 8 wide, the file-list lines and the current path 32,
// everything else 16.
constexpr int kBarItemWidth = 8;
constexpr int kWideItemWidth = 32;
// Items 1 to 4 are the menu-bar entries, 8 cells each. PlaceMenuBar uses this width for their
// slots, and HitTestSlot uses it for their clickable area.
int WidthOf(int item) {
  if (item >= 1 && item <= 4) return kBarItemWidth;
  if (item == kItemFileEntry || item == kItemCurrentPath) return kWideItemWidth;
  return kLabelLength;
}

// Items that no row names keep MenuItem's defaults: a blank Label, 16 wide.
struct Tables {
  // Indexed by item number.
  std::array<MenuItem, kItemCount> items;
  // Indexed by menu number.
  std::array<MenuLayout, kMenuCount> layouts;

  Tables() {
    // Writes every attribute, so an item listed in several menus ends with the values of its last
    // row; the table test keeps those rows equal.
    auto take = [&](const Row& r) {
      MenuItem& item = items[static_cast<size_t>(r.item)];
      item.label = r.label;
      item.hotkey = r.hotkey;
      item.type = r.type;
      item.binding = r.binding;
      // The width comes from the item number, not from the row.
      item.width = WidthOf(r.item);
      item.effect = r.effect;
    };
    // These items are in no layout but still need attributes for Item().
    for (const Row& r : kItemsInNoMenu) take(r);
    for (const MenuRecord& record : kMenuRecords) {
      MenuLayout& layout = layouts[static_cast<size_t>(record.menu)];
      layout.column = record.column;
      layout.row = record.row;
      for (const Row& r : record.rows) {
        take(r);
        // The twelve file-list rows all carry item kItemFileEntry; LayOutFileList tells them apart
        // by their order in openSlots.
        for (int i = 0; i < r.times; ++i) layout.items.push_back(r.item);
      }
    }
  }
};

const Tables& TheTables() {
  // A function-local static is built on first use, and the language guarantees that this first
  // build happens once, even with several threads.
  static const Tables tables;
  return tables;
}

}  // namespace

const MenuItem& Item(int number) {
  static const MenuItem kNoItem;
  // Out-of-range numbers get a static default item: blank label, type Label, width 16, no effect.
  if (number < 0 || number >= kItemCount) return kNoItem;
  return TheTables().items[static_cast<size_t>(number)];
}

const MenuLayout& Layout(int menu) {
  static const MenuLayout kNoLayout;
  // An empty layout makes OpenMenu return without opening anything.
  if (menu < 0 || menu >= kMenuCount) return kNoLayout;
  return TheTables().layouts[static_cast<size_t>(menu)];
}

// Exposed for the table test: every row, to check that repeated items agree.
std::vector<MenuItemRow> AllMenuRows() {
  // Gives one entry per written row, in kMenuRecords order. kItemsInNoMenu is left out, and a
  // repeated row is listed once, not `times` times.
  std::vector<MenuItemRow> rows;
  for (const MenuRecord& record : kMenuRecords) {
    for (const Row& r : record.rows)
      rows.push_back({record.menu, r.item, r.label, r.hotkey, r.type, r.binding, r.effect});
  }
  return rows;
}

}  // namespace kelvaro
