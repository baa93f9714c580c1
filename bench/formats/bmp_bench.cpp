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

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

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
        seed = seed * 1664525u + 1013904223u;
        buffers.image.Row(r)[c] = (seed >> 8) & 0xFCFCFC;
      }
    }
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 1021;
    Write(folder + "/in.bmp", 24);
  }
  bool Write(const std::string& path, int bits) {
    AtomicFileWriter out;
    return out.Open(path) &&
           WriteBmpImage(out, buffers.image, kWidth, kHeight, bits, palette.data(), 256) ==
               BmpWriteError::kNone &&
           out.Commit();
  }
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

void BM_ReadBmp24(benchmark::State& state) {
  Fixture& f = TheFixture();
  ImageBuffers b;
  for (auto _ : state) {
    File file;
    file.OpenReadOnly(f.folder + "/in.bmp");
    file.ReadU16LE();
    int bits = 0;
    benchmark::DoNotOptimize(ReadBmpImage(file, b, bits));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);

void BM_WriteBmp(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int bits = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(f.Write(f.folder + "/out.bmp", bits));
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_WriteBmp)->Arg(24)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_MemcpyImage(benchmark::State& state) {
  Fixture& f = TheFixture();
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
