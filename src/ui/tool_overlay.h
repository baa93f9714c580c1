// What the mouse tools draw over the presented frame.
#pragma once

#include "app/app.h"

namespace kelvaro {

// With the selection tool: the selection rectangle, four one-pixel lines through the two screen
// corners. With the line tool and a start point taken: the rubber band from the screen point
// where the start was taken to the pointer. Both in the selection colour (kUiSelection). Drawn
// before the overlay's text, which covers them where they meet.
void DrawToolOverlay(App& app);

}  // namespace kelvaro
