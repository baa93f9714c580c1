// The cost of the menus in a present, and of paging the file list through a large folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app.h"
#include "app/render.h"
#include "app/startup.h"
#include "platform/file.h"
#include "platform/headless_platform.h"
#include "ui/file_list.h"
#include "ui/menu_tables.h"
#include "ui/menus.h"
#include "ui/overlay.h"

namespace kelvaro {
namespace {

std::string TempFolder() {
  std::string path = (std::filesystem::temp_directory_path() / "kelvaro-bench-XXXXXX").string();
  if (!mkdtemp(path.data())) return ".";
  return path;
}

// A program at 1280 x 1024 x 32 after its first render.
struct Program {
  Program() {
    folder = TempFolder();
    std::ofstream(folder + "/KELVARO.INI") << "mode = 21\r\ncdep = 32\r\n";
    app.platform = &platform;
    app.programFolder = folder;
    app.arguments = {"kelvaro"};
    StartUp(app);
    RenderView(app);
    PlaceMenuBar(app);
  }
  ~Program() { std::filesystem::remove_all(folder); }
  // Every menu open, each moved to a place of its own so that none replaces another.
  void OpenEveryMenu() {
    app.menu.activeMenu = 0;
    for (int menu = 1; menu < kMenuCount; ++menu) {
      OpenMenu(app, menu);
      const int column = 1 + 34 * ((menu - 1) % 4), row = 4 + 20 * ((menu - 1) / 4);
      for (MenuSlot& s : app.menu.openSlots) {
        if (s.menu != menu) continue;
        s.row += row - Layout(menu).row;
        s.column = column;
      }
    }
    app.menu.menuCursor = 20;
  }
  void Present() {
    platform.Lock();
    CopyBackBuffer(app);
    DrawOverlay(app);
    platform.Unlock();
  }
  HeadlessPlatform platform;
  App app;
  std::string folder;
};

void BM_PresentWithoutMenus(benchmark::State& state) {
  Program program;
  program.app.menu.openSlots.clear();
  for (auto _ : state) program.Present();
  state.SetBytesProcessed(state.iterations() * 1280 * 1024 * 4);
}
BENCHMARK(BM_PresentWithoutMenus)->Unit(benchmark::kMillisecond);

void BM_PresentWithEveryMenu(benchmark::State& state) {
  Program program;
  program.OpenEveryMenu();
  program.Present();  // the file list scans its (empty) folder once
  for (auto _ : state) program.Present();
  state.counters["slots"] = static_cast<double>(program.app.menu.openSlots.size());
  state.SetBytesProcessed(state.iterations() * 1280 * 1024 * 4);
}
BENCHMARK(BM_PresentWithEveryMenu)->Unit(benchmark::kMillisecond);

// Paging through a folder of 10 000 image files: one scan per page.
void BM_FileListPage10000(benchmark::State& state) {
  Program program;
  const std::string list = program.folder + "/list";
  std::filesystem::create_directory(list);
  for (int i = 0; i < 10000; ++i) std::ofstream(list + "/f" + std::to_string(i) + ".bmp");
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(list);
  MenuState& m = program.app.menu;
  for (auto _ : state) {
    m.fileListTop = (m.fileListTop + 12) % 10000;
    ScanFileList(program.app);
  }
  state.counters["entries"] = m.fileListCount;
  std::filesystem::current_path(saved);
}
BENCHMARK(BM_FileListPage10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvaro
