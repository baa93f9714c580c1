/*
 * Loads and saves palette and colour-map files named by enteredFileName, then turns the outcome
 * into statusMessage and lastFailureReason. A palette load first tries the headered formats, which
 * are parsed whole through SetPaletteColors; a headerless file is read raw into the palette table.
 * A successful load can switch the generated palette off and request a pipeline rerun. A save
 * picks raw or serialized output from the name.
 */
#include "app/palette_files.h"

#include <algorithm>

#include "app/image_files.h"
#include "app/retro_stages.h"
#include "formats/palette_formats.h"
#include "formats/palette_file.h"
#include "platform/file.h"

namespace kelvaro {

// Open and write failures, and any value not listed, end as "couldn't open".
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
  // Success clears the reason, so a stale one is never shown.
  app.statusMessage = status;
  app.lastFailureReason = error == PaletteFileError::kNone ? "" : PaletteFileErrorText(error);
}

}  // namespace

namespace {

// A palette file with a header (GIMP, JASC), an Adobe table or a hex list: parsed whole, so a
// damaged file changes nothing. Returns false when the file is headerless.
bool LoadPaletteColorsFile(App& app, File& file) {
  // Only the first 16 bytes, or fewer for a short or negative length, go to format detection.
  const int64_t length = file.Length();
  uint8_t head[16] = {};
  file.Seek(0);
  const size_t headSize = file.Read(head, static_cast<size_t>(std::clamp<int64_t>(length, 0, 16)));
  const PaletteFormat format = DetectPaletteFormat(head, headSize, app.enteredFileName);
  if (format == PaletteFormat::kHeaderless) return false;
  std::vector<uint32_t> colors;
  PaletteParseResult result;
  // Checked before allocating, so an oversized file never gets a buffer of its length.
  if (length > kMaxPaletteTextBytes) {
    result.error = PaletteParseError::kFileTooLarge;
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(length, 0)));
    file.Seek(0);
    // Shrunk to what was actually read, so a short read parses only real bytes.
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    result = ParsePaletteColors(format, bytes.data(), bytes.size(), colors);
  }
  if (result.error != PaletteParseError::kNone) {
    app.statusMessage = result.error == PaletteParseError::kFileTooLarge ? kStatusSizeTooLarge
                                                                         : kStatusDataDecodeError;
    app.lastFailureReason = PaletteParseReason(format, result);
    // Returns true because the file was handled: the caller must not reread it as headerless.
    return true;
  }
  SetPaletteColors(app, colors);
  app.statusMessage = kStatusPaletteLoaded;
  return true;
}

}  // namespace

// Headered formats come first; only a file they reject is read as a raw palette of paletteSize
// entries.
void LoadEnteredPaletteFile(App& app) {
  app.lastFailureReason.clear();
  File file;
  if (!OpenEnteredFile(app, file)) return;
  if (LoadPaletteColorsFile(app, file)) {
    // A failed parse has already set its status and leaves the options and pipeline untouched.
    if (app.statusMessage != kStatusPaletteLoaded) return;
  } else {
    const PaletteFileError error =
        ReadPaletteFile(file, app.palettes.palette, app.params.paletteSize);
    Report(app, error, PaletteLoadStatus(error, kStatusPaletteLoaded));
    if (error != PaletteFileError::kNone) return;
    // The raw table is in effect now, so no colour list from a headered load is kept.
    app.palettes.paletteColors.clear();
  }
  // Only a pipeline that uses the custom palette needs a rerun for new colours.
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
  // The map matters only when depth adjustment and the custom colour map are both on.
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
  const PaletteFormat format = PaletteFormatForName(app.enteredFileName);
  // A headerless name writes the raw palette table; any other format is serialized from the
  // current colours.
  if (format == PaletteFormat::kHeaderless) {
    const PaletteFileError error = WritePaletteFile(app.enteredFileName, app.palettes.palette,
                                                    app.params.paletteSize, &reason);
    Report(app, error, PaletteSaveStatus(error));
    // The system's reason says more than "couldn't create the file".
    if (!reason.empty()) app.lastFailureReason += ": " + reason;
    return;
  }
  const std::vector<uint32_t> colors = CurrentPaletteColors(app);
  const std::vector<uint8_t> bytes = SerializePaletteColors(format, colors);
  // An empty serialization means the format refused the colour count, for example 300 colours for
  // an Adobe table.
  if (colors.empty() || bytes.empty()) {
    // Nothing to write, or more colours than an Adobe table holds: the old file stays.
    app.statusMessage = kStatusSizeTooLarge;
    app.lastFailureReason = std::string(PaletteFormatName(format)) +
                            (colors.empty() ? ": the palette is empty"
                                            : ": at most 256 colours, the palette has " +
                                                  std::to_string(colors.size()));
    return;
  }
  const PaletteFileError error = WritePaletteBytes(app.enteredFileName, bytes, &reason);
  Report(app, error, PaletteSaveStatus(error));
  // The system's reason says more than "couldn't create the file".
  if (!reason.empty()) app.lastFailureReason += ": " + reason;
}

}  // namespace kelvaro
