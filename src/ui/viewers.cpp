/*
 * Shows the palette or the colour map as a grid of colour strips inside a white frame, then waits
 * for a key. Both viewers share ShowTable and differ only in how entry i becomes a colour.
 */
#include "ui/viewers.h"

#include <algorithm>

#include "core/color_key.h"
#include "pipeline/view.h"
#include "platform/platform.h"

namespace kelvaro {

namespace {

// Frame, then 4096 strips of 8 pixels in 32 columns of 128, entry (count * k) >> 12 each.
template <typename ColorOf>
void ShowTable(App& app, int count, ColorOf colorOf) {
  Platform& p = *app.platform;
  const uint32_t white = DrawingColor(app.screen.screenDepth, 0xFFFFFF);
  p.DrawLine(31, 35, 288, 35, white);
  p.DrawLine(31, 164, 288, 164, white);
  p.DrawLine(31, 35, 31, 164, white);
  p.DrawLine(288, 35, 288, 164, white);
  for (int k = 0; k < 4096; ++k) {
    // k >> 7 picks one of 32 columns, k & 127 one of 128 rows, filling x 32..287 and y 36..163
    // inside the frame.
    const int x = 32 + 8 * (k >> 7), y = 36 + (k & 127);
    // Spreads count entries over 4096 strips: with count 256, k 100 gives 25600 >> 12 = 6.
    const int i = static_cast<int>((static_cast<int64_t>(count) * k) >> 12);
    p.DrawLine(x, y, x + 7, y, DrawingColor(app.screen.screenDepth, colorOf(i)));
  }
  // Any key ends the view; the redraw request clears the table.
  p.WaitForKey(-1);
  p.ReadKey();
  app.requests.presentRequest = 1;
}

}  // namespace

void ShowPaletteViewer(App& app) {
  // The entry count is used clamped to what the table holds.
  const int count = std::clamp(app.params.paletteSize, 0, kPaletteCapacity);
  const std::vector<uint32_t>& palette = app.palettes.palette;
  ShowTable(app, count, [&](int i) { return ExpandColorKey(palette[static_cast<size_t>(i)]); });
}

void ShowColorMapViewer(App& app) {
  const int count = std::clamp(app.palettes.colorMapCount, 0, kColorMapCapacity);
  const std::vector<uint8_t>& map = app.palettes.colorMap;
  ShowTable(app, count, [&](int i) {
    // Each map entry is three bytes: the third becomes the high byte, the first the low byte.
    const uint8_t* e = &map[3 * static_cast<size_t>(i)];
    return static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0];
  });
}

}  // namespace kelvaro
