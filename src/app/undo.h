// The undo history: every operation that changes `image` records what it changes, so that
// Ctrl+Z takes it back and Ctrl+Y (or Ctrl+Shift+Z) does it again.
//
// What a step keeps:
//  - pen strokes (press to release), lines and pastes: the old pixels of the 32 x 32 tiles they
//    touch, saved before the first change to each tile;
//  - crop: a copy of the image before the operation;
//  - resize, New and a load that replaces the image: the old image itself (handed back by the
//    resize, moved aside before New and a load; never copied), with the file name it came from;
//  - flips and quarter turns: nothing, as the opposite operation rebuilds the image.
// Undoing a step exchanges what it keeps with what the image holds now, so the same step then
// holds what a redo puts back. A new change clears the redo list.
//
// The history keeps to a memory budget: the oldest steps go first, but the step just recorded
// or moved always stays, even when it alone is larger. A step whose copy cannot be allocated is
// never kept in part: the operation still runs, every older step is dropped (they could not be
// replayed past the missing one) and an undo that reaches that point says so.
//
// The colour stages are not steps: they never change `image`, and their settings stay as they
// are on undo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/image_buffers.h"
#include "editing/pixel_patch.h"

namespace kelvaro {

struct App;

// The operations that make undo steps, by the name the status line gives them.
enum class UndoOperation : uint8_t {
  kPenStroke,
  kLine,
  kPaste,
  kCrop,
  kRotateRight,
  kRotateLeft,
  kFlipX,
  kFlipY,
  kResize,
  kNew,
  kLoad,
};

// The name shown after "Undone: " and "Redone: " (at most 17 characters, so that the status
// line keeps to its 25 cells).
const char* UndoOperationName(UndoOperation operation);

// Tiles of 32 x 32 pixels (4 KiB). Measured on a stroke of 400 discs of radius 50 on the 12 MP
// photo (bench/editing/pen_stroke_bench.cpp, CPU time on a loaded machine): 64 x 64 tiles copy
// 2.4 times the painted area and add about 20 % to the painting; 32 x 32 tiles copy 1.8 times it
// and add 5 to 13 %; 16 x 16 and 32 x 8 tiles spend more on bookkeeping than they save in copying.
inline constexpr int kUndoTileWidth = kPatchFastWidth;
inline constexpr int kUndoTileHeight = kPatchFastWidth;
// Tiles are carved from chunks that grow from 1 to 16 tiles, so a click costs one tile and a long
// stroke one allocation per 16 tiles.
inline constexpr int kUndoChunkTiles = 16;

// The environment variable that sets the budget: a number of bytes, optionally followed by K, M
// or G. The settings file's "undo" line gives it in MiB; the variable wins over the file.
inline constexpr const char* kUndoMemoryVariable = "KELVARO_UNDO_MEMORY";
inline constexpr size_t kMaxDefaultUndoBudget = size_t{256} << 20;

struct UndoTile {
  PatchRect rect;
  uint32_t* pixels;  // rect.width * rect.height words inside one of the step's chunks
};

struct UndoStep {
  UndoOperation operation = UndoOperation::kPenStroke;
  std::vector<UndoTile> tiles;                                 // pen stroke, line, paste
  std::vector<std::unique_ptr<uint32_t, FreeDeleter>> chunks;  // the tiles' memory
  size_t chunkBytes = 0;                                       // of all chunks
  size_t chunkWordsLeft = 0;  // free words at the end of the last chunk
  int lastChunkTiles = 0;     // tiles the last chunk was made for
  StoredImage image;          // crop, resize, New, load: the image on the other side
  // New and load: the file name, folder and save format that belong to `image`.
  std::string fileName;
  std::string fileFolder;
  int saveFormat = 0;
  size_t bytes = 0;  // pixel memory held by the step
};

// The history. Written by the recording calls of the operations below and by Undo and Redo;
// the status line reads shownOperation.
struct UndoHistory {
  std::deque<UndoStep> undo;              // oldest first; back() is the next to undo
  std::deque<UndoStep> redo;              // back() is the next to redo
  size_t bytes = 0;                       // pixel memory of both lists
  size_t budget = kMaxDefaultUndoBudget;  // set at start-up by SetUndoBudget
  bool cut = false;  // a step could not be recorded and the older ones were dropped
  // The pixel step being recorded: a pen stroke stays open from press to release.
  bool stepOpen = false;
  bool openFailed = false;  // its copy failed: the rest of it is not recorded either
  UndoStep open;
  std::vector<uint8_t> tileSaved;  // per tile of the image: 1 once the open step saved it
  int tilesAcross = 0;
  UndoOperation shownOperation = UndoOperation::kPenStroke;  // of the last undo or redo
  // Where the copies come from; tests replace it to make an allocation fail.
  void* (*allocate)(size_t bytes) = std::malloc;
};

// --- Recording (called by the operations themselves) ------------------------------------

// Saves the tiles of the inclusive rectangle (clipped to the image) that the open pixel step
// has not saved yet, opening a step of `operation` first when none of that kind is open.
void RecordPixels(App& app, UndoOperation operation, int64_t left, int64_t top, int64_t right,
                  int64_t bottom);
// The same for the line tool: the tiles that a line of discs of radius penSize from (x0, y0)
// to (x1, y1) can reach.
void RecordLinePixels(App& app, int x0, int y0, int x1, int y1, int penSize);
// Closes the open pixel step and keeps it (a pen stroke at release, a line, a paste).
void EndPixelStep(App& app);

// The image before crop or resize (a copy), or set aside before New or a load (moved out of
// the buffers, so that the operation finds `image` empty and allocates a new one).
struct ImageBefore {
  StoredImage image;
  std::string fileName;
  std::string fileFolder;
  int saveFormat = 0;
  bool copied = false;  // false when the copy could not be allocated
  bool setAside = false;
};
ImageBefore CopyImageBefore(App& app);
ImageBefore SetImageAside(App& app);
// Before an operation that hands the old image back itself (resize): nothing is copied; the
// operation fills `image` of the result, with the old image's size.
ImageBefore ImageHandedBack(App& app);
// After the operation: keeps the step, or (when the operation left no new image, or failed)
// puts an image set aside back and keeps nothing. `changed` says whether the operation changed
// the image; for an image set aside, an empty `image` afterwards means it did not.
void FinishImageStep(App& app, UndoOperation operation, ImageBefore& before, bool changed);

// After a flip or a quarter turn: a step that its opposite operation undoes.
void RecordInverseStep(App& app, UndoOperation operation);

// --- Undo and redo -------------------------------------------------------------------------

// Ctrl+Z, " Undo": takes the last step back. The status says "Undone: <operation>", "Nothing to
// undo" (or "Undo cut: out of memory" where the history was cut), or "Error: size is too
// large" when the buffers for the old image cannot be had (the step then stays). The view is
// left as after the operation itself: crop, turns and resize leave it, New resets it, a load
// fits and centres as its options say.
void Undo(App& app);
// Ctrl+Y, Ctrl+Shift+Z, " rEdo": does the last undone step again, with the same statuses.
void Redo(App& app);

// Empties the history (start-up: the first image is where the history begins).
void ClearUndoHistory(App& app);

// --- The budget ----------------------------------------------------------------------------

// A quarter of the physical memory, at most 256 MiB (256 MiB when the size is unknown, 0).
size_t DefaultUndoBudget(uint64_t physicalMemoryBytes);
// "<digits>[K|M|G]" as bytes; false for anything else.
bool ParseByteSize(const std::string& text, size_t& bytes);
// Sets app.undo.budget from KELVARO_UNDO_MEMORY, else the settings file's "undo" line (MiB),
// else the default. A variable that is not a size is reported and ignored.
void SetUndoBudget(App& app);

}  // namespace kelvaro
