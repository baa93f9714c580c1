// F4 in a large folder: one step from the first image over 1 000 files that do not load to the
// next image, in a folder of 10 000 files. The folder is listed once per step, so the step costs
// one listing and 1 001 opens (it listed the folder again for every file tried before).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/folder_images.h"
#include "app/startup.h"
#include "platform/headless_platform.h"

namespace kelvaro {
namespace {

// A 1 x 1 24-bit BMP.
std::vector<char> TinyBmp() {
  std::vector<char> b(58, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, 58);
  put(10, 54);
  put(14, 40);
  put(18, 1);
  put(22, 1);
  b[26] = 1;
  b[28] = 24;
  return b;
}

void BM_F4OverAThousandFailuresInTenThousandFiles(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "kelvaro-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::vector<char> bmp = TinyBmp();
  auto write = [&](const std::string& name, bool image) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    if (image) out.write(bmp.data(), static_cast<std::streamsize>(bmp.size()));
  };
  char name[32];
  write("a0.bmp", true);
  for (int i = 0; i < 1000; ++i) {  // empty files: unrecognised, passed over
    std::snprintf(name, sizeof name, "b%04d.bmp", i);
    write(name, false);
  }
  for (int i = 0; i < 8999; ++i) {
    std::snprintf(name, sizeof name, "c%04d.bmp", i);
    write(name, true);
  }
  HeadlessPlatform platform;
  App app;
  app.platform = &platform;
  app.programFolder = folder;
  app.arguments = {"kelvaro", "batch"};
  StartUp(app);
  for (auto _ : state) {
    app.currentFileName = "a0.bmp";
    app.currentFileFolder = folder;
    if (!StepFolderImage(app, 1) || app.currentFileName != folder + "/c0000.bmp") {
      state.SkipWithError("F4 did not reach c0000.bmp");
      break;
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_F4OverAThousandFailuresInTenThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvaro
