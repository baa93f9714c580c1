// Pasting the clipboard file into the image.
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// Blends the clipboard image into `image` with its top-left corner at image column x, row y,
// clipped to the image on all four sides. Uses alpha (limited to 0..255) and the
// transparency option. "Error: couldn't open file" when the clipboard cannot be opened.
void PasteClipboard(App& app, int x, int y);
void PasteClipboardFile(App& app, const std::string& clipboardPath, int x, int y);

}  // namespace kelvaro
