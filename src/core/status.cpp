/*
 * Maps each status number to its printed text through one table that the build checks. Every row
 * must sit at the index of its own status and hold exactly kStatusTextLength characters.
 * RowsInOrder checks both, and the static_assert below stops the build if either fails. StatusText
 * then uses the number directly as the array index.
 */
#include "core/status.h"

#include <string_view>

namespace kelvaro {

namespace {

struct StatusRow {
  StatusMessage status;
  const char* text;
};

// Each text exactly as printed: padded with blanks to 25 characters.
constexpr StatusRow kStatusRows[kStatusCount] = {
    {kStatusNone, "                         "},
    {kStatusCanceled, "Canceled.                "},
    {kStatusUnrecognizedFile, "Error: unrecognized file "},
    {kStatusSizeTooLarge, "Error: size is too large "},
    {kStatusDataDecodeError, "Error: data decode error "},
    {kStatusFileSaved, "File saved.              "},
    {kStatusFileLoaded, "File loaded.             "},
    {kStatusNeedPalette, "must be <=256 col palette"},
    {kStatusBitmapCleared, "Bitmap cleared!          "},
    {kStatusCouldNotOpen, "Error: couldn't open file"},
    {kStatusNotImplemented, "function not implemented "},
    {kStatusNothingSelected, "Nothing selected!        "},
    {kStatusPaletteLoaded, "Palette loaded.          "},
    {kStatusPaletteSaved, "Palette saved.           "},
    {kStatusColorMapLoaded, "color map loaded.        "},
    {kStatusSavedByName, "Saved: name chose format."},
    {kStatusUnsavedChanges, "Not saved! q again: quit "},
    {kStatusUndone, "Undone:                  "},
    {kStatusRedone, "Redone:                  "},
    {kStatusNothingToUndo, "Nothing to undo          "},
    {kStatusNothingToRedo, "Nothing to redo          "},
    {kStatusUndoCut, "Undo cut: out of memory  "},
};

constexpr bool RowsInOrder() {
  for (int i = 0; i < kStatusCount; ++i) {
    // StatusText indexes the array by status number, so row i must hold status i.
    if (kStatusRows[i].status != i) return false;
    // Counts characters up to the terminator, so a text of 24 or 26 characters fails the build.
    if (std::string_view(kStatusRows[i].text).size() != kStatusTextLength) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "one row per status, in enum order, each 25 characters");

}  // namespace

const char* StatusText(int status) {
  // Keeps the index inside the 22 rows: -1 or 22 both print the 25 blanks of kStatusNone.
  if (status < 0 || status >= kStatusCount) status = kStatusNone;
  return kStatusRows[status].text;
}

}  // namespace kelvaro
