// Status messages: every operation reports its outcome as one index into this table.
#pragma once

#include <cstdint>

namespace kelvaro {

enum StatusMessage : uint8_t {
  kStatusNone = 0,
  kStatusCanceled = 1,
  kStatusUnrecognizedFile = 2,
  kStatusSizeTooLarge = 3,
  kStatusDataDecodeError = 4,
  kStatusFileSaved = 5,
  kStatusFileLoaded = 6,
  kStatusNeedPalette = 7,
  kStatusBitmapCleared = 8,
  kStatusCouldNotOpen = 9,
  kStatusNotImplemented = 10,
  kStatusNothingSelected = 11,
  kStatusPaletteLoaded = 12,
  kStatusPaletteSaved = 13,
  kStatusColorMapLoaded = 14,
  kStatusSavedByName = 15,  // saved in the format the name's extension gave, not the chosen one
  kStatusUnsavedChanges = 16,  // the first `q` with edits not saved
  // The undo history. The status line writes the operation's name after "Undone: " and
  // "Redone: ", in the blanks of their texts.
  kStatusUndone = 17,
  kStatusRedone = 18,
  kStatusNothingToUndo = 19,
  kStatusNothingToRedo = 20,
  kStatusUndoCut = 21,  // the steps before this point were dropped: a copy could not be had
};

inline constexpr int kStatusCount = 22;
inline constexpr int kStatusTextLength = 25;

// The text of a status exactly as printed: 25 characters, padded with blanks. A number outside
// the table gives the blank text of kStatusNone.
const char* StatusText(int status);

}  // namespace kelvaro
