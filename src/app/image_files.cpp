#include "app/image_files.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/animation.h"
#include "app/photo_files.h"
#include "app/report.h"
#include "app/undo.h"
#include "formats/bmp.h"
#include "formats/gif_decoder.h"
#include "formats/gif_encoder.h"
#include "formats/png_decoder.h"
#include "formats/png_encoder.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "platform/atomic_file_writer.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/platform.h"

namespace kelvaro {

namespace {

// The absolute folder of a file name: its own folder part, taken from the current folder when
// relative; the current folder for a bare name.
std::string FolderOfName(const std::string& name) {
  const std::string folder = FolderOf(name);
  if (folder[0] == '/') return folder;
  return folder == "." ? CurrentFolder() : JoinPath(CurrentFolder(), folder);
}

// File sizes as the status line gives them: bytes, then KB and MB (of 1024) to one decimal.
std::string FileSizeText(int64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

// How long the line about a newly opened file stays (unless a key comes first).
constexpr double kLoadInfoSeconds = 3.0;

void FinishLoad(App& app, File& file, const std::string& format) {
  app.statusMessage = kStatusFileLoaded;
  const std::string before = JoinPath(CurrentFileFolder(app), BaseName(app.currentFileName));
  app.currentFileName = app.enteredFileName;
  app.currentFileFolder = FolderOfName(app.enteredFileName);
  const std::string after = JoinPath(app.currentFileFolder, BaseName(app.currentFileName));
  // Opening another file starts a fresh view; a reload of the same file keeps the view.
  app.requests.freshView = before != after ? 1 : 0;
  app.imageChanged = false;
  // A reload (the benchmark reloads at every frame) has nothing new to say.
  if (app.requests.freshView) {
    app.loadInfo = BaseName(app.currentFileName) + "  " + std::to_string(app.buffers.imageWidth) +
                   " x " + std::to_string(app.buffers.imageHeight) + "  " + format + "  " +
                   FileSizeText(file.Length());
    app.loadInfoUntil = app.platform ? app.platform->Timer() + kLoadInfoSeconds : 0;
  }
  file.Close();
}

void AbandonLoad(File& file) { file.Close(); }

// Reads the rest of the file (after "GI") and decodes the first frame; on success the image
// holds it, on failure the old image stays. A frame whose data end early loads with what it
// holds and the damage noted.
StatusMessage LoadGifImage(App& app, File& file) {
  std::vector<uint8_t> bytes;
  try {
    const int64_t length = file.Length();
    bytes.resize(length > 2 ? static_cast<size_t>(length) : 2);
  } catch (const std::bad_alloc&) {
    app.lastFailureReason = GifErrorText(GifError::kOutOfMemory);
    return kStatusSizeTooLarge;
  }
  bytes[0] = 'G';
  bytes[1] = 'I';
  bytes.resize(2 + file.Read(bytes.data() + 2, bytes.size() - 2));
  GifStill still;
  const GifError error = DecodeGifStill(bytes.data(), bytes.size(), still, app.buffers.pixelLimit);
  if (error == GifError::kNone && !AllocateImage(app.buffers, still.width, still.height)) {
    app.lastFailureReason = GifErrorText(GifError::kOutOfMemory);
    return kStatusDataDecodeError;
  }
  if (error != GifError::kNone) {
    app.lastFailureReason = GifErrorText(error);
    return kStatusDataDecodeError;
  }
  for (int r = 0; r < still.height; ++r) {
    std::memcpy(app.buffers.image.Row(r),
                still.canvas.data() + static_cast<size_t>(r) * static_cast<size_t>(still.width),
                static_cast<size_t>(still.width) * 4);
  }
  if (!still.damage.empty()) file.NoteDamage(still.damage);
  KeepAnimation(app, std::move(bytes), still.animated);
  return kStatusFileLoaded;
}

// The writer's temporary file could not take the place of the target.
constexpr const char* kCommitFailed = "couldn't replace the file";
constexpr const char* kGifNeedsPalette =
    "a GIF needs a palette stage (+palette or +custompal) of 1 to 256 colours";

// The palette stage's palette while a palette stage is on, for the writers that can use it.
PngPalette StagePalette(const App& app) {
  if (!app.HasOption(kUsePalette | kUseCustomPalette)) return {};
  return {app.palettes.palette.data(), app.params.paletteSize};
}

// Says so when the name's extension, not the chosen format, decided what was written: on the
// status line in the window, on stderr in batch mode (where the status stays "File saved.").
void NoteFormatChosenByName(App& app, int written) {
  const int chosen = app.saveFormat;
  if (!app.saveFormatChosen || chosen == kSaveUnset || written == chosen) return;
  if (written == kSaveBmp24 && SaveFormatText(chosen) == SaveFormatText(written)) return;
  if (app.batch.batchMode) {
    if (app.platform)
      app.platform->ErrorLine("kelvaro: " + app.currentFileName + ": written as " +
                              SaveFormatText(written) + " as its name says, not as the chosen " +
                              SaveFormatText(chosen));
  } else {
    app.statusMessage = kStatusSavedByName;
  }
}

// Ends a save whose encoder ended in `result`: puts the file in place when the encoder
// succeeded, and says on the error stream why the writer failed ("No space left on device"), or
// how many other hard links of a replaced file keep its old content; a finished save notes a
// format its name chose and clears imageChanged.
void FinishSave(App& app, AtomicFileWriter& out, StatusMessage result, int format) {
  if (result == kStatusFileSaved && !out.Commit()) {
    result = kStatusCouldNotOpen;
    app.lastFailureReason = kCommitFailed;
  }
  if (result != kStatusFileSaved) {
    out.Abandon();
    if (!out.FailureReason().empty()) ReportFailure(app, app.currentFileName, out.FailureReason());
  } else if (const int others = out.OtherNamesKeepingOldContent(); others > 0) {
    ReportFailure(app, app.currentFileName,
                  "saved as a new file; " + std::to_string(others) + " other hard link" +
                      (others == 1 ? " keeps" : "s keep") +
                      " the old content (KELVARO_KEEP_LINKS=1 rewrites every link)");
  }
  app.statusMessage = result;
  if (result == kStatusFileSaved) {
    NoteFormatChosenByName(app, format);
    app.imageChanged = false;
  }
}

// The PNG and GIF writers: the codec's outcome, the commit, and the status.
void SaveIndexedOrPng(App& app, AtomicFileWriter& out, int format, const ImageBuffer& source) {
  const ImageBuffers& b = app.buffers;
  StatusMessage result;
  if (format == kSaveGif) {
    const GifWriteError error = WriteGifImage(out, source, b.imageWidth, b.imageHeight,
                                              app.palettes.palette.data(), app.params.paletteSize);
    result = GifSaveStatus(error);
    if (error != GifWriteError::kNone) app.lastFailureReason = GifWriteErrorText(error);
  } else {
    const PngWriteError error =
        WritePngImage(out, source, b.imageWidth, b.imageHeight, StagePalette(app));
    result = PngSaveStatus(error);
    if (error != PngWriteError::kNone) app.lastFailureReason = PngWriteErrorText(error);
  }
  FinishSave(app, out, result, format);
}

}  // namespace

StatusMessage BmpLoadStatus(BmpReadError error) {
  return error == BmpReadError::kNone ? kStatusFileLoaded : kStatusDataDecodeError;
}

StatusMessage PngLoadStatus(const PngResult& result) {
  return result.ok() ? kStatusFileLoaded : kStatusDataDecodeError;
}

StatusMessage BmpSaveStatus(BmpWriteError error) {
  switch (error) {
    case BmpWriteError::kNone:
      return kStatusFileSaved;
    case BmpWriteError::kOutOfMemory:
      return kStatusSizeTooLarge;
    case BmpWriteError::kWriteFailed:
      break;
  }
  return kStatusCouldNotOpen;
}

StatusMessage PngSaveStatus(PngWriteError error) {
  switch (error) {
    case PngWriteError::kNone:
      return kStatusFileSaved;
    case PngWriteError::kBadSize:
    case PngWriteError::kOutOfMemory:
      return kStatusSizeTooLarge;
    case PngWriteError::kWriteFailed:
      break;
  }
  return kStatusCouldNotOpen;
}

int SaveFormatForName(const std::string& name, int chosen) {
  const std::string base = BaseName(name);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) return chosen;
  std::string ext = base.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == "png") return kSavePng;
  if (ext == "gif") return kSaveGif;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return kSaveJpeg;
  if (ext == "bmp")
    return chosen == kSaveBmp8 || chosen == kSaveBmp16 || chosen == kSaveBmp24 ? chosen
                                                                               : kSaveBmp24;
  return chosen;
}

