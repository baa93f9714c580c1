/*
 * Connects each menu action code to a small function over the App and to the way the main-loop
 * iteration goes on afterwards. Most functions forward to an app-level operation, then set request
 * fields (pipelineRequest, renderRequest, presentRequest) that tell the main loop what to redo.
 * RunCommand finds a code's row through CommandFor, runs its function if there is one, and returns
 * the row's AfterCommand. The table is indexed directly by code, so its rows must stay in code
 * order, one per code; a static_assert enforces this when the program is built.
 */
#include "shell/commands.h"

#include <iterator>

#include "app/edit_commands.h"
#include "app/image_files.h"
#include "app/palette_files.h"
#include "app/render.h"
#include "app/retro_stages.h"
#include "app/startup.h"
#include "app/tools.h"
#include "app/undo.h"
#include "pipeline/view.h"
#include "platform/platform.h"
#include "ui/file_list.h"
#include "ui/menus.h"
#include "ui/prompts.h"
#include "ui/viewers.h"

namespace kelvaro {

namespace {

// The pipeline rerun is requested whatever the prompt did, so the stages run again on whatever
// image is loaded afterwards.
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
  // Without a palette option nothing is prompted; only the status message changes.
  if (!app.HasOption(kUsePalette | kUseCustomPalette)) {
    app.statusMessage = kStatusNeedPalette;
    return;
  }
  SaveAs<format>(app, 0);
}

void CloseMenuCommand(App& app, int menuNumber) { CloseMenu(app, menuNumber); }

void OriginalSize(App& app, int) {
  // Both scale and aspect go back to 1 before a full render.
  app.view.scale = app.view.aspect = 1;
  app.requests.renderRequest = kRenderAll;
}

void Benchmark(App& app, int) {
  // The platform timer and a zeroed frame count are the baseline for the benchmark; the rerun
  // request starts the frames it counts.
  app.benchmarkStart = app.platform->Timer();
  app.benchmarkFrames = 0;
  app.pen.toolMode = ToolMode::Benchmark;
  app.requests.pipelineRequest = kPipelineRerun;
}

void Confirm(App& app, int menuNumber) {
  // Only the resize and screen-mode menus act on confirm; any other menu number does nothing.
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
  // Adding the direction and masking with 15 wraps the index within 0..15: index 0 with direction
  // -1 gives -1 & 15 = 15, and 15 with +1 gives 16 & 15 = 0.
  pen.penColorIndex = (pen.penColorIndex + app.menu.menuDirection) & 15;
  const uint32_t entry = pen.penPalette[static_cast<size_t>(pen.penColorIndex)];
  // Entries are packed as 0xRRGGBB: 0x00FF8040 gives red 255, green 128, blue 64. Red is not
  // masked, so any bits above the low 24 would end up in it.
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

void UndoCommand(App& app, int) { Undo(app); }
void RedoCommand(App& app, int) { Redo(app); }

void LoadPalette(App& app, int) { LoadPaletteFile(app); }
void LoadColorMap(App& app, int) { LoadColorMapFile(app); }
void ViewColorMap(App& app, int) { ShowColorMapViewer(app); }
void ViewPalette(App& app, int) { ShowPaletteViewer(app); }
void SavePalette(App& app, int) { SavePaletteFile(app); }
void TestMode(App& app, int) { TestScreenMode(app); }
void LoadBuiltin(App& app, int) {
  const auto palettes = BuiltinPalettes();
  const int n = app.params.builtinPalette;
  // The builtin palette number counts from 1, so n = 1 loads palettes[0]; 0 or a number past the
  // list only sets a status.
  if (n >= 1 && n <= static_cast<int>(palettes.size())) {
    LoadBuiltinPalette(app, palettes[static_cast<size_t>(n - 1)]);
  } else {
    app.statusMessage = kStatusUnrecognizedFile;
  }
  // A present is requested on both paths, so either the loaded palette or the status message is
  // shown.
  app.requests.presentRequest = 1;
}
void PageCommand(App& app, int) { PageFileList(app); }
void CurrentPath(App& app, int) { ChooseFolder(app); }

using After = AfterCommand;
// One row per action code, in the order of the codes: CommandFor indexes the table by code,
// and RowsInCodeOrder checks at compile time that row i is the row of code i.
constexpr Command kCommands[] = {
    {kActionQuit, nullptr, After::kQuit},
    {kActionFilenameEntry, OpenFile, After::kEnd},
    {kActionSave, Save, After::kTool},
    {kActionSaveBmp24, SaveAs<kSaveBmp24>, After::kTool},
    {kActionCloseMenu, CloseMenuCommand, After::kTool},
    {kActionOriginalSize, OriginalSize, After::kEnd},
    {kActionFlipX, FlipXCommand, After::kEnd},
    {kActionFlipY, FlipYCommand, After::kEnd},
    {kActionBenchmark, Benchmark, After::kEnd},
    {kActionConfirm, Confirm, After::kEnd},
    {kActionFitToScreen, FitCommand, After::kEnd},
    {kActionSaveBmp15, SaveAs<kSaveBmp16>, After::kTool},
    {kActionSaveBmp8, SaveAsIndexed<kSaveBmp8>, After::kTool},
    {kActionSelectionTool, Tool<ToolMode::Selection>, After::kTool},
    {kActionCrop, Crop, After::kEnd},
    {kActionCopy, Copy, After::kEnd},
    {kActionPaste, Tool<ToolMode::Paste>, After::kTool},
    {kActionRotateRight, RotateRightCommand, After::kEnd},
    {kActionRotateLeft, RotateLeftCommand, After::kEnd},
    {kActionPenTool, Tool<ToolMode::Pen>, After::kTool},
    {kActionPenColor, PenColor, After::kTool},
    {kActionNew, New, After::kEnd},
    {kActionSaveJpeg, SaveAs<kSaveJpeg>, After::kTool},
    {kActionGetColorTool, Tool<ToolMode::GetColor>, After::kTool},
    {kActionLineTool, Tool<ToolMode::Line>, After::kTool},
    {kActionSetBackground, SetBackground, After::kToolNoPresent},
    {kActionFileListPage, PageCommand, After::kTool},
    {kActionCurrentPath, CurrentPath, After::kTool},
    {kActionLoadCustomPalette, LoadPalette, After::kTool},
    {kActionLoadCustomMap, LoadColorMap, After::kTool},
    {kActionViewColorMap, ViewColorMap, After::kTool},
    {kActionViewPalette, ViewPalette, After::kTool},
    {kActionSaveCustomPalette, SavePalette, After::kTool},
    {kActionTestScreenMode, TestMode, After::kTool},
    {kActionSavePng, SaveAs<kSavePng>, After::kTool},
    {kActionSaveGif, SaveAsIndexed<kSaveGif>, After::kTool},
    {kActionLoadBuiltinPalette, LoadBuiltin, After::kTool},
    {kActionUndo, UndoCommand, After::kEnd},
    {kActionRedo, RedoCommand, After::kEnd},
};

constexpr bool RowsInCodeOrder() {
  // The size check means every code from 0 to kActionCount - 1 has a row, which CommandFor relies
  // on when it indexes without a search.
  if (std::size(kCommands) != kActionCount) return false;
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    if (kCommands[i].code != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(RowsInCodeOrder(), "one command per action code, in the order of the codes");

// An unknown code gets this row: it runs nothing and goes straight to the end of the iteration.
constexpr Command kNoCommand = {-1, nullptr, After::kEnd};

}  // namespace

const Command& CommandFor(int code) {
  // Negative codes and codes past the table are caught here, before the array index.
  if (code < 0 || code >= kActionCount) return kNoCommand;
  return kCommands[static_cast<size_t>(code)];
}

AfterCommand RunCommand(App& app, int code, int menuNumber) {
  const Command& command = CommandFor(code);
  // The Quit row has no function, so nothing runs for it, but its kQuit is still returned so the
  // caller can end the program.
  if (command.run) command.run(app, menuNumber);
  return command.after;
}

}  // namespace kelvaro
