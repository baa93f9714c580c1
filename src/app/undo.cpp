#include "app/undo.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "app/app.h"
#include "app/render.h"
#include "app/report.h"
#include "editing/geometry.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace kelvaro {

namespace {

constexpr const char* kOperationNames[] = {
    "pen stroke", "line",   "paste",  "crop",      "rotate right", "rotate left",
    "flip X",     "flip Y", "resize", "new image", "open file",
};
static_assert(std::size(kOperationNames) == static_cast<size_t>(UndoOperation::kLoad) + 1);

size_t StepBytes(const UndoStep& step) { return step.image.Bytes() + step.chunkBytes; }

constexpr size_t kTileWords = static_cast<size_t>(kUndoTileWidth) * kUndoTileHeight;

// Room for one more tile in the step's chunks; nullptr when a new chunk cannot be had.
uint32_t* TileMemory(UndoHistory& h, UndoStep& step) {
  if (step.chunkWordsLeft < kTileWords) {
    const int tiles = std::min(kUndoChunkTiles, std::max(1, 2 * step.lastChunkTiles));
    const size_t words = kTileWords * static_cast<size_t>(tiles);
    std::unique_ptr<uint32_t, FreeDeleter> chunk(
        static_cast<uint32_t*>(h.allocate(words * sizeof(uint32_t))));
    if (!chunk) return nullptr;
    try {
      step.chunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    step.chunkBytes += words * sizeof(uint32_t);
    step.chunkWordsLeft = words;
    step.lastChunkTiles = tiles;
  }
  uint32_t* end = step.chunks.back().get() + kTileWords * static_cast<size_t>(step.lastChunkTiles);
  uint32_t* memory = end - step.chunkWordsLeft;
  step.chunkWordsLeft -= kTileWords;
  return memory;
}

// Drops the oldest steps until the history fits its budget: the undo list from its oldest end,
// then the redo list from the end farthest from the image. `keep` always stays.
void KeepToBudget(UndoHistory& h, const UndoStep* keep) {
  while (h.bytes > h.budget) {
    if (!h.undo.empty() && &h.undo.front() != keep) {
      h.bytes -= h.undo.front().bytes;
      h.undo.pop_front();
    } else if (!h.redo.empty() && &h.redo.front() != keep) {
      h.bytes -= h.redo.front().bytes;
      h.redo.pop_front();
    } else {
      break;
    }
  }
}

// A copy that could not be had: no step is kept in part, and the older ones can no longer be
// replayed, so the history starts again after this operation.
void CutHistory(App& app, size_t bytes) {
  UndoHistory& h = app.undo;
  h.undo.clear();
  h.redo.clear();
  h.bytes = 0;
  h.cut = true;
  // An open step keeps its kind, so that the rest of the same stroke is not recorded either.
  const UndoOperation open = h.open.operation;
  h.open = UndoStep{};
  h.open.operation = open;
  ReportFailure(app, "",
                "not enough memory for the undo copy (" + std::to_string(bytes) +
                    " bytes); the steps before this change can no longer be undone");
}

// A new change: the redo list goes and the step joins the undo list.
void KeepStep(App& app, UndoStep&& step) {
  UndoHistory& h = app.undo;
  for (const UndoStep& s : h.redo) h.bytes -= s.bytes;
  h.redo.clear();
  step.bytes = StepBytes(step);
  try {
    h.undo.push_back(std::move(step));
  } catch (const std::bad_alloc&) {
    CutHistory(app, sizeof(UndoStep));
    return;
  }
  h.bytes += h.undo.back().bytes;
  KeepToBudget(h, &h.undo.back());
}

void ResetOpenStep(UndoHistory& h) {
  h.stepOpen = false;
  h.openFailed = false;
  h.open = UndoStep{};
}

void OpenPixelStep(App& app, UndoOperation operation) {
  UndoHistory& h = app.undo;
  if (h.stepOpen && h.open.operation == operation) return;
  EndPixelStep(app);
  const ImageBuffers& b = app.buffers;
  h.stepOpen = true;
  h.open.operation = operation;
  h.tilesAcross = (b.imageWidth + kUndoTileWidth - 1) / kUndoTileWidth;
  const int tilesDown = (b.imageHeight + kUndoTileHeight - 1) / kUndoTileHeight;
  h.tileSaved.assign(static_cast<size_t>(h.tilesAcross) * static_cast<size_t>(tilesDown), 0);
}

// Saves tile (tx, ty) unless the open step has it. False when its copy cannot be had.
bool SaveTile(App& app, int tx, int ty) {
  UndoHistory& h = app.undo;
  uint8_t& saved = h.tileSaved[static_cast<size_t>(ty) * static_cast<size_t>(h.tilesAcross) +
                               static_cast<size_t>(tx)];
  if (saved) return true;
  const ImageBuffers& b = app.buffers;
  const PatchRect rect = {tx * kUndoTileWidth, ty * kUndoTileHeight,
                          std::min(kUndoTileWidth, b.imageWidth - tx * kUndoTileWidth),
                          std::min(kUndoTileHeight, b.imageHeight - ty * kUndoTileHeight)};
  UndoTile tile{rect, TileMemory(h, h.open)};
  if (!tile.pixels) return false;
  CopyPatch(b.image, rect, tile.pixels);
  try {
    h.open.tiles.push_back(tile);
  } catch (const std::bad_alloc&) {
    return false;
  }
  saved = 1;
  return true;
}

// The tiles of the inclusive pixel rectangle, clipped to the image; `wanted` picks among them.
template <typename Wanted>
void SaveTiles(App& app, UndoOperation operation, int64_t left, int64_t top, int64_t right,
               int64_t bottom, Wanted wanted) {
  OpenPixelStep(app, operation);
  UndoHistory& h = app.undo;
  if (h.openFailed) return;
  const ImageBuffers& b = app.buffers;
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, int64_t{b.imageWidth} - 1);
  bottom = std::min<int64_t>(bottom, int64_t{b.imageHeight} - 1);
  if (left > right || top > bottom) return;
  for (int ty = static_cast<int>(top / kUndoTileHeight); ty <= bottom / kUndoTileHeight; ++ty) {
    for (int tx = static_cast<int>(left / kUndoTileWidth); tx <= right / kUndoTileWidth; ++tx) {
      if (!wanted(tx, ty)) continue;
      if (!SaveTile(app, tx, ty)) {
        h.openFailed = true;
        CutHistory(app, kTileWords * sizeof(uint32_t));
        return;
      }
    }
  }
}

// Whether some point of the segment (x0, y0)-(x1, y1) lies in the rectangle [l, r] x [t, b]
// (Liang-Barsky clipping: the segment's parameter range inside each pair of sides).
bool SegmentMeetsRect(double x0, double y0, double x1, double y1, double l, double t, double r,
                      double b) {
  double enter = 0, leave = 1;
  const double d[2] = {x1 - x0, y1 - y0};
  const double start[2] = {x0, y0}, low[2] = {l, t}, high[2] = {r, b};
  for (int axis = 0; axis < 2; ++axis) {
    if (d[axis] == 0) {
      if (start[axis] < low[axis] || start[axis] > high[axis]) return false;
      continue;
    }
    double a = (low[axis] - start[axis]) / d[axis], c = (high[axis] - start[axis]) / d[axis];
    if (a > c) std::swap(a, c);
    enter = std::max(enter, a);
    leave = std::min(leave, c);
    if (enter > leave) return false;
  }
  return true;
}

// Undoes (or redoes) one step on the image. False, with nothing changed, when the buffers for
// it cannot be had.
bool ApplyStep(App& app, UndoStep& step, bool undo) {
  ImageBuffers& b = app.buffers;
  switch (step.operation) {
    case UndoOperation::kPenStroke:
    case UndoOperation::kLine:
    case UndoOperation::kPaste:
      for (UndoTile& tile : step.tiles) SwapPatch(b.image, tile.rect, tile.pixels);
      break;
    case UndoOperation::kFlipX:
      FlipX(b);
      break;
    case UndoOperation::kFlipY:
      FlipY(b);
      break;
    case UndoOperation::kRotateRight:
      if (!(undo ? RotateLeft(b) : RotateRight(b))) return false;
      break;
    case UndoOperation::kRotateLeft:
      if (!(undo ? RotateRight(b) : RotateLeft(b))) return false;
      break;
    case UndoOperation::kCrop:
    case UndoOperation::kResize:
    case UndoOperation::kNew:
    case UndoOperation::kLoad:
      if (!ExchangeImage(b, step.image)) return false;
      break;
  }
  // New and load: the file goes with its image, so that " Save" never writes one image over
  // the other's file.
  if (step.operation == UndoOperation::kNew || step.operation == UndoOperation::kLoad) {
    std::swap(step.fileName, app.currentFileName);
    std::swap(step.fileFolder, app.currentFileFolder);
    std::swap(step.saveFormat, app.saveFormat);
  }
  // The view follows as after the operation itself.
  if (step.operation == UndoOperation::kNew) {
    app.view.offsetX = app.view.offsetY = 0;
    app.view.scale = app.view.aspect = 1;
  } else if (step.operation == UndoOperation::kLoad) {
    app.requests.freshView = 1;
    StartViewAfterLoad(app);
  }
  app.requests.pipelineRequest = kPipelineRerun;
  return true;
}

// Moves the last step of `from` to `to` through ApplyStep.
void MoveStep(App& app, std::deque<UndoStep>& from, std::deque<UndoStep>& to, bool undo,
              StatusMessage done, StatusMessage nothing) {
  UndoHistory& h = app.undo;
  EndPixelStep(app);
  app.requests.presentRequest = 1;
  if (from.empty()) {
    app.statusMessage = undo && h.cut ? kStatusUndoCut : nothing;
    return;
  }
  UndoStep& step = from.back();
  if (!ApplyStep(app, step, undo)) {
    app.statusMessage = kStatusSizeTooLarge;
    return;
  }
  h.bytes -= step.bytes;
  step.bytes = StepBytes(step);
  h.bytes += step.bytes;
  h.shownOperation = step.operation;
  try {
    to.push_back(std::move(step));
  } catch (const std::bad_alloc&) {
    from.pop_back();
    CutHistory(app, sizeof(UndoStep));
    return;
  }
  from.pop_back();
  KeepToBudget(h, &to.back());
  app.statusMessage = done;
}

}  // namespace

const char* UndoOperationName(UndoOperation operation) {
  return kOperationNames[static_cast<size_t>(operation)];
}

void RecordPixels(App& app, UndoOperation operation, int64_t left, int64_t top, int64_t right,
                  int64_t bottom) {
  SaveTiles(app, operation, left, top, right, bottom, [](int, int) { return true; });
}

void RecordLinePixels(App& app, int x0, int y0, int x1, int y1, int penSize) {
  if (penSize < 0) return;
  // The discs sit on positions rounded from a single-precision walk along the line, so they can
  // stray a little from the exact segment: two pixels of slack cover it.
  const double reach = static_cast<double>(penSize) + 2;
  const int64_t r = int64_t{penSize} + 2;
  SaveTiles(
      app, UndoOperation::kLine, std::min(x0, x1) - r, std::min(y0, y1) - r, std::max(x0, x1) + r,
      std::max(y0, y1) + r, [&](int tx, int ty) {
        const double l = double{1} * tx * kUndoTileWidth, t = double{1} * ty * kUndoTileHeight;
        // The tile grown by the discs' reach on every side holds every centre whose disc
        // touches the tile (and a little more near its corners).
        return SegmentMeetsRect(x0, y0, x1, y1, l - reach, t - reach,
                                l + kUndoTileWidth - 1 + reach, t + kUndoTileHeight - 1 + reach);
      });
}