std::string SaveFormatText(int format) {
  switch (format) {
    case kSavePng:
      return "PNG";
    case kSaveGif:
      return "GIF";
    case kSaveJpeg:
      return "JPEG";
    case kSaveBmp8:
      return "8-bit BMP";
    case kSaveBmp16:
      return "16-bit BMP";
    default:
      return "24-bit BMP";
  }
}

StatusMessage GifSaveStatus(GifWriteError error) {
  switch (error) {
    case GifWriteError::kNone:
      return kStatusFileSaved;
    case GifWriteError::kBadPalette:
      return kStatusNeedPalette;
    case GifWriteError::kBadSize:
    case GifWriteError::kOutOfMemory:
      return kStatusSizeTooLarge;
    case GifWriteError::kWriteFailed:
      break;
  }
  return kStatusCouldNotOpen;
}

StatusMessage JpegSaveStatus(JpegEncodeError error) {
  switch (error) {
    case JpegEncodeError::kNone:
      return kStatusFileSaved;
    case JpegEncodeError::kBadSize:
    case JpegEncodeError::kSideTooLarge:
    case JpegEncodeError::kOutOfMemory:
      return kStatusSizeTooLarge;
    case JpegEncodeError::kWriteFailed:
      break;
  }
  return kStatusCouldNotOpen;
}

