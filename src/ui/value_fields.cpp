#include "ui/value_fields.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <variant>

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

// The variable behind each ValueId: a member of one of App's parts, found by the part's type.
// Integers are typed in rounded; floats as they are; the recorded option flags are shown only;
// monostate is a constant 0 ("debug 4", kValueNone).
using FieldMember =
    std::variant<std::monostate, int MenuState::*, float MenuState::*, uint32_t MenuState::*,
                 int ViewState::*, int ScreenInfo::*, int ColorParams::*, int PenState::*,
                 int ScreenSettings::*>;

struct ValueBinding {
  ValueId id;
  FieldMember member;
};

constexpr ValueBinding kValueBindings[] = {
    {kValueNone, {}},
    {kValueImageWidth, &MenuState::shownImageWidth},
    {kValueImageHeight, &MenuState::shownImageHeight},
    {kValueAspect, &MenuState::shownAspect},
    {kValueScale, &MenuState::shownScale},
    {kValueDrawnOffsetX, &ViewState::drawnOffsetX},
    {kValueDrawnOffsetY, &ViewState::drawnOffsetY},
    {kValueScreenWidth, &ScreenInfo::screenWidth},
    {kValueScreenHeight, &ScreenInfo::screenHeight},
    {kValueScreenDepth, &ScreenInfo::screenDepth},
    {kValueDebug1, &MenuState::debugActiveMenu},
    {kValueDebug2, &MenuState::debugMenuCursor},
    {kValueDebug3, &MenuState::debugOptionFlags},
    {kValueDebug4, {}},
    {kValueJpegQuality, &ColorParams::jpegQuality},
    {kValueAlpha, &PenState::alpha},
    {kValueContrast, &ColorParams::contrast},
    {kValueBrightness, &ColorParams::brightness},
    {kValueRedAdd, &ColorParams::redAdd},
    {kValueGreenAdd, &ColorParams::greenAdd},
    {kValueBlueAdd, &ColorParams::blueAdd},
    {kValuePenColorIndex, &PenState::penColorIndex},
    {kValuePenRed, &PenState::penRed},
    {kValuePenGreen, &PenState::penGreen},
    {kValuePenBlue, &PenState::penBlue},
    {kValuePenSize, &PenState::penSize},
    {kValueNewWidth, &ColorParams::newWidth},
    {kValueNewHeight, &ColorParams::newHeight},
    {kValueRedLevels, &ColorParams::redLevels},
    {kValueGreenLevels, &ColorParams::greenLevels},
    {kValueBlueLevels, &ColorParams::blueLevels},
    {kValuePaletteSize, &ColorParams::paletteSize},
    {kValueMultipaletteCount, &ColorParams::multipaletteCount},
    {kValuePaletteZoneWidth, &ColorParams::paletteZoneWidth},
    {kValuePaletteZoneHeight, &ColorParams::paletteZoneHeight},
    {kValueNewScreenWidth, &ScreenSettings::newScreenWidth},
    {kValueNewScreenHeight, &ScreenSettings::newScreenHeight},
    {kValueNewScreenDepth, &ScreenSettings::newScreenDepth},
    {kValueAngle, &MenuState::angle},
    {kValueXScale, &MenuState::xScale},
    {kValueYScale, &MenuState::yScale},
    {kValueDitherKind, &ColorParams::ditherKind},
    {kValueDitherStrength, &ColorParams::ditherStrength},
    {kValueBuiltinPalette, &ColorParams::builtinPalette},
};

constexpr bool BindingsInValueIdOrder() {
  for (size_t i = 0; i < std::size(kValueBindings); ++i) {
    if (kValueBindings[i].id != i) return false;
  }
  return std::size(kValueBindings) == kValueBuiltinPalette + 1;
}
static_assert(BindingsInValueIdOrder(), "kValueBindings has one row per ValueId, in order");

// The part of App (const or not) that holds members of struct S.
template <typename AppType, typename S, typename T>
auto& PartOf(AppType& app, T S::*) {
  if constexpr (std::is_same_v<S, MenuState>) return app.menu;
  if constexpr (std::is_same_v<S, ViewState>) return app.view;
  if constexpr (std::is_same_v<S, ScreenInfo>) return app.screen;
  if constexpr (std::is_same_v<S, ColorParams>) return app.params;
  if constexpr (std::is_same_v<S, PenState>) return app.pen;
  if constexpr (std::is_same_v<S, ScreenSettings>) return app.settings;
}

const FieldMember& MemberOf(int valueId) {
  static const FieldMember kNone;
  if (valueId < 0 || static_cast<size_t>(valueId) >= std::size(kValueBindings)) return kNone;
  return kValueBindings[valueId].member;
}

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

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
  return std::visit(Overloaded{[](std::monostate) { return 0.0f; },
                               [&](auto member) {
                                 return static_cast<float>(PartOf(app, member).*member);
                               }},
                    MemberOf(valueId));
}

void StoreFieldValue(App& app, int valueId, float value) {
  std::visit(Overloaded{[](std::monostate) {}, [](uint32_t MenuState::*) {},
                        [&](float MenuState::*member) { app.menu.*member = value; },
                        [&](auto member) {
                          int n = RoundToInt(value);
                          // The pen colour number indexes the 16 pen colours; the colour stages
                          // and codecs limit their own parameters.
                          if (valueId == kValuePenColorIndex) n = std::clamp(n, 0, 15);
                          PartOf(app, member).*member = n;
                        }},
             MemberOf(valueId));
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
