// The geometric edits on the 12 MP reference photo (4032 x 3024, decoded once by our decoder,
// so the buffers carry the JPEG load's 16 spare rows and columns), next to one memcpy of the
// image buffer (goal: each edit within 3x the memcpy); and one pen stamp of radius 50.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_corpus.h"
#include "core/image_buffers.h"
#include "editing/geometry.h"
#include "editing/pen.h"
#include "jpeg/jpeg_decoder.h"
#include "pipeline/view.h"
#include "platform/file.h"

namespace kelvaro {
namespace {

const ImageBuffers& Photo() {
  static const ImageBuffers photo = [] {
    ImageBuffers b;
    const std::string name = bench::ReferencePhotoPath();
    DctBasisTable basis;
    BuildDctBasisTable(basis);
    JpegDecoderState state;
    File file;
    uint8_t signature[2];
    if (file.OpenReadOnly(name) && file.Read(signature, 2) == 2)
      DecodeJpegImage(file, b, state, basis);
    return b;
  }();
  return photo;
}

// A copy of the photo with the same image and allocated sizes, every page touched.
bool CopyPhoto(ImageBuffers& b) {
  const ImageBuffers& p = Photo();
  if (p.imageWidth < 1) return false;
  if (!ReallocateBuffers(b, p.imageWidth, p.imageHeight, p.allocatedWidth, p.allocatedHeight))
    return false;
  std::memcpy(b.image.pixels.data(), p.image.pixels.data(), p.image.pixels.size() * 4);
  CopyToWorkingImage(b);
  return true;
}

int64_t ImageBytes() { return static_cast<int64_t>(Photo().image.pixels.size()) * 4; }

void BM_MemcpyImageBuffer(benchmark::State& st) {
  ImageBuffers b;
  if (!CopyPhoto(b)) return st.SkipWithError("photo not found");
  const size_t bytes = b.image.pixels.size() * 4;
  for (auto _ : st) {
    std::memcpy(b.workingImage.pixels.data(), b.image.pixels.data(), bytes);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * ImageBytes());
}
BENCHMARK(BM_MemcpyImageBuffer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

template <void (*Flip)(ImageBuffers&)>
void BM_Flip(benchmark::State& st) {
  ImageBuffers b;
  if (!CopyPhoto(b)) return st.SkipWithError("photo not found");
  for (auto _ : st) {
    Flip(b);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * ImageBytes());
}
BENCHMARK(BM_Flip<FlipX>)->Name("BM_FlipX")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Flip<FlipY>)->Name("BM_FlipY")->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A turn of the image on show: the colour pipeline has filled workingImage since the previous
// turn (untimed), as it does before the next edit in the program.
template <bool (*Turn)(ImageBuffers&)>
void BM_Turn(benchmark::State& st) {
  ImageBuffers b;
  if (!CopyPhoto(b)) return st.SkipWithError("photo not found");
  if (!Turn(b)) return st.SkipWithError("turn failed");
  for (auto _ : st) {
    st.PauseTiming();
    CopyToWorkingImage(b);
    st.ResumeTiming();
    if (!Turn(b)) return st.SkipWithError("turn failed");
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * ImageBytes());
}
BENCHMARK(BM_Turn<RotateRight>)
    ->Name("BM_RotateRight")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_Turn<RotateLeft>)->Name("BM_RotateLeft")->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first turn after the JPEG load: the buffers have spare rows and columns, so the turned
// image goes to fresh memory and its page faults are part of the turn.
void BM_RotateRightAfterJpegLoad(benchmark::State& st) {
  ImageBuffers b;
  for (auto _ : st) {
    st.PauseTiming();
    if (!CopyPhoto(b)) return st.SkipWithError("photo not found");
    st.ResumeTiming();
    if (!RotateRight(b)) return st.SkipWithError("turn failed");
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * ImageBytes());
}
BENCHMARK(BM_RotateRightAfterJpegLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_StampPenRadius50(benchmark::State& st) {
  ImageBuffers b;
  if (!CopyPhoto(b)) return st.SkipWithError("photo not found");
  int x = 100;
  for (auto _ : st) {
    StampPen(b.image, b.imageWidth, b.imageHeight, x, 1500, 50, 0xFF8000);
    x = x < 3900 ? x + 7 : 100;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StampPenRadius50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvaro
