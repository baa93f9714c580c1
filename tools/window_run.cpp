// The program in a real window with the scripted-run settings of run_options.h (a tool active
// from the start; a crop and the image written when the window is closed). The window test
// drives it with xdotool and compares it with kelvaro_headless given the same input.
//
//   kelvaro_window_run [image]
#include <cstdio>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "platform/file.h"
#include "platform/sdl_platform.h"
#include "run_options.h"
#include "shell/main_loop.h"

int main(int argc, char** argv) {
  using namespace kelvaro;
  auto app = std::make_unique<App>();
  app->arguments.assign(argv, argv + argc);
  std::string error;
  std::unique_ptr<Platform> platform = CreateSdlPlatform(&error);
  if (!platform) {
    std::fprintf(stderr, "kelvaro_window_run: %s\n", error.c_str());
    return 2;
  }
  app->platform = platform.get();
  app->programFolder = ProgramFolder();
  StartUp(*app);
  if (!ApplyRunStart(*app)) return 2;
  const int code = RunMainLoop(*app);
  if (!ApplyRunEnd(*app)) return 2;
  return code;
}
