/*
 * Tests of the menu system: the tables of menu rows and layouts, the text of number fields, and
 * the slots that open, close, hit-test, activate and store values in a started program.
 * MenuFixture starts the run and places the menu bar before each test, so the bar's four slots
 * always come first in openSlots and each opened menu adds its slots after them. Tests that type
 * push text into the headless platform first; ActivateSlot then reads those pending events while
 * it edits a field. Value fields are written and read through StoreFieldValue and FieldValue, and
 * the tests check those against the named variables in params, pen and menu.
 */
#include "ui/menus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "platform/key_codes.h"
#include "support/app_fixture.h"
#include "ui/menu_tables.h"
#include "ui/value_fields.h"

namespace kelvaro {
namespace {

using namespace keys;
using test::AppRun;

// --- Tables -------------------------------------------------------------------------------

TEST(MenuTables, RepeatedItemsAgreeAndLabelsAreSixteenCharacters) {
  // The first row seen for each item id is kept; every later row with the same id must match it
  // field by field.
  std::map<int, MenuItemRow> seen;
  for (const MenuItemRow& r : AllMenuRows()) {
    SCOPED_TRACE(r.item);
    EXPECT_EQ(std::string(r.label).size(), 16u);
    // When the id is already present, emplace inserts nothing and `it` points to the first row,
    // which is what the checks compare against.
    auto [it, fresh] = seen.emplace(r.item, r);
    if (fresh) continue;
    EXPECT_STREQ(it->second.label, r.label);
    EXPECT_EQ(it->second.hotkey, r.hotkey);
    EXPECT_EQ(it->second.type, r.type);
    EXPECT_EQ(it->second.binding, r.binding);
    EXPECT_EQ(it->second.effect, r.effect);
  }
  // Hotkeys within one menu are unique, so the first match is the only one.
  for (int menu = 0; menu < kMenuCount; ++menu) {
    std::set<char> keysOfMenu;
    for (int item : Layout(menu).items) {
      const char key = Item(item).hotkey;
      // A blank hotkey means none, so any number of items in a menu may share it.
      if (key == ' ') continue;
      // insert reports false for a key already in the set, which makes a repeated hotkey fail
      // here.
      EXPECT_TRUE(keysOfMenu.insert(key).second) << "menu " << menu << " key " << key;
    }
  }
}

TEST(MenuTables, LayoutAndAttributes) {
  struct Case {
    // The menu id, its column and row on the screen, its item count, and its first and last item
    // ids.
    int menu, column, row, count, first, last;
  } cases[] = {
      {kMenuFile, 2, 4, 16, 14, 11},        {kMenuEdit, 2, 4, 16, 14, 125},
      {kMenuView, 2, 4, 11, 14, 109},       {kMenuColors, 2, 4, 10, 14, 112},
      {kMenuDrawing, 19, 4, 11, 14, 84},    {kMenuResize, 19, 4, 7, 14, 33},
      {kMenuColorSpace, 19, 4, 14, 14, 98}, {kMenuColorPalette, 19, 4, 12, 14, 99},
      {kMenuDebug, 2, 4, 5, 14, 65},        {kMenuFileList, 2, 4, 17, 14, 92},
      {kMenuScreenMode, 19, 4, 11, 14, 33}, {kMenuRetro, 19, 4, 12, 14, 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    const MenuLayout& l = Layout(c.menu);
    EXPECT_EQ(l.column, c.column);
    EXPECT_EQ(l.row, c.row);
    // ASSERT rather than EXPECT, so that front() and back() are never read from an empty list.
    ASSERT_EQ(static_cast<int>(l.items.size()), c.count);
    EXPECT_EQ(l.items.front(), c.first);
    EXPECT_EQ(l.items.back(), c.last);
  }
  EXPECT_EQ(Item(1).width, 8);
  EXPECT_EQ(Item(kItemFileEntry).width, 32);
  EXPECT_EQ(Item(kItemCurrentPath).width, 32);
  EXPECT_EQ(Item(35).width, 16);
  EXPECT_EQ(Item(61).hotkey, ' ');  // "[_] greYscale" shows a capital but has no hotkey
  EXPECT_EQ(Item(35).effect, PipelineIf(3));
  EXPECT_EQ(Item(94).effect, kEffectPipeline);
  EXPECT_EQ(Item(26).type, ItemType::ValueField);  // "Angle", in no menu
  // Ids outside the table (-1 and kItemCount) read as a plain label rather than a command or
  // field.
  EXPECT_EQ(Item(-1).type, ItemType::Label);
  EXPECT_EQ(Item(kItemCount).type, ItemType::Label);
}

// --- Value formatting ---------------------------------------------------------------------

TEST(FormatFieldValue, SinglePrecisionDigitWalk) {
  struct Case {
    // Texts are at most seven characters. 9999999 fits and 10000000 becomes "big num"; a minus
    // sign takes one place, so -999999 fits and -1000000 does not. Fractions drop the leading zero
    // and are cut short rather than rounded: 0.5f reads ".499999", while 0.0625f comes out exact
    // as ".062500".
    float v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {256, "256"},
      {-5, "-5"},
      {9999999, "9999999"},
      {10000000, "big num"},
      {-999999, "-999999"},
      {-1000000, "big num"},
      {-123456, "-123456"},
      {0.5f, ".499999"},
      {1.25f, "1.24999"},
      {0.125f, ".124999"},
      {0.0625f, ".062500"},
      {0.95f, ".949999"},
      {1.0f, "1"},
      {std::nanf(""), ".000000"},
      {INFINITY, "big num"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(FormatFieldValue(c.v), c.text);
  }
}

// --- Slots ----------------------------------------------------------------------------------

class MenuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start has to run before PlaceMenuBar, which lays the bar's slots into the started app.
    run.Start();
    PlaceMenuBar(app());
  }
  App& app() { return *run.app; }
  std::vector<int> OpenMenus() {
    // Neighbouring slots of the same menu are merged into one entry, which gives the open menus in
    // slot order.
    std::vector<int> menus;
    for (const MenuSlot& s : app().menu.openSlots)
      if (menus.empty() || menus.back() != s.menu) menus.push_back(s.menu);
    return menus;
  }
  int SlotOfItem(int item, int menu) {
    // Returns the index of the first slot that holds `item` within `menu`, or -1 when there is
    // none.
    const auto& slots = app().menu.openSlots;
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i].item == item && slots[i].menu == menu) return static_cast<int>(i);
    return -1;
  }
  AppRun run;
};

