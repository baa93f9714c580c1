/*
 * Shows the working image through its own palette: all 256 entries go into the hardware palette,
 * the visible area is mapped to palette indices in the back buffer and copied to the screen. After
 * a key the default palette returns and a full redraw is requested.
 */
#include "app/palette_view.h"

#include "app/render.h"
#include "app/startup.h"
#include "pipeline/palette.h"
#include "pipeline/view.h"
#include "platform/platform.h"

namespace kelvaro {

void ShowPaletteView(App& app) {
  Platform& p = *app.platform;
  const std::array<PaletteViewColor, 256> colors = PaletteViewColors(app.palettes.palette);
  for (int i = 0; i < 256; ++i) {
    const PaletteViewColor& c = colors[static_cast<size_t>(i)];
    p.SetPaletteEntry(i, c.red, c.green, c.blue);
  }
  ViewState& v = app.view;
  ComputeVisibleArea(v, app.screen);
  const ImageBuffers& b = app.buffers;
  ComputePaletteIndices(b.workingImage, b.imageWidth, b.imageHeight, v.firstColumn, v.lastColumn,
                        v.firstRow, v.lastRow, app.params.paletteSize, app.palettes.palette,
                        app.backBuffer.data(), app.screen.pitch, app.screen.screenWidth,
                        app.screen.screenHeight, v.drawnOffsetX, v.drawnOffsetY);
  p.Lock();
  CopyBackBuffer(app);
  p.Unlock();
  p.WaitForKey(-1);
  // Restored before the full redraw, so the normal view is drawn with the default colours.
  SetDefaultPalette(p);
  app.requests.renderRequest = kRenderAll;
}

}  // namespace kelvaro