bool OpenEnteredFile(App& app, File& file) {
  if (app.enteredFileName.empty()) {
    app.statusMessage = kStatusCanceled;
    return false;
  }
  // A stream (FIFO, device) is read into memory up to the size of a 32-bit image at the pixel
  // limit, plus room for headers.
  if (!file.OpenReadOnly(app.enteredFileName, 4 * app.buffers.pixelLimit + (int64_t{1} << 20))) {
    ReportFailure(app, app.enteredFileName,
                  errno == EFBIG ? "the stream is longer than an image at the pixel limit (" +
                                       std::string(kMaxPixelsVariable) + ")"
                                 : std::string(std::strerror(errno)));
    app.statusMessage = kStatusCouldNotOpen;
    return false;
  }
  return true;
}

void LoadImageFile(App& app) {
  app.lastFailureReason.clear();
  File file;
  if (!OpenEnteredFile(app, file)) return;
  app.statusMessage = kStatusDataDecodeError;
  const uint16_t signature = file.ReadU16LE();
  // The decoders allocate a new image before they write a pixel, so the old one is set aside
  // for the undo history rather than copied; it comes back when no new image was allocated.
  ImageBefore before = SetImageAside(app);
  StatusMessage result = kStatusUnrecognizedFile;
  std::string format;
  SizeRefusal refused;  // a size the codec refused for the pixel limit
  bool recognized = true;
  switch (signature) {
    case 0x4D42: {
      int bitCount = 0;
      const BmpReadResult bmp = ReadBmpImage(file, app.buffers, bitCount, app.codecThreads);
      result = BmpLoadStatus(bmp.error);
      if (bmp.error != BmpReadError::kNone) app.lastFailureReason = BmpReadResultText(bmp);
      refused = bmp.refused;
      if (result == kStatusFileLoaded) app.saveFormat = bitCount;
      format = "BMP " + std::to_string(bitCount) + "-bit";
      break;
    }
    case 0xD8FF: {
      format = "JPEG";
      const JpegResult decoded = DecodeJpeg(file, app.buffers, app.jpegDecoder, app.dctBasis,
                                             JpegDecodePath::kFast, app.codecThreads);
      const JpegError jpeg = decoded.error;
      result = JpegErrorStatus(jpeg);
      refused = decoded.refused;
      if (result == kStatusFileLoaded) {
        app.saveFormat = kSaveJpeg;
        // A file that ends after some of its scans shows what they hold; say what is missing.
        if (jpeg == JpegError::kPartialImage) file.NoteDamage(JpegErrorText(jpeg));
      } else {
        app.lastFailureReason = JpegResultText(decoded);
      }
      break;
    }
    case 0x5089: {
      format = "PNG";
      const PngResult png = DecodePngImage(file, app.buffers, app.pngDecoder, PngDecoderKind::kFast,
                                           app.codecThreads);
      result = PngLoadStatus(png);
      if (!png.ok()) app.lastFailureReason = PngResultText(png);
      refused = png.refused;
      if (result == kStatusFileLoaded) app.saveFormat = kSavePng;
      break;
    }
    case 0x4947:
      format = "GIF";
      result = LoadGifImage(app, file);
      if (result == kStatusFileLoaded) app.saveFormat = kSaveGif;
      break;
    default:
      recognized = false;
      break;
  }
  FinishImageStep(app, UndoOperation::kLoad, before, true);
  if (!recognized) {
    app.statusMessage = kStatusUnrecognizedFile;
    AbandonLoad(file);
    return;
  }
  if (result == kStatusFileLoaded) {
    TakeLoadedPhotoMetadata(app, signature == 0xD8FF);
    std::string damage = file.Damage();
    const int w = app.buffers.imageWidth, h = app.buffers.imageHeight;
    if (damage.empty() && (w < 1 || h < 1)) {
      damage = "the image has a side of 0 (" + std::to_string(w) + " x " + std::to_string(h) +
               "); it is shown as 1 pixel";
    }
    if (!damage.empty() && app.batch.strict) {
      // A strict run takes a file that ended early or is damaged for a failed load.
      app.lastFailureReason = damage;
      ReportFailure(app, app.enteredFileName, damage + " (refused by --strict)");
      app.statusMessage = kStatusDataDecodeError;
      AbandonLoad(file);
      return;
    }
    FinishLoad(app, file, format);
    app.saveFormatChosen = false;  // the load's format is the file's, not the user's choice
    if (signature != 0x4947) ForgetAnimation(app);
    if (!damage.empty()) ReportFailure(app, app.enteredFileName, damage);
  } else {
    app.statusMessage = result;
    AbandonLoad(file);
    if (refused.Refused()) ReportFailure(app, app.enteredFileName, SizeRefusalText(refused));
  }
}

namespace {

// The 8-bit colours of the palette's first paletteSize entries when all of them are known
// (palette files with headers, built-in and refined palettes); null otherwise.
const uint32_t* EightBitPaletteColors(const App& app) {
  const std::vector<uint32_t>& colors = app.palettes.paletteColors;
  const int entries = std::clamp(app.params.paletteSize, 1, 256);
  return static_cast<int>(colors.size()) >= entries ? colors.data() : nullptr;
}

}  // namespace

void SaveImageFile(App& app) {
  app.lastFailureReason.clear();
  const int format = SaveFormatForName(app.currentFileName, app.saveFormat);
  if (format == kSaveBmp8 || format == kSaveGif) {
    // An 8-bit file needs a palette of 1 to 256 entries that a palette stage has applied;
    // anything else would write a picture the user never saw.
    const int entries = app.params.paletteSize;
    if (!app.HasOption(kUsePalette | kUseCustomPalette) || entries < 1 || entries > 256) {
      if (format == kSaveGif) app.lastFailureReason = kGifNeedsPalette;
      app.statusMessage = kStatusNeedPalette;
      return;
    }
  }
  AtomicFileWriter out({app.keepHardLinks ? HardLinkSaving::kRewriteInPlace
                                           : HardLinkSaving::kReplace});
  if (!out.Open(CurrentFilePath(app))) {
    ReportFailure(app, app.currentFileName, out.FailureReason());
    app.statusMessage = kStatusCouldNotOpen;
    return;
  }
  const ImageBuffers& b = app.buffers;
  const bool staged = app.HasOption(kStageSwitches);
  const ImageBuffer& source = (staged || format == kSaveBmp8) ? b.workingImage : b.image;
  if (format == kSavePng || format == kSaveGif) {
    SaveIndexedOrPng(app, out, format, source);
    return;
  }
  if (format == kSaveJpeg) {
    app.params.jpegQuality = ClampJpegQuality(app.params.jpegQuality);
    const JpegEncodeError error =
        EncodeJpeg(out, source, b.imageWidth, b.imageHeight, app.params.jpegQuality,
                   app.jpegEncoder, app.dctBasis, PhotoSaveExtras(app), app.codecThreads);
    if (error != JpegEncodeError::kNone) app.lastFailureReason = JpegEncodeErrorText(error);
    FinishSave(app, out, JpegSaveStatus(error), format);
    return;
  }
  // Anything but 16 and 8 bits (0 before any format was chosen, other numbers from batch mode)
  // is written as 24-bit BMP.
  const int bitCount = (format == kSaveBmp16 || format == kSaveBmp8) ? format : 24;
  const BmpWriteError error =
      WriteBmpImage(out, source, b.imageWidth, b.imageHeight, bitCount, app.palettes.palette.data(),
                    std::clamp(app.params.paletteSize, 1, 256), EightBitPaletteColors(app),
                    app.codecThreads);
  if (error != BmpWriteError::kNone) app.lastFailureReason = BmpWriteErrorText(error);
  FinishSave(app, out, BmpSaveStatus(error), format);
}

