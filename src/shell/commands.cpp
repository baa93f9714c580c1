#include "shell/commands.h"

#include <array>

#include "app/edit_commands.h"
#include "app/image_files.h"
#include "app/palette_files.h"
#include "app/render.h"
#include "app/retro_stages.h"
#include "app/startup.h"
#include "app/tools.h"
#include "pipeline/view.h"
#include "platform/platform.h"
#include "ui/file_list.h"
#include "ui/menus.h"
#include "ui/prompts.h"
#include "ui/viewers.h"

namespace kelvaro {

namespace {

void OpenFile(App& app, int) {
  PromptOpenImage(app);
  app.requests.pipelineRequest = kPipelineRerun;
}

void Save(App& app, int) { SaveImageFile(app); }

// The "save as" commands choose the format, then ask for the name.
template <SaveFormat format>
void SaveAs(App& app, int) {
  app.saveFormat = format;
  app.saveFormatChosen = true;
  PromptSaveImage(app);
}

// An 8-bit BMP or a GIF needs a palette stage to have reduced the image.
template <SaveFormat format>
void SaveAsIndexed(App& app, int) {
  if (!app.HasOption(kUsePalette | kUseCustomPalette)) {
    app.statusMessage = kStatusNeedPalette;
    return;
  }
  SaveAs<format>(app, 0);
}

void CloseMenuCommand(App& app, int menuNumber) { CloseMenu(app, menuNumber); }

void OriginalSize(App& app, int) {
  app.view.scale = app.view.aspect = 1;
  app.requests.renderRequest = kRenderAll;
}

void Benchmark(App& app, int) {
  app.benchmarkStart = app.platform->Timer();
  app.benchmarkFrames = 0;
  app.pen.toolMode = ToolMode::Benchmark;
  app.requests.pipelineRequest = kPipelineRerun;
}

void Confirm(App& app, int menuNumber) {
  if (menuNumber == kResizeMenu) {
    ResizeImage(app, app.params.newWidth, app.params.newHeight);
  } else if (menuNumber == kScreenModeMenu) {
    ChangeScreenMode(app);
  }
}

void FitCommand(App& app, int) {
  FitToScreen(app);
  CenterView(app);
}

void PenColor(App& app, int) {
  PenState& pen = app.pen;
  pen.penColorIndex = (pen.penColorIndex + app.menu.menuDirection) & 15;
  const uint32_t entry = pen.penPalette[static_cast<size_t>(pen.penColorIndex)];
  pen.penRed = static_cast<int>(entry >> 16);
  pen.penGreen = static_cast<int>((entry >> 8) & 0xFF);
  pen.penBlue = static_cast<int>(entry & 0xFF);
}

void New(App& app, int) { NewImage(app); }

void SetBackground(App& app, int) {
  SetBackgroundColor(app.screen, app.pen.penRed, app.pen.penGreen, app.pen.penBlue,
                     app.pen.backgroundColor, app.requests.renderRequest);
}

void FlipXCommand(App& app, int) { FlipX(app); }
void FlipYCommand(App& app, int) { FlipY(app); }
// A turn or a Copy that fails says so at once: these commands end the iteration without a
// present, and nothing else would show the status before the next change.
void RotateRightCommand(App& app, int) {
  if (!RotateRight(app)) app.requests.presentRequest = 1;
}
void RotateLeftCommand(App& app, int) {
  if (!RotateLeft(app)) app.requests.presentRequest = 1;
}
// Crop and Copy act only while the selection tool is active.
void Crop(App& app, int) { CropToSelection(app); }
void Copy(App& app, int) {
  WriteClipboardFile(app);
  if (app.statusMessage != kStatusNone) app.requests.presentRequest = 1;
}

template <ToolMode mode>
void Tool(App& app, int) {
  ChooseTool(app, mode);
}

void LoadPalette(App& app, int) { LoadPaletteFile(app); }
void LoadColorMap(App& app, int) { LoadColorMapFile(app); }
void ViewColorMap(App& app, int) { ShowColorMapViewer(app); }
void ViewPalette(App& app, int) { ShowPaletteViewer(app); }
void SavePalette(App& app, int) { SavePaletteFile(app); }
void TestMode(App& app, int) { TestScreenMode(app); }
void LoadBuiltin(App& app, int) {
  const auto palettes = BuiltinPalettes();
  const int n = app.params.builtinPalette;
  if (n >= 1 && n <= static_cast<int>(palettes.size())) {
    LoadBuiltinPalette(app, palettes[static_cast<size_t>(n - 1)]);
  } else {
    app.statusMessage = kStatusUnrecognizedFile;
  }
  app.requests.presentRequest = 1;
}
void PageCommand(App& app, int) { PageFileList(app); }
void CurrentPath(App& app, int) { ChooseFolder(app); }

using After = AfterCommand;
constexpr std::array<Command, kActionCount> kCommands = {{
    /* 0 Quit */ {nullptr, After::kQuit, nullptr},
    /* 1 filename Entry */ {OpenFile, After::kEnd, nullptr},
    /* 2 Save */ {Save, After::kTool, nullptr},
    /* 3 save as Bmp 24 */ {SaveAs<kSaveBmp24>, After::kTool, nullptr},
    /* 4 close */ {CloseMenuCommand, After::kTool, nullptr},
    /* 5 Original size */ {OriginalSize, After::kEnd, nullptr},
    /* 6 flip X */ {FlipXCommand, After::kEnd, nullptr},
    /* 7 flip Y */ {FlipYCommand, After::kEnd, nullptr},
    /* 8 Benchmark */ {Benchmark, After::kEnd, nullptr},
    /* 9 confirm */ {Confirm, After::kEnd, nullptr},
    /* 10 Fit to screen */ {FitCommand, After::kEnd, nullptr},
    /* 11 save as bMp 15 */ {SaveAs<kSaveBmp16>, After::kTool, nullptr},
    /* 12 save as bmP 8 */ {SaveAsIndexed<kSaveBmp8>, After::kTool, nullptr},
    /* 13 selection Tool */ {Tool<ToolMode::Selection>, After::kTool, nullptr},
    /* 14 cRop */ {Crop, After::kEnd, nullptr},
    /* 15 Copy */ {Copy, After::kEnd, nullptr},
    /* 16 Paste */ {Tool<ToolMode::Paste>, After::kTool, nullptr},
    /* 17 rOtate right */ {RotateRightCommand, After::kEnd, nullptr},
    /* 18 rotate Left */ {RotateLeftCommand, After::kEnd, nullptr},
    /* 19 Pen tool */ {Tool<ToolMode::Pen>, After::kTool, nullptr},
    /* 20 pen color */ {PenColor, After::kTool, nullptr},
    /* 21 New */ {New, After::kEnd, nullptr},
    /* 22 save as Jpeg */ {SaveAs<kSaveJpeg>, After::kTool, nullptr},
    /* 23 gEt color tool */ {Tool<ToolMode::GetColor>, After::kTool, nullptr},
    /* 24 Line tool */ {Tool<ToolMode::Line>, After::kTool, nullptr},
    /* 25 set bacKground */ {SetBackground, After::kToolNoPresent, nullptr},
    /* 26 prev page next */ {PageCommand, After::kTool, nullptr},
    /* 27 current path */ {CurrentPath, After::kTool, nullptr},
    /* 28 Load custom pal */ {LoadPalette, After::kTool, nullptr},
    /* 29 Load custom map */ {LoadColorMap, After::kTool, nullptr},
    /* 30 vieW color map */ {ViewColorMap, After::kTool, nullptr},
    /* 31 vIew palette */ {ViewPalette, After::kTool, nullptr},
    /* 32 saVe custom pal */ {SavePalette, After::kTool, nullptr},
    /* 33 Test */ {TestMode, After::kTool, nullptr},
    /* 34 save as Png */ {SaveAs<kSavePng>, After::kTool, nullptr},
    /* 35 save as Gif */ {SaveAsIndexed<kSaveGif>, After::kTool, nullptr},
    /* 36 Load built-in */ {LoadBuiltin, After::kTool, nullptr},
}};

constexpr Command kNoCommand = {nullptr, After::kEnd, nullptr};

}  // namespace

const Command& CommandFor(int code) {
  if (code < 0 || code >= kActionCount) return kNoCommand;
  return kCommands[static_cast<size_t>(code)];
}

AfterCommand RunCommand(App& app, int code, int menuNumber) {
  const Command& command = CommandFor(code);
  if (command.run) command.run(app, menuNumber);
  return command.after;
}

}  // namespace kelvaro
