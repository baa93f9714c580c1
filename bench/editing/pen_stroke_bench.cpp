// One main-loop iteration of a pen stroke at radius 50 on the 12 MP reference photo, in a
// program at 1280 x 1024 x 32 on the headless platform with no colour stage on: the tool step
// (one disc), the render step (the pipeline run it asks for and the BackBuffer redraw) and the
// present (block copy to the screen and the overlay). The window stays interactive while this is
// under 50 ms. Two views: the photo unscaled (the view copies rows) and fitted to the screen (the
// area-averaging resampler reduces all 12 MP every iteration). The tool step records the stroke
// for undo as the program does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/render.h"
#include "app/startup.h"
#include "app/tools.h"
#include "app/undo.h"
#include "bench_corpus.h"
#include "editing/pen.h"
#include "platform/headless_platform.h"
#include "ui/overlay.h"

namespace kelvaro {
namespace {

std::string PhotoPath() { return bench::ReferencePhotoPath(); }

// A program started with the photo, in a program folder of its own (the settings file chooses
// the screen).
struct PhotoProgram {
  PhotoProgram() {
    folder =
        std::filesystem::temp_directory_path() / ("kelvaro-pen-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "KELVARO.INI") << "mode = 21\r\ncdep = 32\r\n";
    app.platform = &platform;
    app.programFolder = folder.string();
    app.arguments = {"kelvaro", PhotoPath()};
    StartUp(app);
  }
  ~PhotoProgram() { std::filesystem::remove_all(folder); }
  bool Loaded() const { return app.buffers.imageWidth == 4032 && app.buffers.imageHeight == 3024; }

  std::filesystem::path folder;
  HeadlessPlatform platform;
  App app;
};

void Present(App& app) {
  app.platform->Lock();
  CopyBackBuffer(app);
  DrawOverlay(app);
  DrawStatusLine(app);
  app.platform->Unlock();
  app.requests.presentRequest = 0;
}

// Shows the photo fitted to the screen or unscaled at its corner, and holds the pen (radius 50,
// red) down on screen row 500.
void HoldPen(App& app, bool fitted) {
  RenderView(app);
  if (fitted) {
    FitToScreen(app);
    CenterView(app);
  } else {
    app.view.scale = app.view.aspect = 1;
    app.view.offsetX = app.view.offsetY = 0;
  }
  RenderView(app);
  Present(app);
  app.pen.toolMode = ToolMode::Pen;
  app.pen.penSize = 50;
  app.pen.penRed = 0xFF;
  app.input.mouseButtons = 1;
  app.input.mouseY = 500;
}

void PenStroke(benchmark::State& st, bool fitted) {
  auto program = std::make_unique<PhotoProgram>();
  App& app = program->app;
  if (!program->Loaded()) return st.SkipWithError("photo not found");
  HoldPen(app, fitted);
  int x = 10;
  for (auto _ : st) {
    app.input.mouseX = x;
    x = x < 1270 ? x + 3 : 10;
    ToolStep(app);
    RenderView(app);
    if (app.requests.presentRequest == 1) Present(app);
  }
  st.counters["scale"] = app.view.scale;
}

void BM_PenStrokeIterationUnscaled(benchmark::State& st) { PenStroke(st, false); }
void BM_PenStrokeIterationFitted(benchmark::State& st) { PenStroke(st, true); }
BENCHMARK(BM_PenStrokeIterationUnscaled)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PenStrokeIterationFitted)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Undoing a pen stroke with the redraw, on the fitted view: the stroke (radius 50, 120 discs
// along the screen's width) is recorded once; the iterations then undo and redo it in turn, each
// followed by the render step and the present, as Ctrl+Z and Ctrl+Y run in the window. The
// window stays interactive while this is under 50 ms, like a stroke's own iteration.
void BM_UndoPenStrokeFitted(benchmark::State& st) {
  auto program = std::make_unique<PhotoProgram>();
  App& app = program->app;
  if (!program->Loaded()) return st.SkipWithError("photo not found");
  HoldPen(app, true);
  app.input.leftPressed = 1;
  for (int x = 10; x < 1270; x += 10) {
    app.input.mouseX = x;
    ToolStep(app);
    app.input.leftPressed = 0;
  }
  app.input.mouseButtons = 0;
  ToolStep(app);  // the release ends the stroke's step
  if (app.undo.undo.size() != 1) return st.SkipWithError("the stroke was not recorded");
  st.counters["tiles"] = static_cast<double>(app.undo.undo.back().tiles.size());
  bool undo = true;
  for (auto _ : st) {
    undo ? Undo(app) : Redo(app);
    undo = !undo;
    RenderView(app);
    Present(app);
  }
  st.counters["scale"] = app.view.scale;
}
BENCHMARK(BM_UndoPenStrokeFitted)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What recording adds to a stroke: 400 discs of radius 50 along a diagonal of the photo,
// painted with StampPen alone, with RecordPixels before every disc (the pen tool's order), or
// recorded without painting (the recording's own cost, cache misses on the image included). The
// history is emptied between iterations, outside the timing.
enum class DiscWork { kPaint, kPaintAndRecord, kRecord };
template <DiscWork work>
void BM_PenStrokeDiscs(benchmark::State& st) {
  auto program = std::make_unique<PhotoProgram>();
  App& app = program->app;
  if (!program->Loaded()) return st.SkipWithError("photo not found");
  ImageBuffers& b = app.buffers;
  constexpr int kDiscs = 400, kRadius = 50;
  for (auto _ : st) {
    for (int i = 0; i < kDiscs; ++i) {
      const int x = 100 + i * 9, y = 100 + i * 6;
      if constexpr (work != DiscWork::kPaint) {
        RecordPixels(app, UndoOperation::kPenStroke, x - kRadius, y - kRadius, x + kRadius,
                     y + kRadius);
      }
      if constexpr (work != DiscWork::kRecord) {
        StampPen(b.image, b.imageWidth, b.imageHeight, x, y, kRadius, 0xFF0000);
      }
    }
    if constexpr (work != DiscWork::kPaint) {
      st.PauseTiming();
      EndPixelStep(app);
      st.counters["tiles"] = static_cast<double>(app.undo.undo.back().tiles.size());
      ClearUndoHistory(app);
      st.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PenStrokeDiscs<DiscWork::kPaint>)
    ->Name("BM_PenStrokeDiscs")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_PenStrokeDiscs<DiscWork::kPaintAndRecord>)
    ->Name("BM_PenStrokeDiscsRecorded")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_PenStrokeDiscs<DiscWork::kRecord>)
    ->Name("BM_PenStrokeDiscsRecordOnly")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace kelvaro
