// Opening image files: format recognition by the first two bytes, and the saving side.
#pragma once

#include <string>

#include "app/app.h"
#include "formats/bmp.h"
#include "formats/gif_encoder.h"
#include "formats/png_decoder.h"
#include "formats/png_encoder.h"
#include "jpeg/jpeg_encoder.h"

namespace kelvaro {

class File;

// Opens the file named by enteredFileName for reading (read-only, never created; a FIFO or
// device is read to its end). An empty name sets "Canceled.", a file that cannot be opened
// "Error: couldn't open file" with the reason on the error stream; both return false.
bool OpenEnteredFile(App& app, File& file);

// Loads the file named by enteredFileName into the image; the outcome is in statusMessage, the
// codec's reason for a failure in lastFailureReason.
void LoadImageFile(App& app);

// The names of the image files the loader reads, by extension (case-insensitive), in the order
// the file list and F3/F4 group them.
inline constexpr const char* kImageFilePatterns[] = {"*.bmp", "*.jpg",  "*.jpeg",
                                                     "*.jpe", "*.jfif", "*.png", "*.gif"};
bool IsImageFileName(const std::string& name);

// Opens `path` as File, Open would; a folder opens its first image file by name (and F3/F4 then
// step through that folder). A folder with no image file says "Error: couldn't open file" and
// names the reason on the error stream; the image stays.
void OpenImageOrFolder(App& app, const std::string& path);

// Writes the image (or the colour stages' result) to currentFileName in the format its extension
// names (SaveFormatForName), else in saveFormat; the outcome is in statusMessage, the codec's
// reason for a failure in lastFailureReason. When the extension overrides a chosen format, the
// window's status line says "Saved: name chose format." and batch mode writes a line on stderr.
void SaveImageFile(App& app);
// The format a save to `name` writes: the one its extension names (.png, .gif, .bmp, .jpg,
// .jpeg, .jpe, in any case), else `chosen`. A .bmp name keeps a chosen BMP depth (8, 16, 24).
int SaveFormatForName(const std::string& name, int chosen);
// The format in words, for messages: "PNG", "GIF", "JPEG", "8-bit BMP", "16-bit BMP",
// "24-bit BMP" (any other number is written as 24-bit BMP).
std::string SaveFormatText(int format);
// The folder of the current file: where it was loaded from or last saved to (absolute), or the
// current folder when nothing was loaded or saved.
std::string CurrentFileFolder(const App& app);
// Where " Save" writes: the current file's name in the folder it came from.
std::string CurrentFilePath(const App& app);

// The save half of the SAVE prompt, with enteredFileName as the typed name.
void SaveEnteredFile(App& app);

// The status message the user sees for each codec outcome. Every load failure is "Error: data
// decode error"; a save that cannot get its memory is "Error: size is too large", a refused
// write "Error: couldn't open file".
StatusMessage BmpLoadStatus(BmpReadError error);
StatusMessage PngLoadStatus(const PngResult& result);
StatusMessage BmpSaveStatus(BmpWriteError error);
StatusMessage JpegSaveStatus(JpegEncodeError error);
StatusMessage PngSaveStatus(PngWriteError error);
StatusMessage GifSaveStatus(GifWriteError error);

}  // namespace kelvaro