void EndPixelStep(App& app) {
  UndoHistory& h = app.undo;
  if (!h.stepOpen) return;
  if (!h.openFailed && !h.open.tiles.empty()) KeepStep(app, std::move(h.open));
  ResetOpenStep(h);
}

ImageBefore CopyImageBefore(App& app) {
  EndPixelStep(app);
  ImageBefore before;
  const ImageBuffers& b = app.buffers;
  const int w = b.imageWidth, h = b.imageHeight;
  const size_t words = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto* pixels = static_cast<uint32_t*>(app.undo.allocate(words * 4));
  if (!pixels) return before;
  before.image.pixels.pixels.Adopt(pixels, words);
  before.image.pixels.width = w;
  before.image.pixels.height = h;
  before.image.imageWidth = w;
  before.image.imageHeight = h;
  CopyPatch(b.image, PatchRect{0, 0, w, h}, pixels);
  before.copied = true;
  return before;
}

ImageBefore ImageHandedBack(App& app) {
  EndPixelStep(app);
  ImageBefore before;
  before.image.imageWidth = app.buffers.imageWidth;
  before.image.imageHeight = app.buffers.imageHeight;
  before.copied = true;
  return before;
}

ImageBefore SetImageAside(App& app) {
  EndPixelStep(app);
  ImageBefore before;
  ImageBuffers& b = app.buffers;
  std::swap(before.image.pixels, b.image);
  before.image.imageWidth = b.imageWidth;
  before.image.imageHeight = b.imageHeight;
  before.fileName = app.currentFileName;
  before.fileFolder = app.currentFileFolder;
  before.saveFormat = app.saveFormat;
  before.copied = before.setAside = true;
  return before;
}

