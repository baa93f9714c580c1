/*
 * Brings the program up and keeps its screen and its settings file in step. StartUp reads the
 * arguments and the environment, then either fixes an 800x600 batch screen or reads KELVARO.INI
 * and sets the mode. Only once the pixel limit is accepted does it allocate the image and the
 * BackBuffer and set the starting parameters. The settings file is a set of lines keyed by their
 * first four bytes, each followed by a number, and it is always written whole from
 * kSettingsTemplate through an atomic rename. ChangeScreenMode follows each mode set with
 * SetUpScreen and a new BackBuffer, while TestScreenMode restores the previous mode afterwards.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdlib>

#include "app/batch.h"
#include "app/image_files.h"
#include "app/report.h"
#include "app/undo.h"
#include "core/parallel.h"
#include "pipeline/view.h"
#include "platform/atomic_file_writer.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/framebuffer_platform.h"
#include "platform/platform.h"

namespace kelvaro {

// Lines starting with four quotes match no key, so ReadSettingsFile skips them. WriteSettingsFile
// rewrites only the lines that begin with mode, cdep and auto.
const char* const kSettingsTemplate[20] = {
    "'''' settings file for KELVARO",
    "''''",
    "'''' screen modes:",
    "''''",
    "''''    13 - 320x200    14 - 320x240    15 - 400x300",
    "''''    16 - 512x384    17 - 640x400    18 - 640x480",
    "''''    19 - 800x600    20 - 1024x768   21 - 1280x1024",
    "''''",
    "'''' or specify custom mode with 8 digits eg. 11520864",
    "''''",
    "mode = 19",
    "",
    "'''' color depth: 8,15,16,24 or 32",
    "''''",
    "cdep = 32",
    "",
    "'''' auto resize: fit a newly opened image larger than the screen, 1 on, 0 off",
    "''''",
    "auto = 1",
    "",
};

namespace {

constexpr std::array<uint32_t, 16> kUiColorTable = {
    0x000000, 0x404040, 0x808080, 0xC0C0C0, 0x000040, 0x80C080, 0xC08080, 0x8080C0,
    0xC0A080, 0xC060C0, 0xC000C0, 0,        0,        0,        0,        0};

}  // namespace

namespace {

// Where the program keeps a file of its own when nothing else says so.
std::string DataFolder(const App& app) {
  // The program folder is used when it is writable or when no config folder is known; otherwise
  // the config folder is used.
  if (app.configFolder.empty() || FolderWritable(app.programFolder)) return app.programFolder;
  return app.configFolder;
}

}  // namespace

std::string SettingsFilePath(const App& app) {
  const std::string beside = JoinPath(app.programFolder, "KELVARO.INI");
  // A KELVARO.INI beside the program is used whenever it exists, even if that folder is not
  // writable. Otherwise the path follows DataFolder.
  if (FileExists(beside)) return beside;
  return JoinPath(DataFolder(app), "KELVARO.INI");
}

std::string ClipboardFilePath(const App& app) {
  // An explicitly set clipboard file always overrides the default location.
  if (!app.clipboardFile.empty()) return app.clipboardFile;
  return JoinPath(DataFolder(app), "KELVARO.TMP");
}

std::string FormatNumber(long long value) {
  // Non-negative numbers get a leading space and negative ones their minus sign, so 5 gives " 5"
  // and -5 gives "-5".
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

void SetDefaultPalette(Platform& platform) {
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry e = DefaultPaletteEntry(i);
    platform.SetPaletteEntry(i, e.red, e.green, e.blue);
  }
}

uint32_t UiColor(const App& app, UiColorRole role) {
  // role & 15 keeps the index inside the 16-entry table whatever the role value is. The stored
  // colour is then converted for the current depth.
  return DrawingColor(app.screen.screenDepth, app.uiColors[static_cast<size_t>(role & 15)]);
}

int32_t ReadSettingsNumber(File& file) {
  // The value wraps at 32 bits, so the arithmetic is unsigned.
  uint32_t value = 0;
  // Bytes before the first digit, such as " = ", are skipped. Reading stops at the first non-digit
  // after the digits, at CR, or at end of file, and that byte is consumed. A line with no digits
  // yields 0, and "mode = 11520864" yields 11520864.
  bool anyDigit = false;
  for (;;) {
    if (file.AtEnd()) return static_cast<int32_t>(value);
    uint8_t b = file.ReadByte();
    if (b == 0x0D) return static_cast<int32_t>(value);
    if (b >= '0' && b <= '9') {
      value = value * 10u + static_cast<uint32_t>(b - '0');
      anyDigit = true;
    } else if (anyDigit) {
      return static_cast<int32_t>(value);
    }
  }
}

namespace {

// Writes the template as a whole file: a temporary file renamed into place, so that another run
// starting at the same moment reads either no file or the complete template, never a part.
void WriteSettingsTemplate(const std::string& path) {
  // The folders are made first, so a first run can write into a fresh config folder. If the file
  // cannot be opened, no file is left behind.
  MakeFolders(FolderOf(path));
  AtomicFileWriter out;
  if (!out.Open(path)) return;
  for (const char* line : kSettingsTemplate) {
    std::string text = std::string(line) + "\r\n";
    out.Write(text.data(), text.size());
  }
  // Commit performs the rename into place; its result is not checked here.
  out.Commit();
}

}  // namespace

void ReadSettingsFile(App& app, const std::string& path) {
  File file;
  if (!file.OpenReadOnly(path)) {
    // A missing file gets the template; one that exists but cannot be read is left alone.
    if (!FileExists(path)) WriteSettingsTemplate(path);
    return;
  }
  // An empty file is also replaced by the template, and nothing is read from it.
  if (file.Length() == 0) {
    file.Close();
    WriteSettingsTemplate(path);
    return;
  }
  for (;;) {
    // The first four bytes of each line pick the key. After a matched number, or when no key
    // matches, the rest of the line up to LF is skipped.
    char key[4];
    file.Read(key, 4);
    if (std::string(key, 4) == "mode") app.settings.modeNumber = ReadSettingsNumber(file);
    if (std::string(key, 4) == "cdep") app.screen.screenDepth = ReadSettingsNumber(file);
    // auto and orie treat any non-zero number as on.
    if (std::string(key, 4) == "auto") app.settings.autoResize = ReadSettingsNumber(file) != 0;
    if (std::string(key, 4) == "orie") app.photo.applyOrientation = ReadSettingsNumber(file) != 0;
    if (std::string(key, 4) == "undo") app.settings.undoMegabytes = ReadSettingsNumber(file);
    for (;;) {
      // End of file during the skip is the only way out of the outer loop.
      if (file.AtEnd()) return;
      if (file.ReadByte() == 0x0A) break;
    }
  }
}

void SetScreenColors(App& app) {
  // On an 8-bit screen the hardware palette is reset to its defaults before the UI colours are
  // derived for that depth.
  if (app.screen.screenDepth == 8) SetDefaultPalette(*app.platform);
  app.uiColors = ScreenUiColors(app.screen.screenDepth, kUiColorTable);
}

void SetPixelFormat(App& app) {
  ScreenInfo& s = app.screen;
  s.bytesPerPixel = BytesPerPixelOf(s.screenDepth);
  // The pitch is width times bytes per pixel, with no row padding. Example: 800 wide at 4 bytes
  // gives 3200, and CopyBackBuffer copies the height times this.
  s.pitch = s.bytesPerPixel * s.screenWidth;
  SetScreenColors(app);
}

namespace {

// Text grid and cell height after a mode set.
void SetTextGridForScreen(App& app, int width, int height) {
  Platform& p = *app.platform;
  // Screens taller than 400 get a grid of 8x16 cells, so 800x600 gives 100x37. The cell height
  // then comes from the rows the platform reports, or 16 when it reports none.
  if (height > 400) p.SetTextGrid(width / 8, height / 16);
  int rows = p.TextRows();
  app.screen.cellHeight = rows > 0 ? height / rows : 16;
}

}  // namespace

void SetUpScreen(App& app) {
  Platform& p = *app.platform;
  ScreenInfo& s = app.screen;
  s.screenWidth = p.ScreenWidth();
  s.screenHeight = p.ScreenHeight();
  s.screenDepth = p.ScreenDepth();
  // The framebuffer pointer is read again after each mode set.
  s.framebuffer = p.Framebuffer();
  SetTextGridForScreen(app, s.screenWidth, s.screenHeight);
  SetPixelFormat(app);
}

namespace {

void AllocateBackBuffer(App& app) {
  // The BackBuffer holds exactly one screen of bytes, zeroed, matching the size CopyBackBuffer
  // checks for.
  app.backBuffer.assign(
      static_cast<size_t>(app.screen.screenHeight) * static_cast<size_t>(app.screen.pitch), 0);
}

}  // namespace

int ModeNumberFor(int width, int height) {
  // The sizes of numbered modes 13..21 map back to their numbers; any other size is packed as
  // width*10000+height. Example: 1152x864 gives 11520864, which StartUp splits again with / and %
  // by 10000.
  for (int mode = 13; mode <= 21; ++mode) {
    int w = 0, h = 0;
    NumberedModeSize(mode, w, h);
    if (w == width && h == height) return mode;
  }
  return width * 10000 + height;
}

bool WriteSettingsFile(const std::string& path, int modeNumber, int depth, bool autoResize) {
  AtomicFileWriter out;
  if (!out.Open(path)) return false;
  for (const char* line : kSettingsTemplate) {
    std::string text = line;
    // Only the three value lines are replaced; the comment lines are copied as they stand.
    if (text.starts_with("mode")) text = "mode = " + std::to_string(modeNumber);
    if (text.starts_with("cdep")) text = "cdep = " + std::to_string(depth);
    if (text.starts_with("auto")) text = autoResize ? "auto = 1" : "auto = 0";
    text += "\r\n";
    out.Write(text.data(), text.size());
  }
  // Returns false when the file cannot be opened or the commit fails.
  return out.Commit();
}

void ChangeScreenMode(App& app) {
  app.platform->SetModeSize(app.settings.newScreenWidth, app.settings.newScreenHeight,
                            app.settings.newScreenDepth);
  SetUpScreen(app);
  AllocateBackBuffer(app);
  app.requests.renderRequest = kRenderAll;
  // The confirmed mode is the one the next start uses: the settings file keeps what the screen
  // really became (a numbered mode when the size is one of them).
  app.settings.modeNumber = ModeNumberFor(app.screen.screenWidth, app.screen.screenHeight);
  WriteSettingsFile(SettingsFilePath(app), app.settings.modeNumber, app.screen.screenDepth,
                    app.HasOption(kAutoResize));
}

// The trial mode is never copied into app.screen, so the rest of the program never sees it.
void TestScreenMode(App& app) {
  Platform& p = *app.platform;
  const ScreenSettings& n = app.settings;
  p.SetModeSize(n.newScreenWidth, n.newScreenHeight, n.newScreenDepth);
  int w = p.ScreenWidth(), h = p.ScreenHeight(), d = p.ScreenDepth();
  p.ClearScreen();
  p.Print("screen test:\n");
  p.Print("attempted to set mode " + FormatNumber(n.newScreenWidth) + "," +
          FormatNumber(n.newScreenHeight) + "," + FormatNumber(n.newScreenDepth) + "\n");
  p.Print("resulted in " + FormatNumber(w) + "," + FormatNumber(h) + "," + FormatNumber(d) + "\n");
  p.Print("press any key to continue...\n");
  // The key wait has a timeout; ReadKey then takes the key so it does not reach the main loop.
  p.WaitForKey(10000);
  p.ReadKey();
  ScreenInfo& s = app.screen;
  p.SetModeSize(s.screenWidth, s.screenHeight, s.screenDepth);
  // After the old mode is restored, the framebuffer pointer and text grid are read again. Only a
  // present is requested, since the BackBuffer still fits the restored size.
  s.framebuffer = p.Framebuffer();
  SetTextGridForScreen(app, s.screenWidth, s.screenHeight);
  app.requests.presentRequest = 1;
}

bool SetPixelLimit(App& app) {
  int64_t limit = kMaxImagePixels;
  const char* text = std::getenv(kMaxPixelsVariable);
  // An unset or empty variable keeps kMaxImagePixels.
  if (text && *text) {
    // A limit the user asked for and we cannot read is not quietly replaced by the most
    // permissive one: the run stops before it touches any file.
    if (!ParsePixelLimit(text, limit)) {
      ReportFailure(app, "",
                    std::string(kMaxPixelsVariable) + "=" + EscapeControlCharacters(text) +
                        " is not a pixel count; write a whole number of pixels, optionally "
                        "followed by K, M or G (times 1024, 1024^2, 1024^3), such as 12000000 "
                        "or 12M");
      return false;
    }
    // A limit above the ceiling is reported, but the run goes on with the ceiling.
    if (limit > kMaxImagePixels) {
      ReportFailure(app, "",
                    std::string(kMaxPixelsVariable) + "=" + text +
                        " is above the ceiling; the limit is " +
                        std::to_string(kMaxImagePixels));
      limit = kMaxImagePixels;
    }
  }
  // The empty image of the screen's size must always fit.
  const int64_t screen = int64_t{app.screen.screenWidth} * int64_t{app.screen.screenHeight};
  // Example: a limit of 2000 pixels on an 800x600 screen becomes 480000, so the blank startup
  // image can be allocated.
  app.buffers.pixelLimit = std::max<int64_t>(limit, screen);
  return true;
}

void SetCodecThreads(App& app) {
  // By default the thread count is the usable cores, held to 1..kMaxKernelThreads.
  const int cores = std::clamp(UsableCores(), 1, kMaxKernelThreads);
  app.codecThreads = cores;
  const std::string text = EnvironmentValue(kThreadsVariable);
  if (text.empty()) return;
  int64_t value = 0;
  for (char c : text) {
    // Any non-digit, or a value already above 1000000 before the next digit, rejects the whole
    // text and keeps the default. The bound keeps long digit strings from overflowing.
    if (c < '0' || c > '9' || value > 1000000) {
      ReportFailure(app, "",
                    std::string(kThreadsVariable) + "=" + EscapeControlCharacters(text) +
                        " is not a number of threads; using " + std::to_string(cores));
      return;
    }
    value = value * 10 + (c - '0');
  }
  // A value of 0 keeps the default, with nothing reported.
  if (value == 0) return;
  if (value > kMaxKernelThreads) {
    ReportFailure(app, "",
                  std::string(kThreadsVariable) + "=" + text + " is above the ceiling; using " +
                      std::to_string(kMaxKernelThreads));
    value = kMaxKernelThreads;
  }
  app.codecThreads = static_cast<int>(value);
}

void StartUp(App& app) {
  Platform& p = *app.platform;
  const std::vector<std::string>& args = app.arguments;
  // Only the first argument selects batch mode, and only as "batch" or "BATCH".
  app.batch.batchMode = args.size() > 1 && (args[1] == "batch" || args[1] == "BATCH");
  app.settings = ScreenSettings{};
  // The depth defaults to 32 before the settings file is read; its cdep line can override it.
  app.screen.screenDepth = 32;
  app.keepHardLinks = EnvironmentValue("KELVARO_KEEP_LINKS") == "1";
  SetCodecThreads(app);
  app.batch.strict = EnvironmentValue("KELVARO_STRICT") == "1";
  if (app.batch.batchMode) {
    app.batch.argumentIndex = 2;
    app.batch.argumentsChecked = false;
    // Switches come right after "batch", before the first command.
    while (static_cast<size_t>(app.batch.argumentIndex) < args.size() &&
           args[static_cast<size_t>(app.batch.argumentIndex)] == "--strict") {
      app.batch.strict = true;
      app.batch.argumentIndex += 1;
    }
    // Batch runs set no mode. The fixed 800x600 screen with 16-pixel cells gives the blank image
    // and the pixel format their size.
    app.screen.screenWidth = 800;
    app.screen.screenHeight = 600;
    app.screen.cellHeight = 16;
    SetPixelFormat(app);
  } else {
    ReadSettingsFile(app, SettingsFilePath(app));
    int mode = app.settings.modeNumber;
    // Numbers above 21 are packed sizes, so 11520864 sets 1152x864; smaller numbers are numbered
    // modes.
    if (mode > 21) {
      p.SetModeSize(mode / 10000, mode % 10000, app.screen.screenDepth);
    } else {
      p.SetMode(mode, app.screen.screenDepth);
    }
    SetUpScreen(app);
  }
  // When the pixel limit is rejected, nothing is allocated and the run quits with the usage exit
  // code.
  if (!SetPixelLimit(app)) {
    app.batch.exitCode = kExitUsage;
    app.quit = true;
    return;
  }
  AllocateImage(app.buffers, app.screen.screenWidth, app.screen.screenHeight);
  AllocateBackBuffer(app);
  BuildDctBasisTable(app.dctBasis);
  NewImage(app);
  // optionFlags is assigned whole, so auto centre is always on and auto resize comes from the
  // settings.
  app.optionFlags = kAutoCenter | (app.settings.autoResize ? kAutoResize : 0u);
  app.params.redLevels = app.params.greenLevels = app.params.blueLevels = 256;
  app.params.paletteSize = 256;
  app.pen.penSize = 1;
  app.pen.alpha = 255;
  app.params.newWidth = 256;
  app.params.newHeight = 192;
  app.params.jpegQuality = 4;
  if (!app.batch.batchMode) {
    std::string joined;
    // Every argument after the program name is joined with single spaces into one name, so a path
    // the shell split at its spaces is put back together.
    for (size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? " " : "") + args[i];
    if (!joined.empty()) OpenImageOrFolder(app, joined);
  }
  // The history starts with the first image.
  SetUndoBudget(app);
  ClearUndoHistory(app);
}

void KeepAutoResizeChoice(App& app) {
  // The current switch is stored in the settings and written out with the current mode and depth.
  app.settings.autoResize = app.HasOption(kAutoResize);
  WriteSettingsFile(SettingsFilePath(app), app.settings.modeNumber, app.screen.screenDepth,
                    app.settings.autoResize);
}

void NewImage(App& app) {
  app.view.offsetX = app.view.offsetY = 0;
  app.view.scale = app.view.aspect = 1;
  app.requests.pipelineRequest = kPipelineRerun;
  app.pen.toolMode = ToolMode::None;
  app.requests.menusHidden = 0;
  // The colour-adjust, depth and generated-palette stages are switched off; the other switches,
  // including the loaded-palette one, are kept.
  app.optionFlags &= ~(kAdjustColor | kUsePalette | kAdjustDepth);
  // The screen size is always allocatable; the buffers come back cleared. The old image is
  // set aside for the undo history first, so it is never copied.
  ImageBefore before = SetImageAside(app);
  AllocateImage(app.buffers, app.screen.screenWidth, app.screen.screenHeight);
  FinishImageStep(app, UndoOperation::kNew, before, true);
  app.pen.selectionStartX = app.pen.selectionStartY = 0;
  app.pen.selectionEndX = app.pen.selectionEndY = 0;
  // The blank image is named default.bmp, with no folder.
  app.currentFileName = "default.bmp";
  app.currentFileFolder.clear();
  app.imageChanged = false;
  app.loadInfo.clear();
  app.photo.metadata = JpegMetadata{};
  app.photo.orientationApplied = false;
  app.statusMessage = kStatusBitmapCleared;
}

}  // namespace kelvaro