TEST_F(MenuFixture, DrawingLeavesTheCursorToThePresentsPreparation) {
  app().menu.activeMenu = 0;
  OpenMenu(app(), kMenuFile);
  app().menu.menuCursor = -1;
  // Drawing leaves menuCursor as it is; only PlaceMenuCursor moves it, here onto the first item of
  // the active menu.
  DrawMenus(app());
  EXPECT_EQ(app().menu.menuCursor, -1);
  EXPECT_EQ(app().menu.activeMenu, kMenuFile);
  PlaceMenuCursor(app());
  EXPECT_EQ(app().menu.menuCursor, SlotOfItem(Layout(kMenuFile).items.front(), kMenuFile));
  // A menu with no slot on the screen loses the keyboard.
  app().menu.activeMenu = kMenuDebug;
  app().menu.menuCursor = -1;
  // kMenuDebug was never opened, so no slot is found and both the active menu and the cursor are
  // cleared.
  PlaceMenuCursor(app());
  EXPECT_EQ(app().menu.activeMenu, -1);
  EXPECT_EQ(app().menu.menuCursor, -1);
}

TEST_F(MenuFixture, OpenMenuReplacesAtTheSamePlaceAndKeepsOthers) {
  // With the bar holding the keyboard (0), the menu that is opened takes it.
  app().menu.activeMenu = 0;
  OpenMenu(app(), kMenuFile);
  EXPECT_EQ(app().menu.activeMenu, kMenuFile);
  OpenMenu(app(), kMenuEdit);
  OpenMenu(app(), kMenuDrawing);
  // Edit took the place of File, which was open at the same column (2); Drawing at column 19
  // stays.
  EXPECT_EQ(OpenMenus(), (std::vector<int>{0, kMenuEdit, kMenuDrawing}));
  EXPECT_EQ(app().menu.activeMenu, kMenuDrawing);
  // Opening a menu that is open only gives it the keyboard.
  OpenMenu(app(), kMenuEdit);
  EXPECT_EQ(app().menu.activeMenu, kMenuEdit);
  // Slot 4 is the first slot after the bar's four, that is the first item of Edit.
  EXPECT_EQ(app().menu.menuCursor, 4);
  // Opened by a click while the image has the keyboard: it stays with the image.
  app().menu.activeMenu = -1;
  // Resize opens at column 19 and so replaces Drawing, but the keyboard stays off the menus.
  OpenMenu(app(), kMenuResize);
  EXPECT_EQ(app().menu.activeMenu, -1);
  EXPECT_EQ(OpenMenus(), (std::vector<int>{0, kMenuEdit, kMenuResize}));
}

