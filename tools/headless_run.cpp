// Runs the program on the headless platform with a list of keys and writes the final screen as
// a PPM file. The window test compares it with a screenshot of the real window.
//
//   kelvaro_headless OUT.ppm INPUT [image]
// INPUT is a comma-separated list of events, each one of:
//   a key name (F1..F12, Up, Down, Left, Right, Home, End, PgUp, PgDn, Tab, Enter, Esc, ctrl+z,
//   ctrl+y, ...: the names of platform/key_codes.h); Alt (a tap of the Alt key); text:CHARS
//   (typed characters); click:X:Y (a left click at screen pixel X, Y); move:X:Y (pointer to
//   screen pixel X, Y); down:B and up:B (button B pressed or released; 1 left, 3 right, as
//   xdotool numbers them); wheel:N (N wheel notches, positive away from the user); hold:Shift,
//   hold:Ctrl and release:Shift, release:Ctrl (a modifier held down and let go); drop:PATH (a
//   file or folder dropped on the window).
// The window test drives the real window with the same list.
//   kelvaro_headless OUT.ppm "" batch COMMANDS...   (batch mode, console on stdout and stderr)
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "app/app.h"
#include "app/batch.h"
#include "app/startup.h"
#include "platform/folders.h"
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
  std::stringstream events(argv[2]);
  int buttons = 0;
  for (std::string event; std::getline(events, event, ',');) {
    if (event.empty()) continue;
    int x = 0, y = 0, button = 0;
    if (std::sscanf(event.c_str(), "move:%d:%d", &x, &y) == 2) {
      platform->PushMouseMove(x, y);
    } else if (std::sscanf(event.c_str(), "down:%d", &button) == 1 ||
               std::sscanf(event.c_str(), "up:%d", &button) == 1) {
      const int bit = button == 1 ? 1 : button == 3 ? 2 : 0;
      buttons = event[0] == 'd' ? buttons | bit : buttons & ~bit;
      platform->PushMouseButtons(buttons);
    } else if (std::sscanf(event.c_str(), "wheel:%d", &x) == 1) {
      platform->PushMouseWheel(x);
    } else if (event.starts_with("hold:") || event.starts_with("release:")) {
      const std::string name = event.substr(event.find(':') + 1);
      const int scan = name == "Shift" ? kScanLeftShift : name == "Ctrl" ? kScanCtrl : -1;
      if (scan < 0) {
        std::fprintf(stderr, "unknown modifier %s\n", name.c_str());
        return 2;
      }
      if (event[0] == 'h') {
        platform->PushKeyDown(scan);
      } else {
        platform->PushKeyUp(scan);
      }
    } else if (event.starts_with("drop:")) {
      platform->PushDrop(event.substr(5));
    } else if (event == "Alt") {
      platform->PushKeyDown(kScanAlt);
      platform->PushKeyUp(kScanAlt);
    } else if (event.starts_with("text:")) {
      platform->PushText(event.substr(5));
    } else if (std::sscanf(event.c_str(), "click:%d:%d", &x, &y) == 2) {
      platform->PushClick(x, y);
    } else {
      const KeyCode code = KeyByName(event);
      if (code.empty()) {
        std::fprintf(stderr, "unknown event %s\n", event.c_str());
        return 2;
      }
      platform->PushKey(code);
    }
    platform->PushWait(100);
  }
  auto app = std::make_unique<App>();
  app->arguments = {argv[0]};
  for (int i = 3; i < argc; ++i) app->arguments.push_back(argv[i]);
  // Batch mode prints its console lines and error lines as the program does.
  const std::string first = argc > 3 ? argv[3] : "";
  platform->SetEchoConsole(first == "batch" || first == "BATCH",
                           BatchWritesToStandardOutput(app->arguments));
  app->platform = platform.get();
  app->programFolder = ProgramFolder();
  StartUp(*app);
  const int code = RunMainLoop(*app);

  if (!platform->WriteScreenshotPpm(argv[1])) return 2;
  return code;
}
