#include "app/palette_files.h"

#include "app/image_files.h"
#include "formats/palette_file.h"
#include "platform/file.h"

namespace kelvaro {

StatusMessage PaletteLoadStatus(PaletteFileError error, StatusMessage loaded) {
  switch (error) {
    case PaletteFileError::kNone:
      return loaded;
    case PaletteFileError::kEmptyFile:
      return kStatusUnrecognizedFile;
    case PaletteFileError::kFileTooLarge:
      return kStatusSizeTooLarge;
    case PaletteFileError::kOpenFailed:
    case PaletteFileError::kWriteFailed:
      break;
  }
  return kStatusCouldNotOpen;
}

StatusMessage PaletteSaveStatus(PaletteFileError error) {
  return error == PaletteFileError::kNone ? kStatusPaletteSaved : kStatusCouldNotOpen;
}

namespace {

// The status of a palette file operation, with the reason of a failure.
void Report(App& app, PaletteFileError error, StatusMessage status) {
  app.statusMessage = status;
  app.lastFailureReason = error == PaletteFileError::kNone ? "" : PaletteFileErrorText(error);
}

}  // namespace

void LoadEnteredPaletteFile(App& app) {
  app.lastFailureReason.clear();
  File file;
  if (!OpenEnteredFile(app, file)) return;
  const PaletteFileError error =
      ReadPaletteFile(file, app.palettes.palette, app.params.paletteSize);
  Report(app, error, PaletteLoadStatus(error, kStatusPaletteLoaded));
  if (error != PaletteFileError::kNone) return;
  if (app.HasOption(kUseCustomPalette)) app.requests.pipelineRequest = kPipelineRerun;
  // A loaded palette switches the generated one off.
  if (app.HasOption(kUsePalette)) {
    app.optionFlags &= ~kUsePalette;
    app.requests.pipelineRequest = kPipelineRerun;
  }
}

void LoadEnteredColorMapFile(App& app) {
  app.lastFailureReason.clear();
  File file;
  if (!OpenEnteredFile(app, file)) return;
  const PaletteFileError error =
      ReadColorMapFile(file, app.palettes.colorMap, app.palettes.colorMapCount);
  Report(app, error, PaletteLoadStatus(error, kStatusColorMapLoaded));
  if (error != PaletteFileError::kNone) return;
  if (app.HasOption(kAdjustDepth) && app.HasOption(kUseCustomColorMap))
    app.requests.pipelineRequest = kPipelineRerun;
}

void SaveEnteredPaletteFile(App& app) {
  app.lastFailureReason.clear();
  if (app.enteredFileName.empty()) {
    app.statusMessage = kStatusCanceled;
    return;
  }
  std::string reason;
  const PaletteFileError error =
      WritePaletteFile(app.enteredFileName, app.palettes.palette, app.params.paletteSize, &reason);
  Report(app, error, PaletteSaveStatus(error));
  // The system's reason says more than "couldn't create the file".
  if (!reason.empty()) app.lastFailureReason += ": " + reason;
}

}  // namespace kelvaro
