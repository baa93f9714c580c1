// Pasting the clipboard file into the image.
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// Blends the clipboard image into `image` with its top-left corner at image column x, row y,
// clipped to the image on all four sides. Uses alpha (limited to 0..255) and the
// transparency option. Returns false, with a reason on the error stream, when the clipboard
// cannot be opened ("Error: couldn't open file"; it is opened read-only and never created) or
// holds no image (a side below 1). A clipboard shorter than its header announces pastes with
// zeros for the missing pixels and says so on the error stream.
bool PasteClipboard(App& app, int x, int y);
bool PasteClipboardFile(App& app, const std::string& clipboardPath, int x, int y);

}  // namespace kelvaro
