// Runs the program on the headless platform with a list of keys and writes the final screen as
// a PPM file. The window test compares it with a screenshot of the real window.
//
//   kelvaro_headless OUT.ppm KEYS [image]
//   kelvaro_headless OUT.ppm "" batch COMMANDS...   (batch mode, console on stdout and stderr)
// KEYS is a comma-separated list of key names (F1..F12, Up, Down, Left, Right, Home, End, PgUp,
// PgDn, Tab, Enter, Esc, ...: the names of platform/key_codes.h).
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "platform/file.h"
#include "platform/headless_platform.h"
#include "platform/key_codes.h"
#include "shell/main_loop.h"

int main(int argc, char** argv) {
  using namespace kelvaro;
  if (argc < 3) {
    std::fprintf(stderr, "usage: kelvaro_headless OUT.ppm KEYS [image]\n");
    return 2;
  }
  auto platform = std::make_unique<HeadlessPlatform>();
  std::stringstream keys(argv[2]);
  for (std::string key; std::getline(keys, key, ',');) {
    if (key.empty()) continue;
    const KeyCode code = KeyByName(key);
    if (code.empty()) {
      std::fprintf(stderr, "unknown key %s\n", key.c_str());
      return 2;
    }
    platform->PushKey(code);
    platform->PushWait(100);
  }
  auto app = std::make_unique<App>();
  app->arguments = {argv[0]};
  for (int i = 3; i < argc; ++i) app->arguments.push_back(argv[i]);
  // Batch mode prints its console lines and error lines as the program does.
  const std::string first = argc > 3 ? argv[3] : "";
  platform->SetEchoConsole(first == "batch" || first == "BATCH");
  app->platform = platform.get();
  app->programFolder = ProgramFolder();
  StartUp(*app);
  int code = RunMainLoop(*app);

  if (!platform->WriteScreenshotPpm(argv[1])) return 2;
  return code;
}
