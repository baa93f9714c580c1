/*
 * Asks for a file name in a framed modal box and passes it, through app.enteredFileName, to the
 * load or save routine of each command. PromptText draws the box and blocks on the platform's line
 * input; each command shows its own 30-character title first, then calls the routine that reads
 * the entered name.
 */
#include "ui/prompts.h"

#include "app/image_files.h"
#include "app/palette_files.h"
#include "app/startup.h"
#include "platform/platform.h"

namespace kelvaro {

void PromptText(App& app, const std::string& title) {
  Platform& p = *app.platform;
  app.promptTitle = title;
  const std::string blanks30(30, ' ');
  // The title fills row 7 from column 5, and rows 8 and 9 are blanked to the same 30 cells in the
  // panel colour.
  p.PrintAt(7, 5, app.promptTitle, UiColor(app, kUiBlack), UiColor(app, kUiPanel));
  p.PrintAt(8, 5, blanks30, UiColor(app, kUiBlack), UiColor(app, kUiPanel));
  p.PrintAt(9, 5, blanks30, UiColor(app, kUiBlack), UiColor(app, kUiPanel));
  const std::string blanks32(32, ' ');
  // The frame: full 32-cell rows at 6 and 10, single cells at columns 4 and 35, enclosing columns
  // 5 to 34.
  p.PrintAt(6, 4, blanks32, UiColor(app, kUiBlack), UiColor(app, kUiFrame));
  for (int row = 7; row <= 9; ++row) {
    p.PrintAt(row, 4, " ", UiColor(app, kUiBlack), UiColor(app, kUiFrame));
    p.PrintAt(row, 35, " ", UiColor(app, kUiBlack), UiColor(app, kUiFrame));
  }
  p.PrintAt(10, 4, blanks32, UiColor(app, kUiBlack), UiColor(app, kUiFrame));
  p.PrintAt(8, 6, std::string(28, ' '), UiColor(app, kUiHighlight), UiColor(app, kUiField));
  // Cursor and text colours match the 28-cell field, so typed characters appear inside it.
  p.SetTextCursor(8, 6);
  p.SetTextColors(UiColor(app, kUiHighlight), UiColor(app, kUiField));
  app.enteredFileName = p.InputLine();
}

void PromptOpenImage(App& app) {
  PromptText(app, "    OPEN  - enter filename    ");
  LoadImageFile(app);
}

void PromptSaveImage(App& app) {
  PromptText(app, "    SAVE  - enter filename    ");
  SaveEnteredFile(app);
}

void LoadPaletteFile(App& app) {
  // The status is set before the prompt and the load that follow.
  app.statusMessage = kStatusPaletteLoaded;
  PromptText(app, "  LOAD PAL - enter filename   ");
  LoadEnteredPaletteFile(app);
}

void LoadColorMapFile(App& app) {
  app.statusMessage = kStatusColorMapLoaded;
  PromptText(app, "  COLOR MAP - enter filename  ");
  LoadEnteredColorMapFile(app);
}

void SavePaletteFile(App& app) {
  PromptText(app, "  SAVE PAL - enter filename   ");
  SaveEnteredPaletteFile(app);
}

}  // namespace kelvaro
