#include "app/palette_files.h"

#include "app/image_files.h"
#include "formats/palette_file.h"
#include "platform/file.h"

namespace kelvaro {

void LoadEnteredPaletteFile(App& app) {
  File file;
  if (!OpenEnteredFile(app, file)) return;
  StatusMessage result = ReadPaletteFile(file, app.palettes.palette, app.params.paletteSize);
  app.statusMessage = result;
  if (result != kStatusPaletteLoaded) return;
  if (app.HasOption(kUseCustomPalette)) app.requests.pipelineRequest = kPipelineRerun;
  // A loaded palette switches the generated one off.
  if (app.HasOption(kUsePalette)) {
    app.optionFlags &= ~kUsePalette;
    app.requests.pipelineRequest = kPipelineRerun;
  }
}

void LoadEnteredColorMapFile(App& app) {
  File file;
  if (!OpenEnteredFile(app, file)) return;
  StatusMessage result = ReadColorMapFile(file, app.palettes.colorMap, app.palettes.colorMapCount);
  app.statusMessage = result;
  if (result != kStatusColorMapLoaded) return;
  if (app.HasOption(kAdjustDepth) && app.HasOption(kUseCustomColorMap))
    app.requests.pipelineRequest = kPipelineRerun;
}

void SaveEnteredPaletteFile(App& app) {
  if (app.enteredFileName.empty()) {
    app.statusMessage = kStatusCanceled;
    return;
  }
  app.statusMessage =
      WritePaletteFile(app.enteredFileName, app.palettes.palette, app.params.paletteSize);
}

}  // namespace kelvaro
