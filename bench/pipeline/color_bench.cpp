// Colour stages on the 12 MP reference photo, beside a memcpy of the same image and beside
// ImageMagick's `convert P.bmp +dither -colors 256 out.bmp` (whole process, when convert is
// installed). Each stage runs on a fresh copy made outside the timed region; "s_per_MP" is
// seconds per megapixel.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench_corpus.h"
#include "pipeline/color_adjust.h"
#include "pipeline/color_reduce.h"
#include "pipeline/dither.h"
#include "pipeline/palette.h"
#include "pipeline/palette_refine.h"

namespace kelvaro {
namespace {

// The photo decoded once with libjpeg into 0x00RRGGBB words.
const ImageBuffer& Photo() {
  static ImageBuffer photo = [] {
    ImageBuffer image;
    const std::string path = bench::ReferencePhotoPath();
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::exit(1);
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (!image.Allocate(static_cast<int>(cinfo.output_width),
                        static_cast<int>(cinfo.output_height)))
      std::exit(1);
    std::vector<uint8_t> row(3 * cinfo.output_width);
    while (cinfo.output_scanline < cinfo.output_height) {
      uint8_t* rows[1] = {row.data()};
      const int y = static_cast<int>(cinfo.output_scanline);
      jpeg_read_scanlines(&cinfo, rows, 1);
      uint32_t* out = image.Row(y);
      for (JDIMENSION x = 0; x < cinfo.output_width; ++x)
        out[x] = static_cast<uint32_t>(row[3 * x]) << 16 |
                 static_cast<uint32_t>(row[3 * x + 1]) << 8 | row[3 * x + 2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(fp);
    return image;
  }();
  return photo;
}

ImageBuffer& Work() {
  static ImageBuffer work = [] {
    ImageBuffer w;
    if (!w.Allocate(Photo().width, Photo().height)) std::exit(1);
    return w;
  }();
  return work;
}

void FreshCopy() {
  std::memcpy(Work().pixels.data(), Photo().pixels.data(), Photo().pixels.size() * 4);
}

void SetPerMegapixel(benchmark::State& state) {
  const double megapixels = static_cast<double>(Photo().pixels.size()) / 1e6;
  state.counters["s_per_MP"] = benchmark::Counter(
      megapixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Photo().pixels.size()) * 4);
}

// Runs `stage` on a fresh copy per iteration, the copy untimed.
template <typename Stage>
void RunStage(benchmark::State& state, Stage stage) {
  for (auto _ : state) {
    state.PauseTiming();
    FreshCopy();
    state.ResumeTiming();
    stage(Work());
    benchmark::ClobberMemory();
  }
  SetPerMegapixel(state);
}

void BM_ColourMemcpyPhoto(benchmark::State& state) {
  for (auto _ : state) {
    FreshCopy();
    benchmark::ClobberMemory();
  }
  SetPerMegapixel(state);
}
BENCHMARK(BM_ColourMemcpyPhoto)->Unit(benchmark::kMillisecond);

void BM_AdjustColors(benchmark::State& state) {
  RunStage(state, [](ImageBuffer& w) {
    AdjustColors(w, w.width, w.height, {40, -10, 20, 0, -30});
  });
}
BENCHMARK(BM_AdjustColors)->Unit(benchmark::kMillisecond);

// A colour map of 256 entries: the 6-7-6 level grid's colours, scrambled.
const std::vector<uint8_t>& BenchColorMap() {
  static std::vector<uint8_t> map = [] {
    std::vector<uint8_t> m;
    uint32_t x = 12345;
    for (int i = 0; i < 256; ++i) {
      x = x * 1103515245u + 12345u;
      m.push_back(static_cast<uint8_t>(x >> 24));
      m.push_back(static_cast<uint8_t>(x >> 16));
      m.push_back(static_cast<uint8_t>(x >> 8));
    }
    return m;
  }();
  return map;
}

void BM_ReduceColorSpace(benchmark::State& state) {
  const uint32_t flags = static_cast<uint32_t>(state.range(0));
  const ColorReduction p{6, 7, 6, flags, BenchColorMap().data(), 256};
  RunStage(state, [&](ImageBuffer& w) { ReduceColorSpace(w, w.width, w.height, p); });
}
BENCHMARK(BM_ReduceColorSpace)
    ->ArgName("flags")
    ->Arg(0)                             // nearest level
    ->Arg(kDithering)                    // checkerboard
    ->Arg(kDithering | kFloydSteinberg)  // error diffusion
    ->Arg(kIntensityBit)                 // nearest with intensity bit
    ->Arg(kIntensityBit | kDithering | kFloydSteinberg)
    ->Arg(kGreyscale)
    ->Arg(kGreyscale | kDithering)
    ->Arg(kGreyscale | kDithering | kFloydSteinberg)
    ->Arg(kUseCustomColorMap)  // 256-entry map
    ->Arg(kUseCustomColorMap | kDithering)
    ->Arg(kUseCustomColorMap | kDithering | kFloydSteinberg)
    ->Unit(benchmark::kMillisecond);

void BM_GeneratePalette256(benchmark::State& state) {
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  PaletteWorkspace ws;
  int n = 0;
  RunStage(state,
           [&](ImageBuffer& w) { n = GeneratePalette(w, w.width, w.height, 256, palette, ws); });
  state.counters["entries"] = n;
}
BENCHMARK(BM_GeneratePalette256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hardest inputs for the merge: every one of the 2^18 keys once (512 x 512), and noise.
void BM_GeneratePaletteManyKeys(benchmark::State& state) {
  ImageBuffer source, work;
  if (!source.Allocate(512, 512) || !work.Allocate(512, 512)) std::exit(1);
  uint32_t x = 1;
  for (uint32_t i = 0; i < 512u * 512u; ++i) {
    x = x * 1664525u + 1013904223u;
    source.pixels[i] = state.range(0) == 0 ? ExpandColorKey(i) : x >> 8;
  }
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  PaletteWorkspace ws;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.pixels.data(), source.pixels.data(), source.pixels.size() * 4);
    state.ResumeTiming();
    GeneratePalette(work, 512, 512, 256, palette, ws);
  }
}
BENCHMARK(BM_GeneratePaletteManyKeys)
    ->ArgName("noise")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_ApplyCustomPalette256(benchmark::State& state) {
  // The photo's own generated palette, as after "saVe custom pal" and "Load custom pal".
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  PaletteWorkspace ws;
  FreshCopy();
  GeneratePalette(Work(), Work().width, Work().height, 256, palette, ws);
  RunStage(state, [&](ImageBuffer& w) { ApplyCustomPalette(w, w.width, w.height, 256, palette); });
}
BENCHMARK(BM_ApplyCustomPalette256)->Unit(benchmark::kMillisecond);

// The refined generator (median cut + k-means) and the mapping to its palette, with the mean
// squared error per channel sample of the result (bench/palette_quality.py compares it with
// Pillow's quantizers on the Kodak set).
void BM_RefinedPalette(benchmark::State& state) {
  const int colors = static_cast<int>(state.range(0));
  size_t entries = 0;
  RunStage(state, [&](ImageBuffer& w) {
    const std::vector<uint32_t> palette = GenerateRefinedPalette(w, w.width, w.height, colors);
    ApplyPaletteColors(w, w.width, w.height, palette, {});
    entries = palette.size();
  });
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["mse"] = MeanSquaredError(Photo(), Work(), Work().width, Work().height);
}
BENCHMARK(BM_RefinedPalette)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dithers to a 16-colour palette (PICO-8), per kind.
void BM_DitherToPalette(benchmark::State& state) {
  const std::vector<uint32_t> pico8 = {0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F,
                                       0xC2C3C7, 0xFFF1E8, 0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436,
                                       0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA};
  const DitherSettings settings{DitherKindOf(static_cast<int>(state.range(0))), false, 100};
  RunStage(state, [&](ImageBuffer& w) { ApplyPaletteColors(w, w.width, w.height, pico8, settings); });
}
BENCHMARK(BM_DitherToPalette)->DenseRange(0, kDitherKindCount - 1)->Unit(benchmark::kMillisecond);

// Writes the photo as a 24-bit bottom-up BMP for ImageMagick.
bool WriteBmp(const std::string& path) {
  const ImageBuffer& p = Photo();
  const uint32_t rowBytes = (3u * static_cast<uint32_t>(p.width) + 3u) & ~3u;
  const uint32_t dataBytes = rowBytes * static_cast<uint32_t>(p.height);
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, 54 + dataBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(p.width));
  put32(22, static_cast<uint32_t>(p.height));
  header[26] = 1;
  header[28] = 24;
  put32(34, dataBytes);
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  std::fwrite(header, 1, sizeof header, fp);
  std::vector<uint8_t> row(rowBytes, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x)
      std::memcpy(&row[3 * static_cast<size_t>(x)], &p.Row(y)[x], 3);
    std::fwrite(row.data(), 1, rowBytes, fp);
  }
  return std::fclose(fp) == 0;
}

// The whole `convert` process, BMP decode and encode included, as a user would run it.
void BM_ImageMagickColors256(benchmark::State& state) {
  if (std::system("command -v convert > /dev/null 2>&1") != 0) {
    state.SkipWithError("ImageMagick convert not installed");
    return;
  }
  const std::string dir =
      std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string in = dir + "/kelvaro_colour_bench_P.bmp",
                    out = dir + "/kelvaro_colour_bench_out.bmp";
  if (!WriteBmp(in)) {
    state.SkipWithError("cannot write the BMP input");
    return;
  }
  const std::string command = "convert '" + in + "' +dither -colors 256 '" + out + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("convert failed");
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  SetPerMegapixel(state);
}
BENCHMARK(BM_ImageMagickColors256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace kelvaro
