// BMP reading and writing of a 12 MP image, beside a memcpy of the same pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "platform/atomic_file_writer.h"
#include "platform/file.h"

namespace kelvaro {
namespace {

// The byte counts below take 4 bytes per pixel of this 4000 x 3000 image, 48 000 000 bytes per
// pass, whatever bit count the file has.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Holds one pseudo-random 12 MP image, a 256-entry palette and a temporary folder that holds
// in.bmp, written at 24 bits; TheFixture builds it once.
struct Fixture {
  ImageBuffers buffers;
  std::string folder;
  std::vector<uint32_t> palette = std::vector<uint32_t>(256);
  Fixture() {
    folder = (std::filesystem::temp_directory_path() / "kelvaro-bmp-bench").string();
    std::filesystem::create_directories(folder);
    AllocateImage(buffers, kWidth, kHeight);
    uint32_t seed = 1;
    for (int r = 0; r < kHeight; ++r) {
      for (int c = 0; c < kWidth; ++c) {
        // A 32-bit linear congruential step that wraps modulo 2^32, so every run produces the same
        // image; the 0xFCFCFC mask clears the two low bits of each channel, making each channel a
        // multiple of 4.
        seed = seed * 1664525u + 1013904223u;
        buffers.image.Row(r)[c] = (seed >> 8) & 0xFCFCFC;
      }
    }
    // Entry i is i * 1021, so entry 2 is 2042 and entry 255 is 260 355.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 1021;
    // The reading benchmark needs this file to exist before it runs.
    Write(folder + "/in.bmp", 24);
  }
  // The && chain stops at the first step that fails, so Commit runs only after a successful open
  // and a write that returned kNone.
  bool Write(const std::string& path, int bits, int threads = 1) {
    AtomicFileWriter out;
    return out.Open(path) &&
           WriteBmpImage(out, buffers.image, kWidth, kHeight, bits, palette.data(), 256, nullptr,
                         threads) == BmpWriteError::kNone &&
           out.Commit();
  }
};

// A function-local static is built on the first call and shared by every benchmark here, so the
// image generation and the in.bmp write stay out of all timed loops.
Fixture& TheFixture() {
  static Fixture f;
  return f;
}

// Arguments of the reading and writing benchmarks: [bit count,] threads.
void BM_ReadBmp24(benchmark::State& state) {
  Fixture& f = TheFixture();
  // This is 1 or 2, from Arg(1) and Arg(2).
  const int threads = static_cast<int>(state.range(0));
  ImageBuffers b;
  for (auto _ : state) {
    File file;
    file.OpenReadOnly(f.folder + "/in.bmp");
    // Reads past the two-byte signature, so ReadBmpImage starts on the bytes after it.
    file.ReadU16LE();
    int bits = 0;
    benchmark::DoNotOptimize(ReadBmpImage(file, b, bits, threads));
  }
  // This counts the 32-bit pixel buffer, not the file's size.
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_ReadBmp24)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteBmp(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int bits = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  // Each iteration rewrites out.bmp through the atomic writer, so opening and committing the file
  // are part of the measured time.
  for (auto _ : state) benchmark::DoNotOptimize(f.Write(f.folder + "/out.bmp", bits, threads));
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
// Six runs in all: bits 24, 16 and 8, each on 1 and 2 threads; range(0) is the bit count and
// range(1) the thread count.
BENCHMARK(BM_WriteBmp)
    ->ArgsProduct({{24, 16, 8}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 24-bit row packer alone on every path the processor has (argument: BmpPackPath).
void BM_PackBmpRows24(benchmark::State& state) {
  Fixture& f = TheFixture();
  // DenseRange(0, 2) gives the values 0, 1 and 2.
  const BmpPackPath path = static_cast<BmpPackPath>(state.range(0));
  if (!BmpPackPathAvailable(path)) {
    state.SkipWithError("not on this processor");
    return;
  }
  // A ring of 64 packed rows of 12 000 bytes each (4000 x 3); row r goes to slot r % 64, so row
  // 130 lands in slot 2, and the output stays within 768 000 bytes instead of a whole image.
  std::vector<uint8_t> rows(size_t{kWidth} * 3 * 64);
  for (auto _ : state) {
    for (int r = 0; r < kHeight; ++r)
      PackBmpRow24(path, f.buffers.image.Row(r), rows.data() + size_t{kWidth} * 3 * (r % 64),
                   kWidth);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_PackBmpRows24)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_MemcpyImage(benchmark::State& state) {
  Fixture& f = TheFixture();
  // The target is allocated once, outside the loop; this gives the same byte count as the other
  // benchmarks as a bandwidth reference.
  std::vector<uint32_t> copy(size_t{kWidth} * kHeight);
  for (auto _ : state) {
    std::memcpy(copy.data(), f.buffers.image.pixels.data(), copy.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_MemcpyImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvaro
