#include "ui/value_fields.h"

#include <algorithm>
#include <cmath>

#include "app/input.h"
#include "app/startup.h"
#include "platform/key_codes.h"
#include "platform/platform.h"
#include "ui/menu_tables.h"
#include "ui/menus.h"

namespace kelvaro {

namespace {

// The number of cells a value occupies at the right end of its item, and the most characters
// the entry accepts (which keeps every typed integer below 10 000 000, exact in a float).
constexpr int kValueCells = 7;
// The entry waits this long between key reads.
constexpr int kEntryPollMs = 30;

// The integer variable behind a binding, or null for the float ones and the constants.
int* IntVariable(App& app, int valueId) {
  ColorParams& c = app.params;
  PenState& pen = app.pen;
  ScreenSettings& s = app.settings;
  switch (valueId) {
    case kValueImageWidth:
      return &app.menu.shownImageWidth;
    case kValueImageHeight:
      return &app.menu.shownImageHeight;
    case kValueDrawnOffsetX:
      return &app.view.drawnOffsetX;
    case kValueDrawnOffsetY:
      return &app.view.drawnOffsetY;
    case kValueScreenWidth:
      return &app.screen.screenWidth;
    case kValueScreenHeight:
      return &app.screen.screenHeight;
    case kValueScreenDepth:
      return &app.screen.screenDepth;
    case kValueDebug1:
      return &app.menu.debugActiveMenu;
    case kValueDebug2:
      return &app.menu.debugMenuCursor;
    case kValueJpegQuality:
      return &c.jpegQuality;
    case kValueAlpha:
      return &pen.alpha;
    case kValueContrast:
      return &c.contrast;
    case kValueBrightness:
      return &c.brightness;
    case kValueRedAdd:
      return &c.redAdd;
    case kValueGreenAdd:
      return &c.greenAdd;
    case kValueBlueAdd:
      return &c.blueAdd;
    case kValuePenColorIndex:
      return &pen.penColorIndex;
    case kValuePenRed:
      return &pen.penRed;
    case kValuePenGreen:
      return &pen.penGreen;
    case kValuePenBlue:
      return &pen.penBlue;
    case kValuePenSize:
      return &pen.penSize;
    case kValueNewWidth:
      return &c.newWidth;
    case kValueNewHeight:
      return &c.newHeight;
    case kValueRedLevels:
      return &c.redLevels;
    case kValueGreenLevels:
      return &c.greenLevels;
    case kValueBlueLevels:
      return &c.blueLevels;
    case kValuePaletteSize:
      return &c.paletteSize;
    case kValueMultipaletteCount:
      return &c.multipaletteCount;
    case kValuePaletteZoneWidth:
      return &c.paletteZoneWidth;
    case kValuePaletteZoneHeight:
      return &c.paletteZoneHeight;
    case kValueNewScreenWidth:
      return &s.newScreenWidth;
    case kValueNewScreenHeight:
      return &s.newScreenHeight;
    case kValueNewScreenDepth:
      return &s.newScreenDepth;
    default:
      return nullptr;
  }
}

float* FloatVariable(App& app, int valueId) {
  switch (valueId) {
    case kValueAspect:
      return &app.menu.shownAspect;
    case kValueScale:
      return &app.menu.shownScale;
    case kValueAngle:
      return &app.menu.angle;
    case kValueXScale:
      return &app.menu.xScale;
    case kValueYScale:
      return &app.menu.yScale;
    default:
      return nullptr;
  }
}

// The nearest integer, halves to the even neighbour (the default rounding mode), within the
// range of int.
int RoundToInt(float value) {
  if (std::isnan(value)) return 0;
  const double r = std::nearbyint(static_cast<double>(value));
  return static_cast<int>(std::clamp(r, -2147483648.0, 2147483647.0));
}

}  // namespace

std::string FormatFieldValue(float v) {
  float limit = 1000000.0f;
  std::string text;
  if (v < 0) {
    v = -v;
    limit = 100000.0f;
    text = "-";
  }
  if (v >= 10.0f * limit) return "big num";
  float acc = 0;
  bool started = false;
  for (;;) {
    int digit = 0;
    // The sum is compared exactly (a double holds the sum of two floats of these magnitudes)
    // and then stored at single precision, which is where fractions lose their last bit.
    while (static_cast<double>(acc) + static_cast<double>(limit) <= static_cast<double>(v) &&
           digit < 9) {
      ++digit;
      acc = acc + limit;
      started = true;
    }
    const bool units = std::lround(limit) == 1;
    limit = limit / 10.0f;
    if (started) {
      text += static_cast<char>('0' + digit);
      if (text.size() == kValueCells) break;
    }
    if (units) {
      if (v == acc) break;
      text += '.';
      started = true;
      if (text.size() == kValueCells) break;
    }
  }
  if (!started) text += '0';
  return text;
}

float FieldValue(const App& app, int valueId) {
  App& a = const_cast<App&>(app);
  if (valueId == kValueDebug3) return static_cast<float>(app.menu.debugOptionFlags);
  if (const int* i = IntVariable(a, valueId)) return static_cast<float>(*i);
  if (const float* f = FloatVariable(a, valueId)) return *f;
  return 0;  // "debug 4" and unbound items
}

void StoreFieldValue(App& app, int valueId, float value) {
  if (float* f = FloatVariable(app, valueId)) {
    *f = value;
    return;
  }
  int* i = IntVariable(app, valueId);
  if (!i) return;
  int n = RoundToInt(value);
  // The pen colour number indexes the 16 pen colours; the colour stages and codecs limit their
  // own parameters.
  if (valueId == kValuePenColorIndex) n = std::clamp(n, 0, 15);
  *i = n;
}

void DrawFieldValue(App& app, const MenuSlot& slot, uint32_t foreground, uint32_t background) {
  const MenuItem& item = Item(slot.item);
  if (item.type == ItemType::ValueField) {
    foreground = UiColor(app, kUiHighlight);
    background = UiColor(app, kUiField);
  }
  const std::string text = FormatFieldValue(FieldValue(app, item.binding));
  const int first = slot.column + slot.width - kValueCells;
  if (text == "big num") {
    app.platform->PrintAt(slot.row, slot.column + 9, text, foreground, background);
    return;
  }
  // Right-aligned: the last character in the last column, blanks where the text does not reach.
  std::string cells(kValueCells, ' ');
  cells.replace(kValueCells - text.size(), text.size(), text);
  app.platform->PrintAt(slot.row, first, cells, foreground, background);
}

void EditValueField(App& app, int slotIndex) {
  Platform& p = *app.platform;
  std::vector<MenuSlot>& slots = app.menu.openSlots;
  while (slotIndex >= 0 && static_cast<size_t>(slotIndex) < slots.size()) {
    const MenuSlot slot = slots[static_cast<size_t>(slotIndex)];
    const MenuItem& item = Item(slot.item);
    const uint32_t fg = UiColor(app, kUiHighlight), bg = UiColor(app, kUiField);
    const int column = slot.column + slot.width - kValueCells;
    p.PrintAt(slot.row, column, "_      ", fg, bg);
    float value = 0;
    int typed = 0, point = kValueCells + 1, sign = 1;
    bool next = false, store = true;
    for (;;) {
      PollMouse(app);
      if (app.input.leftPressed) break;
      const KeyCode key = p.ReadKey();
      if (key.empty()) {
        p.Sleep(kEntryPollMs);
        continue;
      }
      if (key == keys::kEnter) break;
      // Esc leaves without storing; so does the close request, which the main loop then reads
      // again and ends the program.
      if (key == keys::kEscape || key == keys::kClose) {
        store = false;
        break;
      }
      if (key == keys::kTab) {
        next = true;
        break;
      }
      const int at = column + typed;
      if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
        value = value * 10 + static_cast<float>(key[0] - '0');
        ++typed;
        p.PrintAt(slot.row, at, key, fg, bg);
      } else if (key == ".") {
        ++typed;
        p.PrintAt(slot.row, at, key, fg, bg);
        point = typed;
      } else if (key == "-") {
        ++typed;
        p.PrintAt(slot.row, at, key, fg, bg);
        sign = -1;
      }
      if (typed >= kValueCells) break;
    }
    if (!store) {
      app.requests.presentRequest = 1;
      return;
    }
    // Every character typed after the point is a decimal place.
    while (point < typed) {
      value = value / 10;
      ++point;
    }
    StoreFieldValue(app, item.binding, static_cast<float>(sign) * value);
    ItemChanged(app, slot.item);
    if (!next) return;
    int following = -1;
    for (size_t s = static_cast<size_t>(slotIndex) + 1; s < slots.size(); ++s) {
      if (Item(slots[s].item).type == ItemType::ValueField) {
        following = static_cast<int>(s);
        break;
      }
    }
    slotIndex = following;
  }
}

}  // namespace kelvaro
