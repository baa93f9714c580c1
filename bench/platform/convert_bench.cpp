// The per-present cost of the SDL window: converting a 1280 x 1024 framebuffer into the 32-bit
// texture, beside a plain copy of the same number of 32-bit pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/headless_platform.h"

namespace kelvaro {
namespace {

void BM_ConvertToXrgb(benchmark::State& state) {
  HeadlessPlatform p;
  p.SetMode(21, static_cast<int>(state.range(0)));
  uint8_t* fb = p.Framebuffer();
  const size_t size = static_cast<size_t>(p.Pitch()) * p.ScreenHeight();
  for (size_t i = 0; i < size; ++i) fb[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint32_t> out(static_cast<size_t>(p.ScreenWidth()) * p.ScreenHeight());
  for (auto _ : state) {
    p.ConvertToXrgb(out.data(), p.ScreenWidth());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out.size() * 4);
}
BENCHMARK(BM_ConvertToXrgb)->Arg(8)->Arg(15)->Arg(16)->Arg(24)->Arg(32);

void BM_CopyScreen32(benchmark::State& state) {
  std::vector<uint32_t> in(1280 * 1024, 0x12345678), out(1280 * 1024);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size() * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out.size() * 4);
}
BENCHMARK(BM_CopyScreen32);

}  // namespace
}  // namespace kelvaro
