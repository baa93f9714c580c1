// Settings shared by the scripted runs of the program (kelvaro_headless and the window test's
// kelvaro_window_run), read from the environment so that both programs take the same ones:
//   KELVARO_RUN_TOOL=pen|line|selection|getcolor|paste  the mouse tool active from the start
//   KELVARO_RUN_CROP=1     when the loop has ended: " cRop" (crop to the selection)
//   KELVARO_RUN_IMAGE=FILE when the loop has ended (after the crop): the image as a 24-bit BMP
// They let a scripted mouse run use a tool and compare the edited image without the menus.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/edit_commands.h"
#include "app/tools.h"
#include "formats/bmp.h"
#include "platform/file.h"

namespace kelvaro {

inline std::string RunSetting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// After start-up. False for an unknown tool name.
inline bool ApplyRunStart(App& app) {
  const std::string tool = RunSetting("KELVARO_RUN_TOOL");
  if (tool.empty()) return true;
  const struct {
    const char* name;
    ToolMode mode;
  } tools[] = {{"pen", ToolMode::Pen},
               {"line", ToolMode::Line},
               {"selection", ToolMode::Selection},
               {"getcolor", ToolMode::GetColor},
               {"paste", ToolMode::Paste}};
  for (const auto& t : tools) {
    if (tool == t.name) {
      ChooseTool(app, t.mode);
      return true;
    }
  }
  std::fprintf(stderr, "unknown tool %s\n", tool.c_str());
  return false;
}

// After the main loop. False when the image could not be written.
inline bool ApplyRunEnd(App& app) {
  if (RunSetting("KELVARO_RUN_CROP") == "1") CropToSelection(app);
  const std::string path = RunSetting("KELVARO_RUN_IMAGE");
  if (path.empty()) return true;
  const ImageBuffers& b = app.buffers;
  AtomicFileWriter out;
  return out.Open(path) &&
         WriteBmpImage(out, b.image, b.imageWidth, b.imageHeight, 24, nullptr, 0) ==
             BmpWriteError::kNone &&
         out.Commit();
}

}  // namespace kelvaro
