// The retro conversion inside the colour pipeline: the dithers of pipeline/dither.h in the
// depth and palette stages, the refined palette generator, palettes with full 8-bit colours
// (palette files with a header, the built-in palettes). With ditherKind 0 and the switches
// kRefinePalette off and no 8-bit palette colours, both stages run exactly as before.
#pragma once

#include <cstdint>
#include <vector>

#include "app/app.h"
#include "pipeline/builtin_palettes.h"
#include "pipeline/dither.h"

namespace kelvaro {

// The dither the menus and batch mode chose.
DitherSettings DitherOf(const App& app);

// The colour-space stage on workingImage, with its parameters from app.
void RunDepthStage(App& app);
// The palette stage on workingImage: the loaded palette (kUseCustomPalette) or the generated
// one (kUsePalette, refined with kRefinePalette).
void RunPaletteStage(App& app);

// The palette in use as 8-bit colours: paletteColors when known, else the 6-bit entries times
// 4; paletteSize entries (clamped to what there is, and to 65536).
std::vector<uint32_t> CurrentPaletteColors(const App& app);

// Makes `colors` (1..65536) the palette: entries, size and 8-bit colours.
void SetPaletteColors(App& app, const std::vector<uint32_t>& colors);

// Loads a built-in palette and switches the loaded-palette stage on ("Palette loaded.").
void LoadBuiltinPalette(App& app, const BuiltinPalette& palette);

}  // namespace kelvaro