TEST_F(MenuFixture, CloseMenuKeepsTheCursorOnItsItem) {
  app().menu.activeMenu = 0;
  OpenMenu(app(), kMenuEdit);     // slots 4..19
  OpenMenu(app(), kMenuDrawing);  // slots 20..30
  const int penColor = SlotOfItem(74, kMenuDrawing);
  app().menu.menuCursor = penColor;
  CloseMenu(app(), kMenuEdit);  // 16 slots before the cursor go
  EXPECT_EQ(app().menu.menuCursor, penColor - 16);
  EXPECT_EQ(app().menu.openSlots[static_cast<size_t>(app().menu.menuCursor)].item, 74);
  EXPECT_EQ(app().menu.activeMenu, kMenuDrawing);
  // Closing a menu that is not active but holds the cursor's slot ends the highlight.
  app().menu.activeMenu = -1;
  CloseMenu(app(), kMenuDrawing);
  EXPECT_EQ(app().menu.menuCursor, -1);
  CloseMenu(app(), kMenuBar);  // the bar is never closed
  // Only the bar's four slots are left.
  EXPECT_EQ(app().menu.openSlots.size(), 4u);
}

TEST_F(MenuFixture, HitTestCoversTheCellsAndTheirHalves) {
  // The bar entry "  File" at column 2, row 2, width 8: pixels 8..72, rows 16..31.
  struct Case {
    // The click position, the slot expected, the half it falls in (-1 left, 1 right), and whether
    // it lands in the slot's last cell.
    int x, y, slot, direction, lastCell;
  } cases[] = {
      {8, 16, 0, -1, 0}, {40, 31, 0, -1, 0}, {41, 20, 0, 1, 0},  {65, 20, 0, 1, 1},
      {72, 20, 0, 1, 1}, {7, 20, -1, 0, 0},  {40, 32, -1, 0, 0}, {88, 20, 1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(HitTestSlot(app(), c.x, c.y), c.slot);
    if (c.slot < 0) continue;
    EXPECT_EQ(app().menu.menuDirection, c.direction);
    EXPECT_EQ(app().menu.clickInLastCell, c.lastCell);
  }
  // Columns beyond 255 (wide screens) are hit where they are drawn.
  app().menu.openSlots.push_back({300, 3, 16, 35, kMenuColors, 0});
  // Column 300 starts at pixel 8 * 300 - 8 = 2392, so x 2395 and y 40 (row 3 covers pixels 32..47)
  // fall in the pushed slot, which is slot 4 after the bar's four.
  EXPECT_EQ(HitTestSlot(app(), 8 * 300 - 8 + 3, 40), 4);
}

TEST_F(MenuFixture, CheckBoxesAndTheirEffects) {
  app().menu.activeMenu = 0;
  OpenMenu(app(), kMenuColorPalette);
  const int usePalette = SlotOfItem(56, kMenuColorPalette);
  const int useCustom = SlotOfItem(94, kMenuColorPalette);
  ActivateSlot(app(), usePalette);
  EXPECT_TRUE(app().HasOption(kUsePalette));
  app().requests.pipelineRequest = 0;
  // The two palette switches turn each other off; switching on the custom palette also asks for
  // the pipeline to run again.
  ActivateSlot(app(), useCustom);
  EXPECT_TRUE(app().HasOption(kUseCustomPalette));
  EXPECT_FALSE(app().HasOption(kUsePalette));
  EXPECT_EQ(app().requests.pipelineRequest, 1);
  ActivateSlot(app(), usePalette);
  EXPECT_TRUE(app().HasOption(kUsePalette));
  EXPECT_FALSE(app().HasOption(kUseCustomPalette));
  // "[_] Multipalette" reruns only while "[_] Use palette" is on.
  app().requests.pipelineRequest = 0;
  ActivateSlot(app(), SlotOfItem(51, kMenuColorPalette));
  EXPECT_EQ(app().requests.pipelineRequest, 1);
  // Use palette was on since the activation above, so this switches it off, and Multipalette then
  // requests no rerun.
  ActivateSlot(app(), usePalette);
  app().requests.pipelineRequest = 0;
  ActivateSlot(app(), SlotOfItem(51, kMenuColorPalette));
  EXPECT_EQ(app().requests.pipelineRequest, 0);
  // A command is handed back with its menu.
  const SlotAction action = ActivateSlot(app(), SlotOfItem(14, kMenuColorPalette));
  // A command item does no work here; it comes back to the caller as an action together with the
  // menu it was in.
  EXPECT_EQ(action.actionCode, kActionCloseMenu);
  EXPECT_EQ(action.menu, kMenuColorPalette);
}

// --- The number entry -----------------------------------------------------------------------

TEST_F(MenuFixture, NumberEntryRoundsHalvesToEvenAndKeepsOnEsc) {
  struct Case {
    std::string typed;
    // The typed keys, then the integer kept in paletteSize.
    int stored;
  } cases[] = {
      {"2.5\r", 2},         {"3.5\r", 4}, {"128\r", 128},  {"-12\r", -12},
      {"1-2\r", -12},       {"\r", 0},    {"1.2.5\r", 12},  // the later point counts: 12.5 -> 12
      {"9999999", 9999999},  // the seventh character finishes the entry
      {"12\x1b", 77},        // Esc keeps the old value
      {"4x5\r", 45},         // other keys are ignored
  };
  app().menu.activeMenu = 0;
  OpenMenu(app(), kMenuColorPalette);
  const int palSize = SlotOfItem(50, kMenuColorPalette);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Reset each time, so the Esc case shows that the old 77 is kept.
    app().params.paletteSize = 77;
    run.platform.PushText(c.typed);
    ActivateSlot(app(), palSize);
    EXPECT_EQ(app().params.paletteSize, c.stored);
  }
}

