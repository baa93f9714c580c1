// The Edit menu's geometric edits and Copy, on the program state.
#pragma once

#include <cstdint>

#include "app/app.h"

namespace kelvaro {

// "flip X", "flip Y": mirror the image; pipelineRequest = 1.
void FlipX(App& app);
void FlipY(App& app);

// "rOtate right", "rotate Left": a quarter turn with buffers of exactly the new size;
// pipelineRequest = 1. When the buffers cannot be had the image stays as it was and the status
// is "Error: size is too large". Return whether the image was turned.
bool RotateRight(App& app);
bool RotateLeft(App& app);

// " cRop": only while the selection tool is active. Cuts the image to the selection (both
// corners through SelectionToImage); a rectangle under 2 x 2 pixels changes nothing and keeps the
// tool. After a crop the tool is None and pipelineRequest = 1. The view does not move.
void CropToSelection(App& app);

// " Copy": only while the selection tool is active. Writes the selection to the clipboard file;
// nothing for a rectangle under 2 x 2 pixels. A file that cannot be written gives
// "Error: couldn't open file" and leaves the earlier clipboard as it was; otherwise the status
// is not changed. The image, the view and the selection stay.
void WriteClipboardFile(App& app);

// The same edits on a rectangle given in image pixels (inclusive corners in any order, clamped
// into the image), for batch mode. CropImageRect raises pipelineRequest after a crop; both
// return false when the rectangle is under 2 x 2 pixels, and CopyImageRect also when the file
// could not be written (status "Error: couldn't open file").
bool CropImageRect(App& app, int64_t x1, int64_t y1, int64_t x2, int64_t y2);
bool CopyImageRect(App& app, int64_t x1, int64_t y1, int64_t x2, int64_t y2);

}  // namespace kelvaro
