// Parses the command line, picks a platform, starts up and runs the main loop.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/batch.h"
#include "app/startup.h"
#include "app/version.h"
#include "platform/folders.h"
#include "platform/headless_platform.h"
#include "platform/window_loader.h"
#include "shell/each.h"
#include "shell/main_loop.h"

int main(int argc, char** argv) {
  using namespace kelvaro;
  // The informational options come before anything else: no state, no files, no window.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    const std::string usage = BatchUsage();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return kExitSuccess;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kelvaro %s\n", kVersion);
    return kExitSuccess;
  }
  // Any other "--" word first is a mistyped option, not an image to open (a file of that name
  // can still be opened as ./--name).
  if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
    std::fprintf(stderr, "kelvaro: unknown option %s; kelvaro --help lists the options\n", argv[1]);
    return kExitUsage;
  }

  // "each": one command list on many inputs, on worker threads with an App each.
  if (argc > 1 && std::strcmp(argv[1], "each") == 0) {
    EachSetup setup;
    setup.programFolder = ProgramFolder();
    setup.configFolder = UserConfigFolder();
    setup.clipboardFile = EnvironmentValue("KELVARO_CLIPBOARD");
    return RunEach(std::vector<std::string>(argv + 2, argv + argc), setup);
  }

  auto app = std::make_unique<App>();
  app->arguments.assign(argv, argv + argc);
  const bool batch = argc > 1 && (app->arguments[1] == "batch" || app->arguments[1] == "BATCH");

  std::unique_ptr<Platform> platform;
  if (batch) {
    auto headless = std::make_unique<HeadlessPlatform>();
    // While standard output carries an image ("s-", /dev/stdout, /proc/self/fd/1), the console
    // lines go to stderr.
    headless->SetEchoConsole(true, BatchWritesToStandardOutput(app->arguments));
    platform = std::move(headless);
  } else {
    std::string error;
    platform = LoadWindowPlatform(&error);
    if (!platform) {
      std::fprintf(
          stderr,
          "kelvaro: %s; without a display use batch mode: kelvaro batch ofile.jpg vt24 sfile.bmp\n",
          error.c_str());
      return kExitUsage;
    }
  }
  app->platform = platform.get();
  app->programFolder = ProgramFolder();
  app->configFolder = UserConfigFolder();
  app->clipboardFile = EnvironmentValue("KELVARO_CLIPBOARD");
  StartUp(*app);
  return RunMainLoop(*app);
}