void FinishImageStep(App& app, UndoOperation operation, ImageBefore& before, bool changed) {
  ImageBuffers& b = app.buffers;
  if (before.setAside) {
    changed = b.image.pixels.data() != nullptr;
    if (!changed) {
      // The operation failed before it allocated: the image comes back as it was.
      std::swap(b.image, before.image.pixels);
      b.imageWidth = before.image.imageWidth;
      b.imageHeight = before.image.imageHeight;
      return;
    }
  }
  if (!changed) return;
  if (!before.copied) {
    CutHistory(app, static_cast<size_t>(before.image.imageWidth) * before.image.imageHeight * 4);
    return;
  }
  UndoStep step;
  step.operation = operation;
  step.image = std::move(before.image);
  step.fileName = std::move(before.fileName);
  step.fileFolder = std::move(before.fileFolder);
  step.saveFormat = before.saveFormat;
  KeepStep(app, std::move(step));
}

void RecordInverseStep(App& app, UndoOperation operation) {
  EndPixelStep(app);
  UndoStep step;
  step.operation = operation;
  KeepStep(app, std::move(step));
}

void Undo(App& app) {
  UndoHistory& h = app.undo;
  MoveStep(app, h.undo, h.redo, true, kStatusUndone, kStatusNothingToUndo);
}

void Redo(App& app) {
  UndoHistory& h = app.undo;
  MoveStep(app, h.redo, h.undo, false, kStatusRedone, kStatusNothingToRedo);
}

void ClearUndoHistory(App& app) {
  UndoHistory& h = app.undo;
  h.undo.clear();
  h.redo.clear();
  h.bytes = 0;
  h.cut = false;
  ResetOpenStep(h);
}

size_t DefaultUndoBudget(uint64_t physicalMemoryBytes) {
  if (physicalMemoryBytes == 0) return kMaxDefaultUndoBudget;
  return static_cast<size_t>(std::min<uint64_t>(kMaxDefaultUndoBudget, physicalMemoryBytes / 4));
}

bool ParseByteSize(const std::string& text, size_t& bytes) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > (uint64_t{1} << 40)) return false;
  }
  if (i == 0) return false;
  int shift = 0;
  if (i < text.size()) {
    const char unit = text[i++];
    shift = unit == 'K' || unit == 'k'   ? 10
            : unit == 'M' || unit == 'm' ? 20
            : unit == 'G' || unit == 'g' ? 30
                                         : -1;
  }
  if (shift < 0 || i != text.size()) return false;
  bytes = static_cast<size_t>(value << shift);
  return true;
}

void SetUndoBudget(App& app) {
  size_t budget = DefaultUndoBudget(PhysicalMemoryBytes());
  if (app.settings.undoMegabytes >= 0)
    budget = static_cast<size_t>(app.settings.undoMegabytes) << 20;
  const std::string text = EnvironmentValue(kUndoMemoryVariable);
  if (!text.empty()) {
    size_t bytes = 0;
    if (ParseByteSize(text, bytes)) {
      budget = bytes;
    } else {
      ReportFailure(app, "",
                    std::string(kUndoMemoryVariable) + "=" + text +
                        " is not a number of bytes; the undo budget stays " +
                        std::to_string(budget));
    }
  }
  app.undo.budget = budget;
}

}  // namespace kelvaro
