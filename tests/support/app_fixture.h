// A whole program on the headless platform, with its own program folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/startup.h"
#include "formats/bmp.h"
#include "platform/file.h"
#include "platform/headless_platform.h"
#include "shell/main_loop.h"
#include "support/test_support.h"

namespace kelvaro::test {

// The headless platform, also keeping the text rows seen at every present and at every wait for
// a key (modal boxes are drawn straight on the screen and gone after the next present).
class RecordingPlatform : public HeadlessPlatform {
 public:
  void Unlock() override {
    HeadlessPlatform::Unlock();
    presentedStatus.push_back(TextRow(23).substr(0, 25));
  }
  void WaitForKey(int timeoutMs) override {
    std::vector<std::string> rows;
    for (int row = 1; row <= TextRows(); ++row) rows.push_back(TextRow(row));
    screensAtWait.push_back(rows);
    HeadlessPlatform::WaitForKey(timeoutMs);
  }
  std::vector<std::string> presentedStatus;
  std::vector<std::vector<std::string>> screensAtWait;
};

class AppRun {
 public:
  // `settings` (if not empty) is written to KELVARO.INI before start-up.
  explicit AppRun(const std::string& settings = "") {
    folder = MakeTempFolder("app");
    if (!settings.empty())
      WriteFileBytes(folder + "/KELVARO.INI",
                     std::vector<uint8_t>(settings.begin(), settings.end()));
    app = std::make_unique<App>();
    app->platform = &platform;
    app->programFolder = folder;
  }
  ~AppRun() { std::filesystem::remove_all(folder); }
  // Starts up with the arguments after the program name.
  void Start(const std::vector<std::string>& args = {}) {
    app->arguments = {"kelvaro"};
    app->arguments.insert(app->arguments.end(), args.begin(), args.end());
    StartUp(*app);
  }
  int Run() { return RunMainLoop(*app); }
  std::string Path(const std::string& name) const { return folder + "/" + name; }

  RecordingPlatform platform;
  std::unique_ptr<App> app;
  std::string folder;
};

// Starts `run` in batch mode with `args` and runs it to the end; the exit code.
inline int RunBatchCommands(AppRun& run, std::vector<std::string> args) {
  args.insert(args.begin(), "batch");
  run.Start(args);
  return run.Run();
}

// One batch command run alone: the console line it prints and a check of the state it leaves.
struct BatchCase {
  std::string argument;
  std::string line;
  std::function<bool(const App&)> check;
};

// Runs each case in a fresh batch run: exit 0, exactly its console line, no error line, and its
// check holds.
inline void ExpectBatchCases(const std::vector<BatchCase>& cases) {
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.argument);
    AppRun run;
    EXPECT_EQ(RunBatchCommands(run, {c.argument}), 0);
    EXPECT_EQ(run.platform.ConsoleLines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(run.platform.ErrorLines().empty());
    EXPECT_TRUE(c.check(*run.app));
  }
}

// The pixels of a BMP file (0xRRGGBB, row by row from the top), read back by our reader, and
// its bit count; empty when it does not load.
inline std::vector<uint32_t> ReadBmpPixels(const std::string& path, int& bitCount) {
  ImageBuffers b;
  File f;
  if (!f.OpenReadOnly(path)) return {};
  f.ReadU16LE();
  if (ReadBmpImage(f, b, bitCount) != BmpReadError::kNone) return {};
  std::vector<uint32_t> pixels;
  for (int r = 0; r < b.imageHeight; ++r)
    for (int c = 0; c < b.imageWidth; ++c) pixels.push_back(b.image.Row(r)[c] & 0xFFFFFF);
  return pixels;
}

}  // namespace kelvaro::test