void SaveEnteredFile(App& app) {
  if (app.enteredFileName.empty()) {
    app.statusMessage = kStatusCanceled;
    return;
  }
  app.currentFileName = app.enteredFileName;
  app.currentFileFolder = FolderOfName(app.enteredFileName);
  SaveImageFile(app);
}

bool IsImageFileName(const std::string& name) {
  for (const char* pattern : kImageFilePatterns) {
    if (WildcardMatch(pattern, name)) return true;
  }
  return false;
}

void OpenImageOrFolder(App& app, const std::string& path) {
  const std::string folder = ResolveFolder(CurrentFolder(), path);
  if (folder.empty() || path.empty()) {
    app.enteredFileName = path;
    LoadImageFile(app);
    return;
  }
  // The folder's first image by name; F3/F4 then step through the folder from there.
  for (const std::string& name : ListFolder(folder, "*")) {
    if (!IsImageFileName(name)) continue;
    app.enteredFileName = JoinPath(folder, name);
    LoadImageFile(app);
    return;
  }
  app.lastFailureReason = "the folder holds no image file";
  ReportFailure(app, folder, app.lastFailureReason);
  app.statusMessage = kStatusCouldNotOpen;
}

std::string CurrentFileFolder(const App& app) {
  return app.currentFileFolder.empty() ? FolderOfName(app.currentFileName) : app.currentFileFolder;
}

std::string CurrentFilePath(const App& app) {
  if (app.currentFileFolder.empty() || app.currentFileName.empty() || app.currentFileName[0] == '/')
    return app.currentFileName;
  return JoinPath(CurrentFileFolder(app), BaseName(app.currentFileName));
}

}  // namespace kelvaro