TEST_F(MenuFixture, PaletteSizeRerunsThePaletteStageOnlyWithItsSwitch) {
  app().menu.activeMenu = 0;
  OpenMenu(app(), kMenuColorPalette);
  const int palSize = SlotOfItem(50, kMenuColorPalette);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // kAdjustColor stands in for flags without kUsePalette; only kUsePalette brings the pipeline
    // request, while the new value is presented either way.
    app().optionFlags = on ? kUsePalette : kAdjustColor;
    app().requests.pipelineRequest = 0;
    run.platform.PushText("128\r");
    ActivateSlot(app(), palSize);
    EXPECT_EQ(app().params.paletteSize, 128);
    EXPECT_EQ(app().requests.pipelineRequest, on ? 1 : 0);
    EXPECT_EQ(app().requests.presentRequest, 1);
  }
}

TEST_F(MenuFixture, TabChainsIntoTheNextNumberFieldAcrossMenus) {
  app().menu.activeMenu = 0;
  OpenMenu(app(), kMenuColors);
  OpenMenu(app(), kMenuColorSpace);
  // Blue add (last field of Colors) -> Red levels (first field of color Space) -> Green.
  run.platform.PushText("7\t");
  run.platform.PushText("3\t");
  run.platform.PushText("5\r");
  ActivateSlot(app(), SlotOfItem(39, kMenuColors));
  EXPECT_EQ(app().params.blueAdd, 7);
  EXPECT_EQ(app().params.redLevels, 3);
  EXPECT_EQ(app().params.greenLevels, 5);
  // Enter ended the chain at Green, so Blue levels keeps the value of 256 it had.
  EXPECT_EQ(app().params.blueLevels, 256);
  // Tab on the last field of all stops.
  run.platform.PushText("9\t");
  ActivateSlot(app(), SlotOfItem(46, kMenuColorSpace));
  EXPECT_EQ(app().params.blueLevels, 9);
  // The Tab on the last field is read and nothing follows it, so no events remain.
  EXPECT_EQ(run.platform.PendingEvents(), 0u);
}

