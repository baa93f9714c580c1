#include "app/image_files.h"

#include <algorithm>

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
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return CurrentFolder();
  std::string folder = slash == 0 ? "/" : name.substr(0, slash);
  return folder[0] == '/' ? folder : JoinPath(CurrentFolder(), folder);
}

void FinishLoad(App& app, File& file) {
  app.statusMessage = kStatusFileLoaded;
  app.currentFileName = app.enteredFileName;
  app.currentFileFolder = FolderOfName(app.enteredFileName);
  file.Close();
}

void AbandonLoad(File& file) { file.Close(); }

}  // namespace

bool OpenEnteredFile(App& app, File& file) {
  if (app.enteredFileName.empty()) {
    app.statusMessage = kStatusCanceled;
    return false;
  }
  if (!file.Open(app.enteredFileName)) {
    app.statusMessage = kStatusCouldNotOpen;
    return false;
  }
  return true;
}

void LoadImageFile(App& app) {
  File file;
  if (!OpenEnteredFile(app, file)) return;
  app.statusMessage = kStatusDataDecodeError;
  const uint16_t signature = file.ReadU16LE();
  StatusMessage result;
  switch (signature) {
    case 0x4D42: {
      int bitCount = 0;
      result = ReadBmpImage(file, app.buffers, bitCount);
      if (result == kStatusFileLoaded) app.saveFormat = bitCount;
      break;
    }
    case 0xD8FF:
      result = DecodeJpegImage(file, app.buffers, app.jpegDecoder, app.dctBasis);
      if (result == kStatusFileLoaded) app.saveFormat = kSaveJpeg;
      break;
    case 0x5089:
      result = DecodePngImage(file, app.buffers, app.pngDecoder);
      break;
    default:
      app.statusMessage = kStatusUnrecognizedFile;
      AbandonLoad(file);
      return;
  }
  if (result == kStatusFileLoaded) {
    FinishLoad(app, file);
  } else {
    app.statusMessage = result;
    AbandonLoad(file);
  }
}

void SaveImageFile(App& app) {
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
    app.statusMessage = kStatusCouldNotOpen;
    return;
  }
  const ImageBuffers& b = app.buffers;
  const bool staged = app.HasOption(kStageSwitches);
  const ImageBuffer& source = (staged || format == kSaveBmp8) ? b.workingImage : b.image;
  if (format == kSaveJpeg) {
    app.params.jpegQuality = ClampJpegQuality(app.params.jpegQuality);
    StatusMessage result = EncodeJpeg(out, source, b.imageWidth, b.imageHeight,
                                      app.params.jpegQuality, app.jpegEncoder, app.dctBasis);
    if (result == kStatusFileSaved && !out.Commit()) result = kStatusCouldNotOpen;
    if (result != kStatusFileSaved) out.Abandon();
    app.statusMessage = result;
    return;
  }
  // Anything but 16 and 8 bits (0 before any format was chosen, other numbers from batch mode)
  // is written as 24-bit BMP.
  const int bitCount = (format == kSaveBmp16 || format == kSaveBmp8) ? format : 24;
  bool ok = WriteBmpImage(out, source, b.imageWidth, b.imageHeight, bitCount,
                          app.palettes.palette.data(), std::clamp(app.params.paletteSize, 1, 256));
  ok = ok && out.Commit();
  app.statusMessage = ok ? kStatusFileSaved : kStatusCouldNotOpen;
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

std::string BaseName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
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
