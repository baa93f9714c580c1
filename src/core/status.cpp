#include "core/status.h"

namespace kelvaro {

const char kStatusTexts[kStatusCount][kStatusTextLength + 1] = {
    "                         ", "Canceled.                ", "Error: unrecognized file ",
    "Error: size is too large ", "Error: data decode error ", "File saved.              ",
    "File loaded.             ", "must be <=256 col palette", "Bitmap cleared!          ",
    "Error: couldn't open file", "function not implemented ", "Nothing selected!        ",
    "Palette loaded.          ", "Palette saved.           ", "color map loaded.        ",
};

static_assert(sizeof(kStatusTexts) == kStatusCount * (kStatusTextLength + 1));

}  // namespace kelvaro