TEST_F(MenuFixture, TypingRedrawsOnlyTheField) {
  app().menu.activeMenu = 0;
  OpenMenu(app(), kMenuColors);
  const int contrast = SlotOfItem(35, kMenuColors);
  const int presents = run.platform.PresentCount();
  std::vector<uint32_t> before;
  // A sample every 5 pixels across and 7 pixels down, kept to compare after the typing.
  for (int y = 0; y < 600; y += 7)
    for (int x = 0; x < 800; x += 5) before.push_back(run.platform.PixelAt(x, y));
  run.platform.PushText("12\r");
  ActivateSlot(app(), contrast);
  // The field is drawn without a new present.
  EXPECT_EQ(run.platform.PresentCount(), presents);
  // Only the field's cells (columns 11..17 of row 6) changed.
  size_t k = 0;
  int changed = 0;
  for (int y = 0; y < 600; y += 7) {
    for (int x = 0; x < 800; x += 5, ++k) {
      if (run.platform.PixelAt(x, y) == before[k]) continue;
      ++changed;
      // Columns 11..17 cover pixels 8 * 11 - 8 = 80 up to 8 * 18 - 8 = 136, and row 6 covers
      // pixels (6 - 1) * 16 = 80 up to 96.
      EXPECT_TRUE(x >= 80 && x < 136 && y >= 80 && y < 96) << x << "," << y;
    }
  }
  EXPECT_GT(changed, 0);
  // TextRow puts column 1 at index 0, so columns 11..17 are the seven characters from index 10.
  EXPECT_EQ(run.platform.TextRow(6).substr(10, 7), "12     ");
}

TEST_F(MenuFixture, TypedValuesThatIndexAreKeptInRange) {
  struct Case {
    int valueId;
    float typed;
    int stored;
  } cases[] = {
      {kValuePenColorIndex, 99, 15}, {kValuePenColorIndex, -3, 0}, {kValuePenColorIndex, 7, 7},
      {kValuePaletteSize, -5, -5},   {kValueRedLevels, 0, 0},      {kValueAlpha, 1e9f, 1000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueId);
    StoreFieldValue(app(), c.valueId, c.typed);
    EXPECT_EQ(FieldValue(app(), c.valueId), static_cast<float>(c.stored));
  }
  StoreFieldValue(app(), kValueAngle, 2.5f);
  EXPECT_EQ(app().menu.angle, 2.5f);
}

// Every ValueId reaches a variable of its own: values stored into all fields read back
// unchanged, so no two fields share a variable. Integers round halves to even, floats keep
// their fraction, and the recorded option flags and "debug 4" take no value.
TEST_F(MenuFixture, EveryValueFieldHasAVariableOfItsOwn) {
  const std::set<int> floats = {kValueAspect, kValueScale, kValueAngle, kValueXScale,
                                kValueYScale};
  const std::set<int> fixed = {kValueNone, kValueDebug3, kValueDebug4};
  // Each id gets its own value, 100 + id; the pen color index gets 9, which lies inside its 0..15
  // range.
  auto valueFor = [](int id) { return id == kValuePenColorIndex ? 9.0f : 100.0f + id; };
  // Every field is stored before any is read, so two fields sharing a variable would show the
  // later id's value and fail.
  for (int id = 0; id <= kValueYScale; ++id) StoreFieldValue(app(), id, valueFor(id));
  for (int id = 0; id <= kValueYScale; ++id) {
    SCOPED_TRACE(id);
    if (fixed.count(id)) {
      EXPECT_NE(FieldValue(app(), id), valueFor(id));
    } else {
      EXPECT_EQ(FieldValue(app(), id), valueFor(id));
    }
  }
  for (int id = 0; id <= kValueYScale; ++id) {
    if (fixed.count(id) || id == kValuePenColorIndex) continue;
    SCOPED_TRACE(id);
    StoreFieldValue(app(), id, 2.5f);
    // Integer fields round 2.5 half to even, to 2.
    EXPECT_EQ(FieldValue(app(), id), floats.count(id) ? 2.5f : 2.0f);
  }
  app().menu.debugOptionFlags = 0x41;
  StoreFieldValue(app(), kValueDebug3, 7);
  // Storing into Debug3 does not change it; it still reads the flags set just above, 0x41 = 65.
  EXPECT_EQ(FieldValue(app(), kValueDebug3), 65.0f);
  EXPECT_EQ(FieldValue(app(), kValueDebug4), 0.0f);
  EXPECT_EQ(FieldValue(app(), kValueYScale + 1), 0.0f);  // beyond the table
  // contrast was last stored as 2.5 in the loop above, which became 2.
  EXPECT_EQ(app().params.contrast, 2);  // the named variable itself
  EXPECT_EQ(app().pen.alpha, 2);
}

}  // namespace
}  // namespace kelvaro
