#include "app/image_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/report.h"
#include "formats/bmp.h"
#include "formats/png_decoder.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "platform/file.h"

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
  if (!file.OpenReadOnly(app.enteredFileName, 4 * MaxImagePixels() + (int64_t{1} << 20))) {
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
  int64_t refusedWidth, refusedHeight;
  TakePixelLimitRefusal(refusedWidth, refusedHeight);  // forget refusals of earlier operations
  app.statusMessage = kStatusDataDecodeError;
  const uint16_t signature = file.ReadU16LE();
  StatusMessage result;
  switch (signature) {
    case 0x4D42: {
      int bitCount = 0;
      const BmpReadError error = ReadBmpImage(file, app.buffers, bitCount);
      result = BmpLoadStatus(error);
      if (error != BmpReadError::kNone) app.lastFailureReason = BmpReadErrorText(error);
      if (result == kStatusFileLoaded) app.saveFormat = bitCount;
      break;
    }
    case 0xD8FF: {
      const JpegError jpeg = DecodeJpeg(file, app.buffers, app.jpegDecoder, app.dctBasis);
      result = JpegErrorStatus(jpeg);
      if (result == kStatusFileLoaded) {
        app.saveFormat = kSaveJpeg;
        // A file that ends after some of its scans shows what they hold; say what is missing.
        if (jpeg == JpegError::kPartialImage) file.NoteDamage(JpegErrorText(jpeg));
      } else {
        app.lastFailureReason = JpegErrorText(jpeg);
      }
      break;
    }
    case 0x5089: {
      const PngResult png = DecodePngImage(file, app.buffers, app.pngDecoder);
      result = PngLoadStatus(png);
      if (!png.ok()) app.lastFailureReason = PngResultText(png);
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
    FinishLoad(app, file);
    if (!damage.empty()) ReportFailure(app, app.enteredFileName, damage);
  } else {
    app.statusMessage = result;
    AbandonLoad(file);
    if (TakePixelLimitRefusal(refusedWidth, refusedHeight))
      ReportFailure(app, app.enteredFileName, SizeRefusalReason(refusedWidth, refusedHeight));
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
  AtomicFileWriter out;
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
    StatusMessage result = JpegSaveStatus(error);
    if (error != JpegEncodeError::kNone) {
      app.lastFailureReason = JpegEncodeErrorText(error);
    } else if (!out.Commit()) {
      result = kStatusCouldNotOpen;
      app.lastFailureReason = kCommitFailed;
    }
    if (result != kStatusFileSaved) out.Abandon();
    if (result == kStatusCouldNotOpen && !out.FailureReason().empty())
      ReportFailure(app, app.currentFileName, out.FailureReason());
    app.statusMessage = result;
    return;
  }
  // Anything but 16 and 8 bits (0 before any format was chosen, other numbers from batch mode)
  // is written as 24-bit BMP.
  const int bitCount = (format == kSaveBmp16 || format == kSaveBmp8) ? format : 24;
  const BmpWriteError error =
      WriteBmpImage(out, source, b.imageWidth, b.imageHeight, bitCount, app.palettes.palette.data(),
                    std::clamp(app.params.paletteSize, 1, 256), EightBitPaletteColors(app));
  StatusMessage result = BmpSaveStatus(error);
  if (error != BmpWriteError::kNone) {
    app.lastFailureReason = BmpWriteErrorText(error);
    out.Abandon();
  } else if (!out.Commit()) {
    result = kStatusCouldNotOpen;
    app.lastFailureReason = kCommitFailed;
    if (!out.FailureReason().empty()) ReportFailure(app, app.currentFileName, out.FailureReason());
  }
  app.statusMessage = result;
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
