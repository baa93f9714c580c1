#include "app/image_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/report.h"
#include "formats/bmp.h"
#include "formats/png_decoder.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "platform/atomic_file_writer.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace kelvaro {

namespace {

// The absolute folder of a file name: its own folder part, taken from the current folder when
// relative; the current folder for a bare name.
std::string FolderOfName(const std::string& name) {
  const std::string folder = FolderOf(name);
  if (folder[0] == '/') return folder;
  return folder == "." ? CurrentFolder() : JoinPath(CurrentFolder(), folder);
}

void FinishLoad(App& app, File& file) {
  app.statusMessage = kStatusFileLoaded;
  app.currentFileName = app.enteredFileName;
  app.currentFileFolder = FolderOfName(app.enteredFileName);
  file.Close();
}

void AbandonLoad(File& file) { file.Close(); }

// The writer's temporary file could not take the place of the target.
constexpr const char* kCommitFailed = "couldn't replace the file";

// Ends a save whose encoder ended in `result`: puts the file in place when the encoder
// succeeded, and says on the error stream why the writer failed ("No space left on device"), or
// how many other hard links of a replaced file keep its old content.
void FinishSave(App& app, AtomicFileWriter& out, StatusMessage result) {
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
  StatusMessage result;
  SizeRefusal refused;  // a size the codec refused for the pixel limit
  switch (signature) {
    case 0x4D42: {
      int bitCount = 0;
      const BmpReadResult bmp = ReadBmpImage(file, app.buffers, bitCount);
      result = BmpLoadStatus(bmp.error);
      if (bmp.error != BmpReadError::kNone) app.lastFailureReason = BmpReadResultText(bmp);
      refused = bmp.refused;
      if (result == kStatusFileLoaded) app.saveFormat = bitCount;
      break;
    }
    case 0xD8FF: {
      const JpegResult decoded = DecodeJpeg(file, app.buffers, app.jpegDecoder, app.dctBasis);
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
      const PngResult png = DecodePngImage(file, app.buffers, app.pngDecoder);
      result = PngLoadStatus(png);
      if (!png.ok()) app.lastFailureReason = PngResultText(png);
      refused = png.refused;
      break;
    }
    default:
      app.statusMessage = kStatusUnrecognizedFile;
      AbandonLoad(file);
      return;
  }
  if (result == kStatusFileLoaded) {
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
    FinishLoad(app, file);
    if (!damage.empty()) ReportFailure(app, app.enteredFileName, damage);
  } else {
    app.statusMessage = result;
    AbandonLoad(file);
    if (refused.Refused()) ReportFailure(app, app.enteredFileName, SizeRefusalText(refused));
  }
}

void SaveImageFile(App& app) {
  app.lastFailureReason.clear();
  const int format = app.saveFormat;
  if (format == kSaveBmp8) {
    // An 8-bit file needs a palette of 1 to 256 entries that a palette stage has applied;
    // anything else would write a picture the user never saw.
    const int entries = app.params.paletteSize;
    if (!app.HasOption(kUsePalette | kUseCustomPalette) || entries < 1 || entries > 256) {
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
  if (format == kSaveJpeg) {
    app.params.jpegQuality = ClampJpegQuality(app.params.jpegQuality);
    const JpegEncodeError error = EncodeJpeg(out, source, b.imageWidth, b.imageHeight,
                                             app.params.jpegQuality, app.jpegEncoder, app.dctBasis);
    if (error != JpegEncodeError::kNone) app.lastFailureReason = JpegEncodeErrorText(error);
    FinishSave(app, out, JpegSaveStatus(error));
    return;
  }
  // Anything but 16 and 8 bits (0 before any format was chosen, other numbers from batch mode)
  // is written as 24-bit BMP.
  const int bitCount = (format == kSaveBmp16 || format == kSaveBmp8) ? format : 24;
  const BmpWriteError error =
      WriteBmpImage(out, source, b.imageWidth, b.imageHeight, bitCount, app.palettes.palette.data(),
                    std::clamp(app.params.paletteSize, 1, 256));
  if (error != BmpWriteError::kNone) app.lastFailureReason = BmpWriteErrorText(error);
  FinishSave(app, out, BmpSaveStatus(error));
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

std::string CurrentFileFolder(const App& app) {
  return app.currentFileFolder.empty() ? FolderOfName(app.currentFileName) : app.currentFileFolder;
}

std::string CurrentFilePath(const App& app) {
  if (app.currentFileFolder.empty() || app.currentFileName.empty() || app.currentFileName[0] == '/')
    return app.currentFileName;
  return JoinPath(CurrentFileFolder(app), BaseName(app.currentFileName));
}

}  // namespace kelvaro
