// Drawing kernels against memcpy in the same binary:
//   ResampleArea 12 MP -> 800 x 600 vs one memcpy of the 12 MP source (goal: within 4x);
//   unscaled redraw (CopyUnscaled + FillBorders) plus the present copy of a 1280 x 1024 x 32 screen
//   vs one memcpy of that BackBuffer (goal: within 2x).
// The reference photo is decoded once with libjpeg.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench_corpus.h"
#include "core/image_buffers.h"
#include "pipeline/resample.h"
#include "pipeline/view.h"

namespace kelvaro {
namespace {

// width stays 0 when the file cannot be opened, and each benchmark checks for that to skip itself.
struct Photo {
  ImageBuffer pixels;
  int width = 0;
  int height = 0;
};

// Decodes the 12 MP reference photo into red << 16 | green << 8 | blue words.
const Photo& ReferencePhoto() {
  static const Photo photo = [] {
    Photo p;
    const std::string path = bench::ReferencePhotoPath();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return p;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    p.width = static_cast<int>(cinfo.output_width);
    p.height = static_cast<int>(cinfo.output_height);
    if (p.pixels.Allocate(p.width, p.height)) {
      std::vector<uint8_t> row(static_cast<size_t>(p.width) * 3);
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        // The row index is read before jpeg_read_scanlines, because the call advances
        // output_scanline.
        const int r = static_cast<int>(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, rows, 1);
        uint32_t* out = p.pixels.Row(r);
        for (int c = 0; c < p.width; ++c) {
          // Packs the bytes into one word, so (0x12, 0x34, 0x56) becomes 0x00123456.
          out[c] = static_cast<uint32_t>(row[3 * c]) << 16 |
                   static_cast<uint32_t>(row[3 * c + 1]) << 8 | row[3 * c + 2];
        }
      }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return p;
  }();
  return photo;
}

void BM_MemcpyPhoto(benchmark::State& state) {
  const Photo& photo = ReferencePhoto();
  // SkipWithError returns void, so its call can be returned directly.
  if (photo.width == 0) return state.SkipWithError("reference photo missing");
  const size_t bytes = static_cast<size_t>(photo.width) * photo.height * 4;
  // The destination is filled before timing starts, so the timed copies never write to fresh
  // pages.
  std::vector<uint8_t> out(bytes, 1);
  for (auto _ : state) {
    std::memcpy(out.data(), photo.pixels.pixels.data(), bytes);
    benchmark::ClobberMemory();
  }
  // The rate is computed over the photo's 4 bytes per pixel, the same measure the resample
  // benchmark uses, so the two rates can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyPhoto)->Unit(benchmark::kMillisecond);

// The kernel is a template argument, so ResampleArea and ResampleAreaPlain run the same benchmark
// body, each in its own instantiation.
template <void (*Resample)(const ImageBuffer&, int, int, int, int, const ResampleRange&,
                           const ResampleTarget&)>
void BM_ResamplePhotoTo800x600(benchmark::State& state) {
  const Photo& photo = ReferencePhoto();
  if (photo.width == 0) return state.SkipWithError("reference photo missing");
  // range(0) goes to MakeScreenInfo as its third argument; it is registered as 32 and 16.
  const ScreenInfo screen = MakeScreenInfo(800, 600, static_cast<int>(state.range(0)));
  // The back buffer holds pitch * screenHeight bytes, so any padding that pitch adds to each row
  // is included.
  std::vector<uint8_t> backBuffer(static_cast<size_t>(screen.pitch) * screen.screenHeight);
  for (auto _ : state) {
    // The range covers columns 0 to 799 and rows 0 to 599 of the target, written from the buffer's
    // origin.
    Resample(photo.pixels, photo.width, photo.height, 800, 600, ResampleRange{0, 799, 0, 599},
             ScreenTarget(screen, backBuffer.data(), 0, 0));
    benchmark::ClobberMemory();
  }
  // The count is of source bytes, not destination bytes, so the rate can be set beside
  // BM_MemcpyPhoto.
  state.SetBytesProcessed(static_cast<int64_t>(
      state.iterations() * static_cast<size_t>(photo.width) * photo.height * 4));
}
BENCHMARK(BM_ResamplePhotoTo800x600<ResampleArea>)->Arg(32)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResamplePhotoTo800x600<ResampleAreaPlain>)->Arg(32)->Unit(benchmark::kMillisecond);

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

void BM_MemcpyBackBuffer(benchmark::State& state) {
  const ScreenInfo screen = MakeScreenInfo(kScreenWidth, kScreenHeight, 32);
  const size_t bytes = static_cast<size_t>(screen.pitch) * screen.screenHeight;
  // The two buffers start with different contents.
  std::vector<uint8_t> backBuffer(bytes, 1), framebuffer(bytes, 2);
  for (auto _ : state) {
    std::memcpy(framebuffer.data(), backBuffer.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyBackBuffer)->Unit(benchmark::kMicrosecond);

// The photo at scale 1, centred (it covers the whole screen), redrawn and presented.
void BM_UnscaledRedrawAndPresent(benchmark::State& state) {
  const Photo& photo = ReferencePhoto();
  if (photo.width == 0) return state.SkipWithError("reference photo missing");
  const ScreenInfo screen =
      MakeScreenInfo(kScreenWidth, kScreenHeight, static_cast<int>(state.range(0)));
  const size_t bytes = static_cast<size_t>(screen.pitch) * screen.screenHeight;
  std::vector<uint8_t> backBuffer(bytes, 1), framebuffer(bytes, 2);
  ViewState view;
  uint8_t request = 0;
  // The view is centred once, before the loop; the loop below then repeats clamping and area
  // computation in every iteration.
  CenterView(view, screen, photo.width, photo.height, request);
  for (auto _ : state) {
    // The order inside the loop follows the data: the view is clamped first, then the display
    // size, the offsets and the visible area are computed from it, and only then are the pixels
    // copied and the borders filled.
    ClampView(view, screen);
    ComputeDisplaySize(view, photo.width, photo.height);
    ClampOffsetsBelow(view);
    ComputeVisibleArea(view, screen);
    CopyUnscaled(view, screen, backBuffer.data(), photo.pixels);
    FillBorders(view, screen, backBuffer.data(), 0);
    // The present: the finished back buffer is copied whole to the framebuffer.
    std::memcpy(framebuffer.data(), backBuffer.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UnscaledRedrawAndPresent)->Arg(32)->Arg(16)->Unit(benchmark::kMicrosecond);

// The redraw alone (what RenderView does before the present).
void BM_UnscaledRedraw(benchmark::State& state) {
  const Photo& photo = ReferencePhoto();
  if (photo.width == 0) return state.SkipWithError("reference photo missing");
  const ScreenInfo screen = MakeScreenInfo(kScreenWidth, kScreenHeight, 32);
  std::vector<uint8_t> backBuffer(static_cast<size_t>(screen.pitch) * screen.screenHeight, 1);
  ViewState view;
  uint8_t request = 0;
  CenterView(view, screen, photo.width, photo.height, request);
  // The geometry is computed once, outside the loop, so only CopyUnscaled and FillBorders are
  // timed.
  ComputeDisplaySize(view, photo.width, photo.height);
  ComputeVisibleArea(view, screen);
  for (auto _ : state) {
    CopyUnscaled(view, screen, backBuffer.data(), photo.pixels);
    FillBorders(view, screen, backBuffer.data(), 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UnscaledRedraw)->Unit(benchmark::kMicrosecond);

// The two goals as ratios measured side by side: each iteration times the memcpy and the kernel
// back to back, so both see the same machine load. Counter "ratio" = kernel time / memcpy time.
// Thread CPU time, so that time spent preempted on a shared machine counts for neither.
double Now() {
  timespec t;
  // CLOCK_THREAD_CPUTIME_ID counts only the CPU time that the calling thread has consumed.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Converts the timespec to seconds as a double.
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_RatioResampleVsMemcpy(benchmark::State& state) {
  const Photo& photo = ReferencePhoto();
  if (photo.width == 0) return state.SkipWithError("reference photo missing");
  const size_t bytes = static_cast<size_t>(photo.width) * photo.height * 4;
  std::vector<uint8_t> copy(bytes, 1);
  const ScreenInfo screen = MakeScreenInfo(800, 600, 32);
  std::vector<uint8_t> backBuffer(static_cast<size_t>(screen.pitch) * screen.screenHeight);
  // Both times are summed over all iterations, so the ratio is of totals: 0.010 s of memcpy and
  // 0.030 s of kernel give a ratio of 3.
  double memcpyTime = 0, kernelTime = 0;
  for (auto _ : state) {
    const double t0 = Now();
    std::memcpy(copy.data(), photo.pixels.pixels.data(), bytes);
    // ClobberMemory keeps the copy from being moved across the t1 reading.
    benchmark::ClobberMemory();
    const double t1 = Now();
    ResampleArea(photo.pixels, photo.width, photo.height, 800, 600, ResampleRange{0, 799, 0, 599},
                 ScreenTarget(screen, backBuffer.data(), 0, 0));
    benchmark::ClobberMemory();
    const double t2 = Now();
    memcpyTime += t1 - t0;
    kernelTime += t2 - t1;
  }
  // The resample goal is met when this ratio is at most 4.
  state.counters["ratio"] = kernelTime / memcpyTime;
}
BENCHMARK(BM_RatioResampleVsMemcpy)->Unit(benchmark::kMillisecond);

void BM_RatioUnscaledRedrawAndPresentVsMemcpy(benchmark::State& state) {
  const Photo& photo = ReferencePhoto();
  if (photo.width == 0) return state.SkipWithError("reference photo missing");
  const ScreenInfo screen = MakeScreenInfo(kScreenWidth, kScreenHeight, 32);
  const size_t bytes = static_cast<size_t>(screen.pitch) * screen.screenHeight;
  std::vector<uint8_t> backBuffer(bytes, 1), framebuffer(bytes, 2);
  ViewState view;
  uint8_t request = 0;
  CenterView(view, screen, photo.width, photo.height, request);
  double memcpyTime = 0, kernelTime = 0;
  for (auto _ : state) {
    const double t0 = Now();
    // The baseline copies the same number of bytes as the present that ends the kernel section.
    std::memcpy(framebuffer.data(), backBuffer.data(), bytes);
    benchmark::ClobberMemory();
    const double t1 = Now();
    // Only the display size and visible area are recomputed here; clamping is not repeated in this
    // loop.
    ComputeDisplaySize(view, photo.width, photo.height);
    ComputeVisibleArea(view, screen);
    CopyUnscaled(view, screen, backBuffer.data(), photo.pixels);
    FillBorders(view, screen, backBuffer.data(), 0);
    std::memcpy(framebuffer.data(), backBuffer.data(), bytes);
    benchmark::ClobberMemory();
    const double t2 = Now();
    memcpyTime += t1 - t0;
    kernelTime += t2 - t1;
  }
  // The redraw-and-present goal is met when this ratio is at most 2.
  state.counters["ratio"] = kernelTime / memcpyTime;
}
BENCHMARK(BM_RatioUnscaledRedrawAndPresentVsMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvaro
