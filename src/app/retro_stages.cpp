/*
 * Feeds the app's parameters into the colour-reduction and palette kernels that RunPipeline calls
 * on workingImage. DitherOf turns the menu settings into one DitherSettings that both stages
 * share. RunDepthStage chooses the plain or the dithered reduction by dither kind. RunPaletteStage
 * chooses among a loaded palette, a refined palette and a generated one. SetPaletteColors keeps
 * the packed entries (palette) and the 8-bit colours (paletteColors) in step, and
 * CurrentPaletteColors reads the palette back from whichever form exists.
 */
#include "app/retro_stages.h"

#include <algorithm>

#include "core/color_key.h"
#include "formats/palette_formats.h"
#include "pipeline/color_reduce.h"
#include "pipeline/palette.h"
#include "pipeline/palette_refine.h"

namespace kelvaro {

DitherSettings DitherOf(const App& app) {
  DitherSettings d;
  d.kind = DitherKindOf(app.params.ditherKind);
  d.serpentine = app.HasOption(kSerpentine);
  // Strength is held to 0..100 whatever the parameter holds; 150 becomes 100 and -5 becomes 0.
  d.strength = std::clamp(app.params.ditherStrength, 0, 100);
  return d;
}

void RunDepthStage(App& app) {
  ImageBuffers& b = app.buffers;
  ColorReduction r;
  r.redLevels = app.params.redLevels;
  r.greenLevels = app.params.greenLevels;
  r.blueLevels = app.params.blueLevels;
  // The option flags and the loaded colour map go to the reduction kernel as they stand.
  r.optionFlags = app.optionFlags;
  r.colorMap = app.palettes.colorMap.data();
  r.colorMapCount = app.palettes.colorMapCount;
  const DitherSettings d = DitherOf(app);
  if (d.kind == DitherKind::kNone) {
    ReduceColorSpace(b.workingImage, b.imageWidth, b.imageHeight, r);
  } else {
    ReduceColorSpaceDithered(b.workingImage, b.imageWidth, b.imageHeight, r, d);
  }
}

std::vector<uint32_t> CurrentPaletteColors(const App& app) {
  const PaletteState& s = app.palettes;
  // No palette file holds more than kMaxPaletteColors entries; larger sizes reach into stale
  // entries of the table.
  const int64_t size = std::min(app.params.paletteSize, kMaxPaletteColors);
  // The 8-bit colours win when present; otherwise the packed entries are expanded. Example:
  // paletteSize 300 with 16 paletteColors gives 16 colours, and a negative size gives none.
  if (!s.paletteColors.empty()) {
    const size_t n = static_cast<size_t>(
        std::clamp<int64_t>(size, 0, static_cast<int64_t>(s.paletteColors.size())));
    return {s.paletteColors.begin(), s.paletteColors.begin() + static_cast<ptrdiff_t>(n)};
  }
  const size_t n = static_cast<size_t>(
      std::clamp<int64_t>(size, 0, static_cast<int64_t>(s.palette.size())));
  std::vector<uint32_t> colors(n);
  for (size_t i = 0; i < n; ++i) colors[i] = ExpandColorKey(s.palette[i]);
  return colors;
}

void SetPaletteColors(App& app, const std::vector<uint32_t>& colors) {
  PaletteState& s = app.palettes;
  // The entry table is grown to full capacity, padded with zeros, before any write. It is never
  // shrunk here.
  if (s.palette.size() < static_cast<size_t>(kPaletteCapacity)) s.palette.resize(kPaletteCapacity, 0);
  // Colours beyond kPaletteCapacity are dropped, and paletteSize becomes the count actually kept.
  // A caller that wants its own size must restore it afterwards, as the refine path below does.
  const size_t n = std::min(colors.size(), static_cast<size_t>(kPaletteCapacity));
  for (size_t i = 0; i < n; ++i) s.palette[i] = ColorKeyOf(colors[i]);
  s.paletteColors.assign(colors.begin(), colors.begin() + static_cast<ptrdiff_t>(n));
  app.params.paletteSize = static_cast<int>(n);
}

void RunPaletteStage(App& app) {
  ImageBuffers& b = app.buffers;
  const DitherSettings d = DitherOf(app);
  PaletteState& s = app.palettes;
  if (app.HasOption(kUseCustomPalette)) {
    // Packed entries alone with no dither use the plain custom-palette mapping. Any 8-bit colours,
    // or any dither, go through ApplyPaletteColors with the colours read back.
    if (s.paletteColors.empty() && d.kind == DitherKind::kNone) {
      ApplyCustomPalette(b.workingImage, b.imageWidth, b.imageHeight, app.params.paletteSize,
                         s.palette);
      return;
    }
    const std::vector<uint32_t> colors = CurrentPaletteColors(app);
    // An empty palette leaves workingImage as it is.
    if (!colors.empty()) ApplyPaletteColors(b.workingImage, b.imageWidth, b.imageHeight, colors, d);
    return;
  }
  if (!app.HasOption(kUsePalette)) return;
  if (app.HasOption(kRefinePalette)) {
    // A size of 0 or less skips refinement and leaves workingImage unpaletted.
    if (app.params.paletteSize <= 0) return;
    RefineSettings settings;
    settings.perceptual = app.HasOption(kPerceptual);
    const std::vector<uint32_t> colors = GenerateRefinedPalette(
        b.workingImage, b.imageWidth, b.imageHeight, app.params.paletteSize, settings);
    if (colors.empty()) return;
    // The entries and their 8-bit colours; the palette size stays what the user set.
    const int size = app.params.paletteSize;
    SetPaletteColors(app, colors);
    app.params.paletteSize = size;
    ApplyPaletteColors(b.workingImage, b.imageWidth, b.imageHeight, colors, d);
    return;
  }
  // The generated path drops any 8-bit colours, so CurrentPaletteColors later expands the newly
  // generated entries.
  s.paletteColors.clear();
  if (d.kind == DitherKind::kNone) {
    GeneratePalette(b.workingImage, b.imageWidth, b.imageHeight, app.params.paletteSize, s.palette,
                    app.paletteWorkspace);
    return;
  }
  // The merge's palette, then the image mapped to it again from the unmapped pixels, dithered.
  ImageBuffer original;
  // The copy keeps the pixels as they were before GeneratePalette works on workingImage. If the
  // copy cannot be allocated, the whole stage is skipped.
  if (!original.Allocate(b.workingImage.width, b.workingImage.height)) return;
  std::copy(b.workingImage.pixels.data(), b.workingImage.pixels.data() + b.workingImage.pixels.size(),
            original.pixels.data());
  const int n = GeneratePalette(b.workingImage, b.imageWidth, b.imageHeight, app.params.paletteSize,
                                s.palette, app.paletteWorkspace);
  // When no entries are produced, the stage stops before the swap.
  if (n <= 0) return;
  std::vector<uint32_t> colors(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) colors[static_cast<size_t>(i)] = ExpandColorKey(s.palette[static_cast<size_t>(i)]);
  // The swap puts the unmapped pixels back, so the dithered mapping starts from them rather than
  // from the merge's output.
  b.workingImage.pixels.swap(original.pixels);
  ApplyPaletteColors(b.workingImage, b.imageWidth, b.imageHeight, colors, d);
}

void LoadBuiltinPalette(App& app, const BuiltinPalette& palette) {
  SetPaletteColors(app, palette.colors);
  // The loaded-palette switch goes on and generation goes off, so the rerun takes the first branch
  // of RunPaletteStage.
  app.optionFlags = (app.optionFlags | kUseCustomPalette) & ~kUsePalette;
  app.statusMessage = kStatusPaletteLoaded;
  // The old failure reason is cleared so it does not stay next to the new status.
  app.lastFailureReason.clear();
  app.requests.pipelineRequest = kPipelineRerun;
}

}  // namespace kelvaro
